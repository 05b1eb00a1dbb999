#include "core/KelvoryAudioProcessor.h"

void KelvoryAudioProcessor::loadSelectedTrackPictures() {}
void KelvoryAudioProcessor::downloadPicture (const juce::String&) {}
