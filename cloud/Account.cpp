#include "core/KelvoryAudioProcessor.h"

void KelvoryAudioProcessor::loginWithToken (const juce::String&) {}
void KelvoryAudioProcessor::logout() {}
void KelvoryAudioProcessor::setLoggedOut() {}
void KelvoryAudioProcessor::clearUserProperties() {}
void KelvoryAudioProcessor::updateFromAnotherAccount() {}
void KelvoryAudioProcessor::syncUser (const juce::String&) {}
