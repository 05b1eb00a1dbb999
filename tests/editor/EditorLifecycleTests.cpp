/*
 * Checks that opening and closing the editor in local mode leaves no threads or descriptors
 * behind, and that a mode switch rebinds the same port. The fixture starts playback so that the
 * processor opens its LAN port, and waits for it. The first test takes a baseline after one
 * throwaway editor, then cycles editors twenty times while a second thread keeps posting pictures
 * to that port. The second test drives the mode through the page's own calls.
 */
#include "tests/editor/EditorFixture.h"
#include "tests/local/LanTestSupport.h"
#include "tests/support/PageClient.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/ProcessorTestAccess.h"

#include <atomic>
#include <thread>

using namespace testing_support;

/*  Opening and closing the window while the instance works: in local mode, with a phone posting
    pictures over the LAN. Runs in a network namespace of its own, so port 9000 is this binary's. */
namespace
{
    // Counts the process's open descriptors; it is only ever compared with a count taken the same
    // way.
    int countDescriptors()
    {
        return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    }

    class EditorLifecycle : public ::testing::Test
    {
    protected:
        // The local port reads 0 until the server has bound it, so the wait of up to 10000 tells
        // when it is listening; a failed assertion here ends the test before its body runs.
        void SetUp() override
        {
            processor->prepareToPlay (48000.0, 512);
            ASSERT_TRUE (pumpUntil ([this] { return ProcessorTestAccess::localPort (*processor) != 0; }, 10000));
        }

        // Declared before the processor, so the processor is destroyed while its temporary home
        // still exists.
        ScopedTemporaryHome home;
        std::unique_ptr<KelvoryAudioProcessor> processor = std::make_unique<KelvoryAudioProcessor>();
    };
}

TEST_F (EditorLifecycle, TwentyOpenCloseCyclesDuringLanPostsLeaveNoThreadOrDescriptor)
{
    const auto port = ProcessorTestAccess::localPort (*processor);
    // Built once, before the posting thread starts, and shared by every post.
    const auto picture = dataUrl (jpegBytes (cornerImage (40, 30, 0)));

    // One editor first, so that one-off resources of the process are in the baseline.
    std::make_unique<KelvoryAudioProcessorEditor> (*processor).reset();
    pumpMessages (100);
    // Both baselines are taken after the throwaway editor and a pump, so anything the first editor
    // creates once per process is already counted.
    const auto threadsBefore = countThreads();
    const auto descriptorsBefore = countDescriptors();

    std::atomic<bool> posting { true };
    std::atomic<int> accepted { 0 };
    // Ids cycle through five values, so most posts replace a picture already held. The thread runs
    // until posting is cleared.
    std::thread phone ([&]
    {
        for (int i = 0; posting; ++i)
        {
            const auto body = nlohmann::json { { "id", "phone-" + std::to_string (i % 5) },
                                               { "picture", { { "dataUrl", picture.toStdString() } } } }.dump();

            // rfind with position 0 is a prefix test: only responses that begin with a 200 status
            // line count as accepted.
            if (lan_testing::post (port, "/picture", body).rfind ("HTTP/1.1 200", 0) == 0)
                ++accepted;
        }
    });

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        // Each editor is destroyed while posts are still arriving, after its page has asked for
        // the local pictures.
        auto editor = std::make_unique<RecordingEditor> (*processor);
        PageClient page (editor->getBrowser().getResourceProviderRoot());
        ASSERT_EQ (page.call ("sendLocalPictures"), std::optional<juce::var> (true));
        pumpMessages (20);
        editor.reset();
        pumpMessages (10);
    }

    // The thread is joined before counting, so its own thread and sockets are not in the totals.
    posting = false;
    phone.join();
    // At least one accepted post shows that the posting overlapped the cycles.
    EXPECT_GT (accepted.load(), 0);

    EXPECT_TRUE (threadCountReturnsTo (threadsBefore))
        << countThreads() << " threads, " << threadsBefore << " before";
    EXPECT_TRUE (pumpUntil ([&] { return countDescriptors() == descriptorsBefore; }, 5000))
        << countDescriptors() << " descriptors, " << descriptorsBefore << " before";
}

// Mode 1 must close the listener (port 0, nothing listening), and mode 2 must reopen it on the
// port it had before.
TEST_F (EditorLifecycle, ModeSwitchWithTheWindowOpenBindsTheSamePortAgain)
{
    const auto port = ProcessorTestAccess::localPort (*processor);
    KelvoryAudioProcessorEditor editor (*processor);
    PageClient page (editor.getBrowser().getResourceProviderRoot());

    ASSERT_EQ (page.call ("toggleMode", { 1 }), std::optional<juce::var> (true));
    ASSERT_TRUE (pumpUntil ([&] { return ProcessorTestAccess::localPort (*processor) == 0; }));
    EXPECT_FALSE (lan_testing::isListening (port));

    ASSERT_EQ (page.call ("toggleMode", { 2 }), std::optional<juce::var> (true));
    ASSERT_TRUE (pumpUntil ([&] { return ProcessorTestAccess::localPort (*processor) != 0; }, 10000));
    EXPECT_EQ (ProcessorTestAccess::localPort (*processor), port);
}
