/*
 * Shows a picture scaled to fit, zoomed by the wheel and panned by dragging. The wheel sets zoom
 * and rebuilds visibleArea from the zoom source's size, and a drag moves that area within the
 * source. Both display the area through showArea as a clipped view of fullImage. At zoom 0
 * wholeImage is shown instead. reanchor decides whether a drag event pans or only records the
 * pointer.
 */
#include "editor/ZoomedImageComponent.h"

namespace
{
    constexpr float zoomPerWheelStep = 0.125f;
    constexpr float maximumZoom = 0.8f;

    /** The zoom closes in on a point slightly left of and above the centre. */
    constexpr double zoomAnchor = 0.45;
}

ZoomedImageComponent::ZoomedImageComponent()
    : juce::ImageComponent (juce::String())
{
    setImagePlacement (juce::RectanglePlacement::centred);
}

void ZoomedImageComponent::setFullImage (const juce::Image& image, const juce::Image& whole)
{
    fullImage = image;
    wholeImage = whole.isValid() ? whole : image;
    setImage (wholeImage);
}

void ZoomedImageComponent::showArea (juce::Rectangle<int> area)
{
    setImage (fullImage.getClippedImage (area));
}

void ZoomedImageComponent::mouseExit (const juce::MouseEvent&)
{
    reanchor = true;
}

void ZoomedImageComponent::mouseDown (const juce::MouseEvent& event)
{
    reanchor = false;
    lastMouseX = event.x;
    lastMouseY = event.y;
}

void ZoomedImageComponent::mouseUp (const juce::MouseEvent&)
{
    reanchor = true;
}

void ZoomedImageComponent::mouseDrag (const juce::MouseEvent& event)
{
    if (zoom == 0.0f)
        return;

    // After a release or exit, the first drag event only records the pointer, so the view does not
    // jump from an old position.
    if (reanchor)
    {
        reanchor = false;
        lastMouseX = event.x;
        lastMouseY = event.y;
        return;
    }

    const auto dx = (float) (event.x - lastMouseX);
    const auto dy = (float) (event.y - lastMouseY);
    auto x = (int) std::max (0.0f, (float) visibleArea.getX() - dx);
    auto y = (int) std::max (0.0f, (float) visibleArea.getY() - dy);

    // Right and bottom edges stay inside the source: in a 1000-wide source, a 600-wide area at 450
    // moves to 400.
    if (x + visibleArea.getWidth() > fullImage.getWidth())
        x = fullImage.getWidth() - visibleArea.getWidth();

    if (y + visibleArea.getHeight() > fullImage.getHeight())
        y = fullImage.getHeight() - visibleArea.getHeight();

    visibleArea.setPosition (x, y);
    lastMouseX = event.x;
    lastMouseY = event.y;
    showArea (visibleArea);
}

void ZoomedImageComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const auto z = zoom + wheel.deltaY * zoomPerWheelStep;
    zoom = z < 0.0f ? 0.0f : (z > maximumZoom ? maximumZoom : z);

    const auto width = fullImage.getWidth();
    const auto height = fullImage.getHeight();

    if (zoom > 0.0f)
    {
        const auto zd = (double) zoom;
        // Each wheel step rebuilds the area and drops any pan. The area is (1 − zoom) of each
        // side, offset by zoom × 0.45. Zoom 0.5 on 1000×800 gives 500×400 at (225, 180), leaving
        // 275 to the right and 220 below, so it sits left of and above centre.
        visibleArea = { (int) (width * (zd * zoomAnchor)), (int) (height * (zd * zoomAnchor)),
                        (int) (width * (1.0 - zd)), (int) (height * (1.0 - zd)) };
        showArea (visibleArea);
    }
    else
    {
        setImage (wholeImage);
    }
}

void ZoomedImageComponent::paint (juce::Graphics& g)
{
    g.setOpacity (1.0f);

    if (getImage().isValid())
        g.drawImage (getImage(), getLocalBounds().toFloat(), juce::RectanglePlacement::centred);
}
