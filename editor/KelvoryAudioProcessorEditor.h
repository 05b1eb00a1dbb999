#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KelvoryAudioProcessor;

/** The plug-in window. */
class KelvoryAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit KelvoryAudioProcessorEditor (KelvoryAudioProcessor& processor);

    void paint (juce::Graphics& g) override;

private:
    KelvoryAudioProcessor& kelvoryProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoryAudioProcessorEditor)
};
