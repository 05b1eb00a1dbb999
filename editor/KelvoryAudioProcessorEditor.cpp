#include "editor/KelvoryAudioProcessorEditor.h"
#include "core/KelvoryAudioProcessor.h"

KelvoryAudioProcessorEditor::KelvoryAudioProcessorEditor (KelvoryAudioProcessor& processor)
    : juce::AudioProcessorEditor (processor), kelvoryProcessor (processor)
{
    setSize ((int) kelvoryProcessor.getStateProperty ("width", 850),
             (int) kelvoryProcessor.getStateProperty ("height", 650));
}

void KelvoryAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::white);
    g.drawFittedText (kelvoryProcessor.getName(), getLocalBounds(), juce::Justification::centred, 1);
}
