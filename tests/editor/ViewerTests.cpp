/*
 * Drives the full-screen picture viewer and the editor that owns it with synthetic native input.
 * Each fixture test gets a fresh FullScreenImageWindow showing a 4000 x 3000 picture at 800 x 640,
 * and the helpers feed wheel and mouse events to its peer with rising timestamps. The tests check
 * zoom steps and the visible area they give, panning and its clamping, hiding by Escape or double
 * click, the strip's share of a short window, and zoom kept across pictures. The free tests check
 * that closing the editor removes the viewer's peer, and that pictures are decoded off the message
 * thread and fitted from full-resolution copies.
 */
#include "tests/editor/EditorFixture.h"

#include <atomic>

using namespace testing_support;

/*  The viewer is driven as the framework delivers input: through the window's native peer, so the
    mouse listeners of the window and the picture view take part as they do for a user. Needs an X
    display (the suite runs under Xvfb). */
namespace
{
    // Each test builds its own window, so zoom, pan and visibility never carry over from another
    // test.
    class Viewer : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Without a primary display no peer could be created, so every test that needs one is
            // skipped rather than failed.
            if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
                GTEST_SKIP() << "no display";

            // showImage has to create the peer, since every helper dispatches through it; the
            // bounds are set afterwards so the layout below is the one the expected figures
            // assume.
            window.showImage (juce::Image (juce::Image::RGB, 4000, 3000, true));
            ASSERT_NE (peer(), nullptr);
            window.setBounds (0, 0, 800, 640);   // the picture view is 800 x 600, the strip 40 high
        }

        juce::ComponentPeer* peer() { return window.getPeer(); }

        // Each event is stamped a second after the previous one, so separate presses are never
        // taken for parts of one multi-click.
        juce::int64 nextTime() { return time += 1000; }

        void wheel (juce::Point<float> position, float deltaY)
        {
            juce::MouseWheelDetails details {};
            details.deltaY = deltaY;
            peer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, position, nextTime(), details);
        }

        // The same call serves press, drag and release; the peer tells them apart by comparing the
        // button state given here with the state it last saw.
        void mouse (juce::Point<float> position, juce::ModifierKeys buttons)
        {
            peer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, buttons,
                                      juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                      nextTime());
        }

        // A press and a drag send identical events; a left-button event arriving while the button
        // is already down is delivered as a drag.
        void press (juce::Point<float> p)   { mouse (p, juce::ModifierKeys::leftButtonModifier); }
        void drag (juce::Point<float> p)    { mouse (p, juce::ModifierKeys::leftButtonModifier); }
        void release (juce::Point<float> p) { mouse (p, juce::ModifierKeys()); }

        ZoomedImageComponent& view() { return window.getImageComponent(); }

        // Points in window coordinates: y = 300 falls inside the 600-high picture view, and y =
        // 620 falls inside the strip beneath it.
        const juce::Point<float> overPicture { 400.0f, 300.0f };
        const juce::Point<float> overStrip { 400.0f, 620.0f };

        FullScreenImageWindow window;
        // Starts from the real clock so the synthetic timestamps come after any event the
        // framework has already seen.
        juce::int64 time = juce::Time::currentTimeMillis();
    };
}

TEST_F (Viewer, WheelOverThePictureZoomsTwiceOverTheStripOnce)
{
    // The expectations: one notch over the picture raises the zoom by 0.25, and the visible area
    // shrinks to 3000 x 2250, which is three quarters of 4000 x 3000.
    wheel (overPicture, 1.0f);
    EXPECT_FLOAT_EQ (view().getZoom(), 0.25f);
    EXPECT_EQ (view().getVisibleArea(), juce::Rectangle<int> (450, 337, 3000, 2250));
    EXPECT_EQ (view().getImage().getBounds().getWidth(), 3000);

    // A large negative notch must not take the zoom below 0, where the whole 4000-wide picture is
    // shown again.
    wheel (overPicture, -4.0f);
    EXPECT_EQ (view().getZoom(), 0.0f);
    EXPECT_EQ (view().getImage().getWidth(), 4000);

    // Over the strip a notch counts half, so the zoom rises from 0 to 0.125 and the area becomes
    // 3500 x 2625.
    wheel (overStrip, 1.0f);
    EXPECT_FLOAT_EQ (view().getZoom(), 0.125f);
    EXPECT_EQ (view().getVisibleArea(), juce::Rectangle<int> (225, 168, 3500, 2625));
}

TEST_F (Viewer, ZoomStopsAtItsMaximum)
{
    // Six notches of 0.25 would reach 1.5, so reaching only 0.8 shows that the zoom is clamped.
    for (int i = 0; i < 6; ++i)
        wheel (overPicture, 1.0f);

    // At the maximum zoom the expected area is 799 x 599 image pixels, about one image pixel per
    // pixel of the 800 x 600 view.
    EXPECT_EQ (view().getZoom(), 0.8f);
    EXPECT_EQ (view().getVisibleArea(), juce::Rectangle<int> (1440, 1080, 799, 599));
}

TEST_F (Viewer, DraggingPansTheZoomedPictureWithinItsBounds)
{
    // At zoom 0 the whole picture is already shown, so dragging must leave the zoom, and with it
    // the view, unchanged.
    press (overPicture);
    drag (overPicture + juce::Point<float> (10.0f, 0.0f));
    release (overPicture + juce::Point<float> (10.0f, 0.0f));
    EXPECT_EQ (view().getZoom(), 0.0f);

    wheel (overPicture, 1.0f);
    press (overPicture);
    drag (overPicture + juce::Point<float> (10.0f, 5.0f));
    // After one notch the area starts at (450, 337), so a 10 x 5 pixel drag moving it to (440,
    // 332) means the area moves against the pointer, one image pixel per screen pixel.
    EXPECT_EQ (view().getVisibleArea(), juce::Rectangle<int> (440, 332, 3000, 2250));

    // A drag larger than the remaining margin stops at the top-left corner instead of going
    // negative.
    drag (overPicture + juce::Point<float> (600.0f, 400.0f));
    EXPECT_EQ (view().getVisibleArea().getPosition(), juce::Point<int> (0, 0));

    // The opposite limit is the picture size minus the area size: 4000 - 3000 = 1000 and 3000 -
    // 2250 = 750.
    drag (overPicture + juce::Point<float> (-2000.0f, -1000.0f));
    EXPECT_EQ (view().getVisibleArea().getPosition(), juce::Point<int> (1000, 750));
    release (overPicture);
}

TEST_F (Viewer, EscapeHidesUnlessAModifierIsHeld)
{
    // Escape with Shift held must be ignored by the window.
    peer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_TRUE (window.isVisible());

    peer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (window.isVisible());
    // Hiding only makes the window invisible; it stays on the desktop with its peer, ready to be
    // shown again.
    EXPECT_TRUE (window.isOnDesktop());
}

TEST_F (Viewer, DoubleClickOnThePictureHidesButNotOnTheStrip)
{
    // Sends two press and release pairs 10 ms apart, close enough to count as a double click.
    const auto doubleClick = [this] (juce::Point<float> position)
    {
        // The 2000 ms gap keeps the first click of this pair from joining any earlier click, so
        // the strip's double click cannot combine with the picture's.
        time += 2000;

        for (int i = 0; i < 2; ++i)
        {
            peer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys::leftButtonModifier,
                                      juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time += 10);
            peer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, {},
                                      juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time += 10);
        }
    };

    doubleClick (overStrip);
    EXPECT_TRUE (window.isVisible());

    doubleClick (overPicture);
    EXPECT_FALSE (window.isVisible());
}

TEST_F (Viewer, ShortWindowGivesTheStripTheWholeHeight)
{
    // The strip is 40 pixels high, so in a 30-pixel window it takes all the height and the picture
    // view is left 0 high.
    window.setBounds (0, 0, 800, 30);
    EXPECT_EQ (view().getHeight(), 0);
}

TEST_F (Viewer, ZoomIsKeptAcrossPictures)
{
    wheel (overPicture, 1.0f);
    // Replacing the picture must keep the zoom of 0.25 set just above; the bounds are set again
    // before the next wheel event.
    window.showImage (juce::Image (juce::Image::RGB, 2000, 1000, true));
    window.setBounds (0, 0, 800, 640);
    EXPECT_EQ (view().getImage().getWidth(), 2000);

    wheel (overPicture, 1.0f);
    // Starting from the kept 0.25, one more notch reaches 0.5, and the area is half of 2000 x
    // 1000.
    EXPECT_FLOAT_EQ (view().getZoom(), 0.5f);
    EXPECT_EQ (view().getVisibleArea(), juce::Rectangle<int> (450, 225, 1000, 500));
}

TEST (ViewerInEditor, ClosingTheEditorTakesTheShownViewerAway)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";

    ScopedTemporaryHome home;
    KelvoryAudioProcessor processor;

    {
        // cachedImages is guarded by the processor's callback lock, so the picture is stored under
        // that lock.
        const juce::ScopedLock sl (processor.getCallbackLock());
        processor.cachedImages["p"] = juce::Image (juce::Image::RGB, 64, 48, true);
    }

    // Counting native peers before and after shows that the viewer's window is the one peer added
    // and then removed.
    const auto peersBefore = juce::ComponentPeer::getNumPeers();
    auto editor = std::make_unique<RecordingEditor> (processor);
    // Opens the picture stored under "p" through the same native call a page would make, then
    // waits for the window to appear.
    callNative (*editor, "openInFullscreen", { "p" });
    ASSERT_TRUE (pumpUntil ([&] { return editor->getFullScreenWindow().isShowing(); }));
    EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore + 1);

    editor.reset();
    // Gives the message loop time to finish any deferred teardown before the peers are counted
    // again.
    pumpMessages (20);
    EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore);
}

TEST (ViewerDecoding, ThePictureIsDecodedOffTheMessageThreadAndAClosedViewerStaysClosed)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";

    FullScreenImageWindow window;
    juce::WaitableEvent release;
    std::atomic<bool> decodedOnMessageThread { false };
    std::atomic<int> decodes { 0 };

    // Builds a decode function that records which thread it runs on, counts its calls and blocks
    // until release is signalled, waiting at most 10 s, before returning a picture of the given
    // width.
    const auto slowDecode = [&] (int width)
    {
        return [&, width]
        {
            decodedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            ++decodes;
            release.wait (10000);
            return juce::Image (juce::Image::RGB, width, 30, true);
        };
    };

    // The request returns while the decoding waits, and the picture shows once it is done.
    window.showPicture (slowDecode (40));
    // showPicture has already returned while the decode is blocked, and the window stays hidden
    // until the decode produces a picture.
    ASSERT_TRUE (pumpUntil ([&] { return decodes.load() == 1; }));
    EXPECT_FALSE (window.isVisible());
    release.signal();
    EXPECT_TRUE (pumpUntil ([&] { return window.isVisible() && window.getImageComponent().getImage().getWidth() == 40; }));
    // Read after the picture is shown, so it holds the thread of the first decode.
    EXPECT_FALSE (decodedOnMessageThread.load());

    // Closed while the next picture is decoded: the viewer stays closed when it is ready. The
    // decoding's job has ended once what it held is gone; what it posted then comes before a
    // message posted after that.
    release.reset();
    // The job's lambda holds this shared pointer; once the weak pointer expires the lambda is
    // destroyed, so the job has finished.
    auto heldByTheJob = std::make_shared<int>();
    const std::weak_ptr<int> job = heldByTheJob;
    window.showPicture ([decode = slowDecode (50), held = std::move (heldByTheJob)] { return decode(); });
    ASSERT_TRUE (pumpUntil ([&] { return decodes.load() == 2; }));
    // The viewer is hidden while the second decode is still blocked.
    window.setVisible (false);
    release.signal();
    ASSERT_TRUE (pumpUntil ([&] { return job.expired(); }));
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    // Posted only after the job has ended, so once it runs, anything the job posted earlier has
    // run too.
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    ASSERT_TRUE (pumpUntil ([&] { return delivered->load(); }));
    EXPECT_FALSE (window.isVisible());
    // The 50-wide picture arrived after the viewer was closed, so it was neither shown nor put
    // into the view, which still holds the first picture.
    EXPECT_EQ (window.getImageComponent().getImage().getWidth(), 40);
}

TEST (ViewerDecoding, ALargePictureIsShownFittedAndZoomedFromItsFullPixels)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";

    FullScreenImageWindow window;
    const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    // A picture twice the display's size in each direction, so the viewer has to scale it down to
    // fit.
    const juce::Image large (juce::Image::RGB, display.getWidth() * 2, display.getHeight() * 2, true);

    // Copying and fitting a large picture takes a while on a busy machine.
    window.showPicture ([large] { return large; });
    // The long timeout allows for copying and scaling a picture this large on a loaded machine.
    ASSERT_TRUE (pumpUntil ([&] { return window.isVisible(); }, 60000));
    auto& view = window.getImageComponent();
    EXPECT_LE (view.getImage().getWidth(), display.getWidth());
    EXPECT_LE (view.getImage().getHeight(), display.getHeight());

    // The viewer's own copy: the pixels shown are not those of the held picture.
    view.showArea (large.getBounds());
    EXPECT_EQ (view.getImage().getWidth(), large.getWidth());
    EXPECT_NE (view.getImage().getPixelData(), large.getPixelData());
}
