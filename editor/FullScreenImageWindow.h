#pragma once

#include "editor/ZoomedImageComponent.h"

#include <functional>
#include <memory>

/** A borderless window over the main display that shows one picture on black, with a caption
    strip at the bottom. Escape or a double-click hides it.

    The picture view and the window listen to each other's mouse events, nested children
    included, so over the picture every event reaches the picture view twice (a wheel step zooms
    twice), and over the strip the picture view hears the label's events once.

    A picture asked for by showPicture is decoded, copied and fitted to the display on the viewer's
    own thread, never on the message thread, and shown once ready. */
class FullScreenImageWindow : public juce::Component
{
public:
    FullScreenImageWindow();
    ~FullScreenImageWindow() override;

    /** Shows the picture over the main display, in front and with the keyboard focus. */
    void showImage (const juce::Image& image);

    /** Calls decode on the viewer's thread and shows its picture once ready; nothing happens
        when it gives none. A later request, or hiding the viewer, drops an earlier one. */
    void showPicture (std::function<juce::Image()> decode);

    ZoomedImageComponent& getImageComponent() noexcept { return imageComponent; }

    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void visibilityChanged() override;

private:
    /** The size of the picture view once the window covers the main display. */
    juce::Rectangle<int> pictureArea() const;
    void show();

    ZoomedImageComponent imageComponent;
    juce::Label label;
    /** Made on the first request: an idle thread still wakes now and then. */
    std::unique_ptr<juce::ThreadPool> decoder;
    /** Counts the requests and hides; a picture decoded for an older count is not shown. */
    juce::uint64 requests = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FullScreenImageWindow)
};
