#pragma once

#include "editor/ZoomedImageComponent.h"

/** A borderless window over the main display that shows one picture on black, with a caption
    strip at the bottom. Escape or a double-click hides it.

    The picture view and the window listen to each other's mouse events, nested children
    included, so over the picture every event reaches the picture view twice (a wheel step zooms
    twice), and over the strip the picture view hears the label's events once. */
class FullScreenImageWindow : public juce::Component
{
public:
    FullScreenImageWindow();
    ~FullScreenImageWindow() override;

    /** Shows the picture over the main display, in front and with the keyboard focus. */
    void showImage (const juce::Image& image);

    ZoomedImageComponent& getImageComponent() noexcept { return imageComponent; }

    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

private:
    ZoomedImageComponent imageComponent;
    juce::Label label;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FullScreenImageWindow)
};
