#include "editor/FullScreenImageWindow.h"

namespace
{
    constexpr int captionStripHeight = 40;
}

FullScreenImageWindow::FullScreenImageWindow()
{
    setWantsKeyboardFocus (true);
    addAndMakeVisible (imageComponent);

    addMouseListener (&imageComponent, true);
    imageComponent.addMouseListener (this, true);

    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    label.setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    addAndMakeVisible (label);
}

FullScreenImageWindow::~FullScreenImageWindow()
{
    removeMouseListener (&imageComponent);
    imageComponent.removeMouseListener (this);
    removeFromDesktop();
}

void FullScreenImageWindow::showImage (const juce::Image& image)
{
    imageComponent.setFullImage (image);

    // Without a display (a headless host) there is nothing to cover: the window stays off the desktop.
    if (const auto* mainDisplay = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        if (! isOnDesktop())
            addToDesktop (0, nullptr);

        setBounds (mainDisplay->totalArea);
    }

    setVisible (true);
    toFront (true);
    grabKeyboardFocus();
}

void FullScreenImageWindow::mouseDoubleClick (const juce::MouseEvent&)
{
    setVisible (false);
}

void FullScreenImageWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
}

bool FullScreenImageWindow::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();

    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! modifiers.isShiftDown() && ! modifiers.isCtrlDown() && ! modifiers.isAltDown())
    {
        setVisible (false);
        return true;
    }

    return false;
}

void FullScreenImageWindow::resized()
{
    const auto strip = std::min (getHeight(), captionStripHeight);
    label.setBounds (0, getHeight() - strip, getWidth(), strip);
    imageComponent.setBounds (0, 0, getWidth(), getHeight() - strip);
}
