#include "core/KelvoryAudioProcessor.h"

bool KelvoryAudioProcessor::createProject (const juce::String&) { return false; }
bool KelvoryAudioProcessor::createTrack (const juce::String&) { return false; }
void KelvoryAudioProcessor::editPictureDescription (const juce::String&, const juce::String&) {}
