#include "core/KelvoryAudioProcessor.h"

juce::String KelvoryAudioProcessor::getLocalFolderName() { return {}; }
juce::File KelvoryAudioProcessor::getLocalPicturesFolder (bool) { return {}; }
void KelvoryAudioProcessor::loadLocalPicturesHD() {}
