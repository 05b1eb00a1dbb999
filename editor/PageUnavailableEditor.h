#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The window shown in place of the page when the page could not start (its server had no
    socket, the system gave no secret): a plain message, so that the host still gets a window. */
class PageUnavailableEditor : public juce::AudioProcessorEditor
{
public:
    explicit PageUnavailableEditor (juce::AudioProcessor& processor);

    void paint (juce::Graphics& g) override;

    static const char* const message;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageUnavailableEditor)
};
