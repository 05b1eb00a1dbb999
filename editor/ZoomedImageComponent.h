#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Shows one picture scaled to fit; the wheel zooms towards a point just left of and above the
    centre, dragging pans the zoomed picture. Zooming and panning show a clipped view of the
    picture and never copy pixels. */
class ZoomedImageComponent : public juce::ImageComponent
{
public:
    ZoomedImageComponent();

    /** The picture becomes the zoom source (its pixels shared, so the caller hands over a copy
        of its own) and is shown whole, as whole (the picture itself, or a copy of it already
        fitted to the view, which spares the view scaling every pixel at each paint). The zoom
        and the visible area stay as they were. */
    void setFullImage (const juce::Image& image, const juce::Image& whole = {});

    /** Shows the given part of the zoom source (cut to its bounds). */
    void showArea (juce::Rectangle<int> area);

    float getZoom() const noexcept                       { return zoom; }
    juce::Rectangle<int> getVisibleArea() const noexcept { return visibleArea; }

    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

private:
    juce::Image fullImage, wholeImage;
    bool reanchor = true;
    float zoom = 0.0f;
    int lastMouseX = 0, lastMouseY = 0;
    juce::Rectangle<int> visibleArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZoomedImageComponent)
};
