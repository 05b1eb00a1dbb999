#include "core/KelvoryAudioProcessor.h"

void KelvoryAudioProcessor::queueEnableLocal()
{
    syncPool.addJob ([weak = juce::WeakReference<KelvoryAudioProcessor> (this)]
    {
        if (auto* processor = weak.get())
            processor->enableLocal();
    });
}

void KelvoryAudioProcessor::enableLocal() {}
void KelvoryAudioProcessor::disableLocal() {}
void KelvoryAudioProcessor::enableBonjour (uint16_t) {}
void KelvoryAudioProcessor::updateLocalTrackTitle (const juce::String&) {}
