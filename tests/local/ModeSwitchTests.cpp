/*
 * Tests the processor's switch between cloud mode (mode 1) and local mode (mode 2), where local
 * mode runs a server whose port stays 0 until it listens. Each test logs in, attaches a
 * HostNotifications recorder, prepares the processor in one mode through prepareIn, then calls
 * toggleMode. It checks the stored mode, the selection properties, the held pictures, the mode
 * saved on disk, the host notices and the server's port. Refused switches must leave all of these
 * as they were. Allowed switches save the mode, and the server is started or stopped by queued
 * work that the tests wait for.
 */
#include "tests/cloud/CloudPictureFixture.h"
#include "tests/local/LanTestSupport.h"
#include "tests/support/ProcessorTestAccess.h"

using namespace testing_support;
using namespace cloud_picture_testing;
using namespace lan_testing;
using fake_cloud::Reply;

namespace
{
    // State properties that make up a selection; a switch to local mode must leave each one an
    // empty string.
    const juce::Identifier selectionProperties[] = { "selectedUserAccountId", "selectedProjectId", "selectedProjectTitle",
                                                     "selectedVersionId", "selectedVersionTitle", "selectedTrackId",
                                                     "selectedTrackTitle" };

    /** The setting as the file on disk holds it. */
    juce::String savedSetting (KelvoryAudioProcessor& processor, const juce::String& key)
    {
        juce::PropertiesFile file (processor.getSettingsFile(), KelvoryAudioProcessor::getSettingsOptions());
        return file.getValue (key, "<none>");
    }

    void holdLocalPicture (KelvoryAudioProcessor& processor, const juce::String& id)
    {
        holdPicture (processor, id, false);
        // The entry in localPictures is written under the callback lock; it is what makes the
        // first refused case refuse to leave local mode.
        const juce::ScopedLock sl (processor.getCallbackLock());
        processor.localPictures[id] = { "2024-05-01T10:00:00Z", "picture", std::nullopt, 0 };
    }

    class ModeSwitch : public CloudTest
    {
    protected:
        void SetUp() override
        {
            logIn();
            host.emplace (*processor);
            pumpMessages (100);
        }

        void TearDown() override
        {
            host.reset();
        }

        // The mode is held as a var; the cast reads it as 1 or 2.
        int mode() const { return (int) processor->getStateProperty ("mode"); }

        /** Prepares the processor in the given mode and lets the jobs of the first prepare end
            (in cloud mode the projects sync stores its list, which clears pictures of no track);
            in local mode waits for the server. */
        void prepareIn (int newMode)
        {
            // The mode must be set before prepareToPlay, which starts the jobs of that mode;
            // drainSyncPool then lets them end before the test touches anything.
            processor->setStateProperty ("mode", newMode);
            processor->prepareToPlay (48000.0, 512);
            drainSyncPool();
            pumpMessages (200);

            // The local server starts asynchronously, so this waits up to 10 s for a nonzero port.
            if (newMode == 2)
                ASSERT_TRUE (pumpUntil ([this] { return ProcessorTestAccess::localPort (*processor) != 0; }, 10000));
        }

        std::optional<HostNotifications> host;
    };
}

TEST_F (ModeSwitch, RefusedSwitchesChangeNothingAndSayNothing)
{
    // A starting mode, a setup that forbids leaving it, and the mode then requested.
    struct Case
    {
        const char* name;
        int mode;
        std::function<void()> prepare;
        int requested;
    };

    const Case cases[] = {
        { "local mode with a local picture", 2, [this] { holdLocalPicture (*processor, "l1"); }, 1 },
        { "cloud pictures while logged out", 1, [this] { holdPicture (*processor, "c1"); processor->setLoggedOut(); }, 2 },
        { "another account's selection", 1, [this] { setStatusMember (*processor, "fromAnotherAccount", true); }, 2 },
        { "another account's selection in local mode", 2, [this] { setStatusMember (*processor, "fromAnotherAccount", true); }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The host refers to the old processor, so it is dropped before the processor is replaced
        // and attached again to the new one.
        host.reset();
        processor = std::make_unique<KelvoryAudioProcessor>();
        host.emplace (*processor);
        // Each case waits for the new processor to report itself logged in before it is prepared.
        ASSERT_TRUE (pumpUntil ([this] { return statusOf (*processor)["logged"] == true; }));
        prepareIn (c.mode);
        c.prepare();

        // Snapshot taken after the setup, so only the refused switch can change these values.
        const auto port = ProcessorTestAccess::localPort (*processor);
        const auto pictures = copyPictureMaps (*processor).images.size();
        const auto notices = host->count.load();

        // A switch raises its signals on this thread before it returns; the jobs of the start-up
        // may still post theirs, so the recorder lives only across the call.
        {
            TriggerRecorder recorder (*processor);
            EXPECT_FALSE (processor->canToggleMode());
            processor->toggleMode (c.requested);
            EXPECT_TRUE (recorder.values.empty()) << recorder.namedSignals().joinIntoString (",");
        }

        pumpMessages (200);

        EXPECT_EQ (mode(), c.mode);
        EXPECT_EQ (ProcessorTestAccess::localPort (*processor), port);
        EXPECT_EQ (copyPictureMaps (*processor).images.size(), pictures);
        // A refused switch must not save the mode at all.
        EXPECT_EQ (savedSetting (*processor, "mode"), "<none>");
        EXPECT_EQ (host->count.load(), notices);

        // Only local-mode starts have a server, and it must keep listening.
        if (port != 0)
            EXPECT_TRUE (isListening (port));
    }
}

TEST_F (ModeSwitch, CloudPicturesOnDisplayCanBeLeftWhenLoggedIn)
{
    prepareIn (1);
    holdPicture (*processor, "c1");

    // Unlike the logged-out case, a logged-in switch is allowed, and the cloud picture is cleared.
    EXPECT_TRUE (processor->canToggleMode());
    processor->toggleMode (2);

    EXPECT_EQ (mode(), 2);
    EXPECT_TRUE (copyPictureMaps (*processor).images.empty());
}

TEST_F (ModeSwitch, ToLocalModeClearsTheSelectionAndThePicturesAndStartsTheServer)
{
    prepareIn (1);

    for (const auto& name : selectionProperties)
        processor->setStateProperty (name, "x");

    holdPicture (*processor, "c1");

    TriggerRecorder recorder (*processor);
    processor->toggleMode (2);

    // The mode is stored as an int, not as a string.
    EXPECT_TRUE (processor->getStateProperty ("mode").isInt());
    EXPECT_EQ (mode(), 2);

    for (const auto& name : selectionProperties)
        EXPECT_EQ (processor->getStateProperty (name, "absent"), juce::var (juce::String())) << name.toString();

    EXPECT_TRUE (copyPictureMaps (*processor).images.empty());
    // Exactly one host notice, and the last signal raised is the generic one.
    EXPECT_EQ (savedSetting (*processor, "mode"), "2");
    EXPECT_EQ (host->count.load(), 1);
    EXPECT_EQ (recorder.namedSignals().strings.getLast(), "<generic>");

    ASSERT_TRUE (pumpUntil ([this] { return ProcessorTestAccess::localPort (*processor) != 0; }, 10000));
    EXPECT_TRUE (isListening (ProcessorTestAccess::localPort (*processor)));
}

TEST_F (ModeSwitch, ToCloudModeStopsTheServerAndTicksOnceWithoutAProjectsSync)
{
    prepareIn (2);
    const auto port = ProcessorTestAccess::localPort (*processor);
    drainSyncPool();
    // Clears earlier requests so the counts below cover only the tick after the switch.
    cloud.clearRequests();

    processor->toggleMode (1);

    ASSERT_TRUE (ProcessorTestAccess::waitForQueuedLocalModeChanges (*processor, 10000));
    EXPECT_EQ (ProcessorTestAccess::localPort (*processor), 0);
    EXPECT_FALSE (isListening (port));
    EXPECT_EQ (mode(), 1);
    EXPECT_EQ (savedSetting (*processor, "mode"), "1");

    // The tick's connection check and user check, and nothing after them.
    ASSERT_TRUE (cloud.waitForRequests ("GET", "/api/v1/me", 1));
    // Draining the pool lets any later request arrive, so the count of one and the missing
    // projects request are final.
    drainSyncPool();
    EXPECT_EQ (cloud.requests ("GET", "/").size(), 1u);
    EXPECT_TRUE (cloud.requests ("GET", "/api/v1/projects").empty());
}

TEST_F (ModeSwitch, ToLocalModeWhileInLocalModeStopsItUntilSomethingStartsItAgain)
{
    prepareIn (2);
    const auto port = ProcessorTestAccess::localPort (*processor);
    cloud.clearRequests();

    // Requesting the current local mode stops the server rather than keeping it.
    processor->toggleMode (2);

    ASSERT_TRUE (ProcessorTestAccess::waitForQueuedLocalModeChanges (*processor, 10000));
    EXPECT_EQ (mode(), 2);
    EXPECT_FALSE (isListening (port));
    // A tick still runs after the switch, and the port stays 0 after it.
    ASSERT_TRUE (cloud.waitForRequests ("GET", "/", 1));
    drainSyncPool();
    EXPECT_EQ (ProcessorTestAccess::localPort (*processor), 0);
    EXPECT_FALSE (isListening (port));
}

TEST_F (ModeSwitch, ASwitchToLocalModeAndStraightBackLeavesNoServer)
{
    prepareIn (1);
    drainSyncPool();

    // A slow connection check keeps the sync pool busy. The start of local mode does not wait
    // for it: it runs before the switch back, which stops it, or after, when it is dropped.
    cloud.answer ("GET", "/", Reply { Reply::Action::answer, 200, "ok", { { "Content-Type", "text/plain" } }, std::chrono::milliseconds (500) });
    // Starts a tick whose connection check waits 500 ms, so the sync pool is busy during both
    // switches.
    processor->timerCallback();
    ASSERT_TRUE (cloud.waitForRequests ("GET", "/", 1));

    processor->toggleMode (2);
    processor->toggleMode (1);
    ASSERT_TRUE (ProcessorTestAccess::waitForQueuedLocalModeChanges (*processor, 10000));
    drainSyncPool();

    EXPECT_EQ (mode(), 1);
    EXPECT_EQ (ProcessorTestAccess::localPort (*processor), 0);
    EXPECT_FALSE (isListening (9000));
}
