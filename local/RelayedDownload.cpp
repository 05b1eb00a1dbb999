#include "core/KelvoryAudioProcessor.h"

void KelvoryAudioProcessor::addLocalPictureFromWebsocket (const juce::var&) {}
