#include "editor/PageUnavailableEditor.h"
#include "editor/KelvoryAudioProcessorEditor.h"

const char* const PageUnavailableEditor::message = "The plug-in's page could not start. Close this window and open it again.";

PageUnavailableEditor::PageUnavailableEditor (juce::AudioProcessor& processor)
    : juce::AudioProcessorEditor (processor)
{
    setSize (KelvoryAudioProcessorEditor::defaultWidth, KelvoryAudioProcessorEditor::defaultHeight);
}

void PageUnavailableEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    g.setColour (getLookAndFeel().findColour (juce::Label::textColourId));
    g.setFont (15.0f);
    // Wraps into at most three lines inside a 20-pixel margin.
    g.drawFittedText (message, getLocalBounds().reduced (20), juce::Justification::centred, 3);
}
