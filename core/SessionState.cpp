#include "core/KelvoryAudioProcessor.h"

void KelvoryAudioProcessor::getStateInformation (juce::MemoryBlock&) {}
void KelvoryAudioProcessor::setStateInformation (const void*, int) {}
