#include "tests/editor/EditorFixture.h"

using namespace testing_support;

/*  The window's size on a real display (the suite runs under Xvfb), where an oversized window
    would be painted: from a restored session and from the page. */
namespace
{
    class WindowSize : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
                GTEST_SKIP() << "no display";
        }

        void TearDown() override
        {
            editor.reset();
            processor.reset();
        }

        /** Opens the window on the display and lets it paint. */
        void openWindow()
        {
            editor = std::make_unique<RecordingEditor> (*processor);
            editor->addToDesktop (0);
            editor->setVisible (true);
            paint();
        }

        void paint()
        {
            editor->repaint();
            pumpMessages (100);

            if (auto* peer = editor->getPeer())
                peer->performAnyPendingRepaintsNow();
        }

        juce::Point<int> size() const { return { editor->getWidth(), editor->getHeight() }; }

        juce::Point<int> storedSize() const
        {
            return { (int) processor->getStateProperty ("width"), (int) processor->getStateProperty ("height") };
        }

        ScopedTemporaryHome home;
        std::unique_ptr<KelvoryAudioProcessor> processor = std::make_unique<KelvoryAudioProcessor>();
        std::unique_ptr<RecordingEditor> editor;
    };
}

TEST_F (WindowSize, AnOversizedRestoredSessionOrPageCallGivesAWindowOf8192Square)
{
    processor->setStateProperty ("width", 40000);
    processor->setStateProperty ("height", "40000");
    openWindow();

    EXPECT_EQ (size(), juce::Point<int> (8192, 8192));
    EXPECT_EQ (storedSize(), juce::Point<int> (8192, 8192));

    for (const auto& [width, height] : { std::pair (1000, 800), std::pair (40000, 40000), std::pair (900, 20000) })
    {
        const auto before = size();
        callNative (*editor, "resizeEditor", { width, height });
        ASSERT_TRUE (pumpUntil ([&] { return size() != before; }, 2000));
        paint();
        EXPECT_EQ (size(), juce::Point<int> (std::min (width, 8192), std::min (height, 8192)));
        EXPECT_EQ (storedSize(), size());
    }

    // The browser child started with the window is up before the window closes.
    pumpMessages (3000);
}
