/*
 * Shows one picture full screen, either given directly or decoded on a one-thread pool.
 * showPicture numbers each request, takes the display's picture area on the calling thread, and
 * lets the job decode, copy and fit the picture off the message thread before posting the result
 * back. The posted result is shown only if the window still exists and the count is unchanged.
 * Hiding the window also bumps the count, so closing drops a picture that is still on its way.
 */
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
    // A picture being decoded is dropped; its decoding ends by itself within one picture's time.
    if (decoder != nullptr)
        decoder->removeAllJobs (true, -1);
    removeMouseListener (&imageComponent);
    imageComponent.removeMouseListener (this);
    removeFromDesktop();
}

void FullScreenImageWindow::showImage (const juce::Image& image)
{
    imageComponent.setFullImage (image.createCopy());
    show();
}

void FullScreenImageWindow::showPicture (std::function<juce::Image()> decode)
{
    const auto request = ++requests;

    if (decoder == nullptr)
        decoder = std::make_unique<juce::ThreadPool> (1);

    // A timeout of 0 removes queued jobs without waiting. A decode already running finishes, but
    // its result carries an old count and is dropped.
    decoder->removeAllJobs (true, 0);

    decoder->addJob ([decode = std::move (decode), area = pictureArea(), request,
                     window = juce::Component::SafePointer<FullScreenImageWindow> (this)]
    {
        const auto image = decode();

        if (! image.isValid())
            return;

        // The viewer keeps pixels of its own, and a copy fitted to the display for the whole view.
        auto own = image.createCopy();
        // Shares the pixels of own until it is rescaled, so a picture that already fits costs a
        // single copy.
        auto fitted = own;

        // For example, a 4000x3000 picture in a 1920x1040 area scales by min(0.48, 0.347) to
        // 1387x1040. jmax keeps a very thin picture, such as 10000x1, at least one pixel high.
        if (! area.isEmpty() && (own.getWidth() > area.getWidth() || own.getHeight() > area.getHeight()))
        {
            const auto fit = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                                 .appliedTo (own.getBounds().toFloat(), area.withZeroOrigin().toFloat());
            fitted = own.rescaled (juce::jmax (1, juce::roundToInt (fit.getWidth())), juce::jmax (1, juce::roundToInt (fit.getHeight())),
                                   juce::Graphics::highResamplingQuality);
        }

        juce::MessageManager::callAsync ([window, request, own = std::move (own), fitted = std::move (fitted)]
        {
            // A null SafePointer means the window was deleted. A count mismatch means a newer
            // request or a hide came in meanwhile.
            if (window != nullptr && window->requests == request)
            {
                window->imageComponent.setFullImage (own, fitted);
                window->show();
            }
        });
    });
}

juce::Rectangle<int> FullScreenImageWindow::pictureArea() const
{
    if (const auto* mainDisplay = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return mainDisplay->totalArea.withTrimmedBottom (juce::jmin (mainDisplay->totalArea.getHeight(), captionStripHeight));

    return {};
}

void FullScreenImageWindow::show()
{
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

    // Escape with Shift, Ctrl or Alt, and every other key, returns false so that the key is passed
    // on.
    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! modifiers.isShiftDown() && ! modifiers.isCtrlDown() && ! modifiers.isAltDown())
    {
        setVisible (false);
        return true;
    }

    return false;
}

void FullScreenImageWindow::visibilityChanged()
{
    // Closed by the user or the page: a picture still being decoded does not open it again.
    if (! isVisible())
        ++requests;
}

void FullScreenImageWindow::resized()
{
    // On a window shorter than the strip, the label takes all of it and the picture view gets zero
    // height.
    const auto strip = std::min (getHeight(), captionStripHeight);
    label.setBounds (0, getHeight() - strip, getWidth(), strip);
    imageComponent.setBounds (0, 0, getWidth(), getHeight() - strip);
}
