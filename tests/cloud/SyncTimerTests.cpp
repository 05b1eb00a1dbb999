/*
 * Drives the processor's timer against the fake service and checks which requests each tick causes
 * through the sync pool. SyncTimerTest adds a test play head and a block runner to CloudTest, so
 * the host's transport state reaches the processor before a tick. As the sequence test shows, a
 * tick checks the connection at "/" and the user at /api/v1/me, and in mode 1 also fetches the
 * project list and checks the user again. Ticks queue nothing while the host plays or records.
 * drainSyncPool waits for queued jobs, and cloud.requests reads what arrived.
 */
#include "tests/support/CloudFixture.h"
#include "tests/support/ProcessorTestAccess.h"

using namespace testing_support;
using fake_cloud::Reply;

namespace
{
    class SyncTimerTest : public CloudTest
    {
    protected:
        // Clears the buffer and processes one block so the processor reads the play head's
        // transport state before the next tick.
        void runBlock()
        {
            buffer.clear();
            processor->processBlock (buffer, midi);
        }

        // Counts the recorded requests for one method and path since the last clearRequests.
        size_t count (const std::string& method, const std::string& path) const
        {
            return cloud.requests (method, path).size();
        }

        TestPlayHead playHead;
        juce::AudioBuffer<float> buffer { 2, 64 };
        juce::MidiBuffer midi;
    };
}

TEST_F (SyncTimerTest, TicksWhileTheHostPlaysOrRecordsQueueNothing)
{
    logIn();
    processor->setStateProperty ("mode", 1);
    processor->setPlayHead (&playHead);
    // Drops what logIn sent so only the ticks' requests are counted.
    cloud.clearRequests();

    playHead.playing = true;
    runBlock();
    // One tick during playback, then one during recording; neither may queue a job.
    processor->timerCallback();

    playHead.playing = false;
    playHead.recording = true;
    runBlock();
    processor->timerCallback();

    drainSyncPool();
    EXPECT_EQ (cloud.requests().size(), 1u);   // the drain's own check

    // The first tick after the transport stops queues the usual jobs, in order.
    playHead.recording = false;
    runBlock();
    cloud.clearRequests();
    processor->timerCallback();
    drainSyncPool();

    const auto seen = cloud.requests();
    ASSERT_EQ (seen.size(), 4u);
    EXPECT_EQ (seen[0].target, "/");
    EXPECT_EQ (seen[1].target, "/api/v1/me");
    EXPECT_EQ (seen[2].target, "/api/v1/projects");
    EXPECT_EQ (seen[3].target, "/api/v1/me");

    // Detaches the test play head so the processor holds no pointer to it when the fixture is torn
    // down.
    processor->setPlayHead (nullptr);
}

TEST_F (SyncTimerTest, ModeDecidesWhetherATickSyncsProjects)
{
    logIn();

    // Mode 2 checks the connection but fetches no projects; mode 1 adds the project fetch.
    processor->setStateProperty ("mode", 2);
    processor->timerCallback();
    drainSyncPool();
    EXPECT_EQ (count ("GET", "/"), 1u);
    EXPECT_EQ (count ("GET", "/api/v1/projects"), 0u);

    processor->setStateProperty ("mode", 1);
    processor->timerCallback();
    drainSyncPool();
    EXPECT_EQ (count ("GET", "/"), 2u);
    EXPECT_EQ (count ("GET", "/api/v1/projects"), 1u);

    // "mode" absent counts as local mode.
    ProcessorTestAccess::removeStateProperty (*processor, "mode");
    processor->timerCallback();
    drainSyncPool();
    // Still one, so the tick without "mode" fetched no projects.
    EXPECT_EQ (count ("GET", "/api/v1/projects"), 1u);
}

TEST_F (SyncTimerTest, WithoutATokenTheUserCheckRequestsNothing)
{
    // With no logIn there is no token, and each of the two ticks checks the connection.
    processor->timerCallback();
    processor->timerCallback();
    ASSERT_TRUE (cloud.waitForRequests ("GET", "/", 2));

    // The first tick's user check ran before the second tick's connection check.
    EXPECT_EQ (cloud.requests().size(), 2u);
    // None of the requests carried an Authorization header.
    for (const auto& request : cloud.requests())
        EXPECT_FALSE (request.hasHeader ("Authorization"));
}

TEST_F (SyncTimerTest, ConnectionCheckTable)
{
    struct Case
    {
        const char* name;
        std::optional<Reply> reply;
        bool internet;
    };

    // Only the 200 leaves internet true; an error status, a hang-up or a stopped service leaves it
    // false.
    const Case cases[] = {
        { "200", Reply::bytes (200, "<html>", "text/html"), true },
        { "503", Reply::bytes (503, "busy", "text/plain"), false },
        { "404", Reply::bytes (404, "", "text/plain"), false },
        { "connection closed", Reply::hangUp(), false },
        { "no service", std::nullopt, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starts internet at the opposite value so each case must change it.
        setStatusMember (*processor, "internet", ! c.internet);

        if (c.reply.has_value())
            cloud.answer ("GET", "/", *c.reply);
        else
            cloud.stop();

        TriggerRecorder recorder (*processor);
        processor->timerCallback();

        // Waits for the first signal after the tick before reading the status.
        ASSERT_TRUE (pumpUntil ([&] { return ! recorder.signals().empty(); }));
        EXPECT_EQ (statusOf (*processor)["internet"], c.internet);
    }
}

TEST_F (SyncTimerTest, TokenSavedByOneInstanceReachesAnotherWithinOneTick)
{
    // The two instances share saved settings: a token logged in on one appears as the other's
    // userToken, and the other's next tick logs it in.
    cloud.addUser (token, account);
    KelvoryAudioProcessor other;

    processor->loginWithToken (token);
    ASSERT_TRUE (pumpUntil ([&] { return other.getSetting ("userToken") == juce::String (token); }));

    other.timerCallback();
    ASSERT_TRUE (pumpUntil ([&] { return statusOf (other)["logged"] == true; }));
    EXPECT_EQ (statusOf (other)["userId"], "user-1");
}

TEST_F (SyncTimerTest, AHostWithoutPlayHeadCountsAsNotPlaying)
{
    // With no play head set, the host counts as not playing.
    EXPECT_FALSE (processor->isHostPlaying());

    processor->setPlayHead (&playHead);
    playHead.playing = true;
    runBlock();
    EXPECT_TRUE (processor->isHostPlaying());

    // Removing the play head after it reported playing returns to not playing once a block runs.
    processor->setPlayHead (nullptr);
    runBlock();
    EXPECT_FALSE (processor->isHostPlaying());
}

TEST_F (SyncTimerTest, DestroyingWhileTheConnectionCheckHangsReturnsWithinThePoolWait)
{
    // The connection check never gets an answer, so its job is still running when the processor is
    // destroyed, and destruction must return within the pool's wait.
    cloud.answer ("GET", "/", Reply::hang());
    processor->timerCallback();
    ASSERT_TRUE (cloud.waitForRequests ("GET", "/", 1));

    destroyProcessorWhileBusy();
}
