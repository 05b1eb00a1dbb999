#include "core/KelvoryAudioProcessor.h"

std::optional<juce::String> KelvoryAudioProcessor::getLatestVersionId (const juce::String&) { return {}; }
void KelvoryAudioProcessor::setSelectedTrackId (const juce::String&) {}
void KelvoryAudioProcessor::setSelectedProjectId (const juce::String&) {}
