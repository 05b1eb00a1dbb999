/*
 * Tests for a processor's change signals, toast queue and state clearing, each built on the
 * ProcessorTest fixture that supplies `processor` and the message-pumping helpers. A
 * TriggerRecorder attached to the processor captures every signalled value. Worker threads drive
 * the processor, and the message loop is then pumped so that posted signals arrive. The clearing
 * tests check which state properties and cache maps are emptied. The last two tests check locking:
 * clearing under the state-then-callback lock order from another thread must not deadlock, and a
 * thread taking the callback lock must not wait while slow pictures are freed.
 */
#include "tests/support/CallbackLockProbe.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/SessionBlobs.h"

#include <thread>

using namespace testing_support;

using ChangeSignal = ProcessorTest;

TEST_F (ChangeSignal, EveryCallPassesThroughNullSoRepeatsAreNotified)
{
    // The recorder is attached before any trigger so that it sees every value, including the
    // nulls.
    TriggerRecorder recorder (*processor);

    processor->triggerChange ("toasts");
    processor->triggerChange ("toasts");
    processor->triggerChange();
    processor->triggerChange();

    // Four calls record eight values because each call signals null first and then its own value,
    // so the second identical "toasts" still reads as a change.
    ASSERT_EQ (recorder.values.size(), 8u);

    for (size_t i = 0; i < 8; i += 2)
        EXPECT_EQ (recorder.values[i].toString(), "null");

    EXPECT_EQ (recorder.values[1].toString(), "toasts");
    EXPECT_EQ (recorder.values[3].toString(), "toasts");
    // A call with no name signals an int64 rather than a name, and the two unnamed calls carry
    // different numbers, so listeners can tell them apart.
    EXPECT_TRUE (recorder.values[5].isInt64());
    EXPECT_TRUE (recorder.values[7].isInt64());
    EXPECT_NE ((juce::int64) recorder.values[5], (juce::int64) recorder.values[7]);
}

TEST_F (ChangeSignal, SignalsFromOtherThreadsArriveOnTheMessageThreadInOrder)
{
    TriggerRecorder recorder (*processor);

    std::thread worker ([this]
    {
        for (auto* name : { "pictures", "projects", "picturesHD", "toasts" })
            processor->triggerChange (name);
    });
    worker.join();

    // Right after the join nothing has been recorded: calls made off the message thread are
    // posted, not delivered in place, so they land only when the loop is pumped.
    EXPECT_TRUE (recorder.values.empty());
    // pumpUntil gives up and returns false if four signals never arrive, which fails the test
    // instead of hanging it.
    ASSERT_TRUE (pumpUntil ([&] { return recorder.signals().size() == 4; }));
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "pictures", "projects", "picturesHD", "toasts" }));

    for (auto onMessageThread : recorder.onMessageThread)
        EXPECT_TRUE (onMessageThread);
}

TEST_F (ChangeSignal, PostedSignalsDoNothingOnceTheProcessorIsGone)
{
    std::thread worker ([this]
    {
        for (int i = 0; i < 50; ++i)
        {
            processor->triggerChange();
            processor->triggerChange ("pictures");
        }
    });
    worker.join();

    // The worker left 100 calls posted, and none has been pumped, so every one of them is still
    // pending when the processor is destroyed.
    processor.reset();
    pumpMessages (100);   // under the sanitizers, a posted call reaching the deleted processor fails here
    SUCCEED();
}

using Toasts = ProcessorTest;

TEST_F (Toasts, QueuedInOrderAndTakenAllAtOnce)
{
    for (int i = 0; i < 3; ++i)
        processor->addToast ({ { "type", "success" }, { "message", "toast " + std::to_string (i) } });

    const auto taken = processor->takeToasts();
    ASSERT_EQ (taken.size(), 3u);
    EXPECT_EQ (taken[0]["message"], "toast 0");
    EXPECT_EQ (taken[2]["message"], "toast 2");
    // takeToasts empties the queue, so a second take straight after returns nothing.
    EXPECT_TRUE (processor->takeToasts().empty());
}

TEST_F (Toasts, QueueKeepsTheNewestHundred)
{
    for (int i = 0; i < 150; ++i)
        processor->addToast ({ { "type", "error" }, { "message", std::to_string (i) } });

    const auto taken = processor->takeToasts();
    // 150 toasts are added against a cap of 100, so the oldest 50 ("0" to "49") are dropped and
    // the first kept is "50".
    ASSERT_EQ (taken.size(), 100u);
    EXPECT_EQ (taken.front()["message"], "50");
    EXPECT_EQ (taken.back()["message"], "149");
}

TEST_F (Toasts, ConcurrentProducersLoseNothing)
{
    std::vector<std::thread> producers;

    for (int t = 0; t < 4; ++t)
        producers.emplace_back ([this, t]
        {
            for (int i = 0; i < 20; ++i)
                processor->addToast ({ { "type", "success" }, { "message", std::to_string (t * 100 + i) } });
        });

    for (auto& p : producers)
        p.join();

    // 4 producers times 20 toasts makes 80, below the cap of 100, so any shortfall can only be a
    // toast lost between threads.
    EXPECT_EQ (processor->takeToasts().size(), 80u);
}

using Clearing = ProcessorTest;

TEST_F (Clearing, ClearSelectionAddsAllSevenPropertiesEmpty)
{
    processor->setStateProperty ("selectedProjectId", "p1");
    // clearSelection writes all seven properties as empty strings instead of removing them, so
    // hasProperty stays true afterwards.
    processor->clearSelection();

    for (auto* name : { "selectedUserAccountId", "selectedProjectId", "selectedProjectTitle", "selectedVersionId",
                        "selectedVersionTitle", "selectedTrackId", "selectedTrackTitle" })
    {
        EXPECT_TRUE (processor->getState().hasProperty (name)) << name;
        EXPECT_EQ (processor->getStateProperty (name).toString(), "") << name;
    }
}

TEST_F (Clearing, ClearSelectionOnACopyLeavesTheLiveTreeAlone)
{
    processor->setStateProperty ("selectedTrackId", "t1");
    auto copy = processor->copyState();
    processor->clearSelection (copy);

    EXPECT_EQ (copy.getProperty ("selectedTrackId").toString(), "");
    EXPECT_EQ (processor->getStateProperty ("selectedTrackId").toString(), "t1");
    // selectedVersionId was never set on the live tree, so its absence shows that clearing the
    // copy added nothing to the live tree.
    EXPECT_FALSE (processor->getState().hasProperty ("selectedVersionId"));
}

TEST_F (Clearing, ClearPicturesEmptiesEveryMapAndSignalsEvenWhenEmpty)
{
    TriggerRecorder recorder (*processor);
    processor->setStateProperty ("pictures", "old");
    processor->setStateProperty ("metadata", "old");
    processor->setStateProperty ("positions", "kept");

    processor->cachedImages["a"] = juce::Image (juce::Image::RGB, 2, 2, true);
    processor->cachedImagesHD["a"] = juce::Image (juce::Image::RGB, 2, 2, true);
    processor->cachedPictures["a"] = "data:image/jpeg;base64,AA==";
    processor->cachedPicturesHD["a"] = "data:image/jpeg;base64,AA==";
    processor->localPictures["a"] = LocalPicture { "2026-01-01T00:00:00Z", "picture", std::nullopt, 0 };

    // The second call runs on maps that are already empty, and it still signals: the recorder
    // shows a generic change followed by "pictures" for each call.
    processor->clearPictures();
    processor->clearPictures();

    EXPECT_TRUE (processor->cachedImages.empty());
    EXPECT_TRUE (processor->cachedImagesHD.empty());
    EXPECT_TRUE (processor->cachedPictures.empty());
    EXPECT_TRUE (processor->cachedPicturesHD.empty());
    EXPECT_TRUE (processor->localPictures.empty());
    EXPECT_EQ (processor->getStateProperty ("imageIndex"), juce::var (0));
    // pictures and metadata are removed outright, while positions survives the clear.
    EXPECT_FALSE (processor->getState().hasProperty ("pictures"));
    EXPECT_FALSE (processor->getState().hasProperty ("metadata"));
    EXPECT_TRUE (processor->getState().hasProperty ("positions"));
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>", "pictures", "<generic>", "pictures" }));
}

TEST_F (Clearing, ClearPicturesUnderTheCallbackLockFromAnotherThreadDoesNotDeadlock)
{
    // A host thread that already holds the state lock and then the callback lock (the order every
    // such writer uses) clears the pictures while the message thread signals changes.
    const Watchdog watchdog (std::chrono::seconds (60), "clearing the pictures beside change signals");
    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        for (int i = 0; i < 200; ++i)
        {
            // The state lock is taken before the callback lock, the same order as the other
            // writers use.
            const juce::ScopedLock state (processor->getStateLock());
            const juce::ScopedLock callback (processor->getCallbackLock());
            processor->clearPictures();
        }
        done = true;
    });

    // Until the host finishes, the message thread alternates between signalling and pumping, so
    // posted signals run while the host holds both locks. A deadlock would leave this loop
    // spinning.
    while (! done)
    {
        processor->triggerChange();
        pumpMessages (1);
    }

    host.join();
    pumpMessages (50);
}

TEST_F (Clearing, TheAudioThreadNeverWaitsWhileHeldPicturesAreFreed)
{
    // 48 pictures whose thumbnail and full-size picture each take 2 ms to free: about 200 ms in
    // all, far longer than the audio thread may wait. Entries are moved out under the callback
    // lock and freed after it. The bound leaves room for a lock holder that a busy machine
    // (or the sanitizers) keeps off the processor for a while.
    constexpr int pictures = 48;
    // Track t of version v in project p holds only a text item "other", so none of the cached
    // picture ids is referenced once setProjects applies this tree.
    const nlohmann::json trackWithoutThesePictures { { "projects", { { "p", { { "versions", { { "v", { { "tracks",
        { { "t", { { "items", { { "other", { { "id", "other" }, { "type", "text" } } } } } } } } } } } } } } } } } };

    // Writes the mode and the selection straight into the tree under the state lock, without the
    // processor's own setters.
    const auto selectTrack = [this] (const char* trackId)
    {
        const juce::ScopedLock sl (processor->getStateLock());
        processor->getState().setProperty ("mode", 1, nullptr);
        processor->getState().setProperty ("selectedProjectId", "p", nullptr);
        processor->getState().setProperty ("selectedVersionId", "v", nullptr);
        processor->getState().setProperty ("selectedTrackId", trackId, nullptr);
    };

    const struct
    {
        const char* name;
        std::function<void()> prepare, clear;
        // freedAtLeast is 96 (both images of all 48 ids) for the first three cases, but only 48
        // for a restore, whose case afterwards clears the HD maps by hand.
        int freedAtLeast;
    } cases[] = {
        { "switch to local mode", [&]
          {
              selectTrack ("t");
              const juce::ScopedLock sl (processor->getCallbackLock());
              processor->status["status"]["logged"] = true;
          },
          [&] { processor->toggleMode (2); }, 2 * pictures },
        { "another cloud track", [&] { selectTrack ("t"); }, [&] { processor->setSelectedTrackId ("t2"); }, 2 * pictures },
        { "a sync that leaves the pictures out of the track", [&] { selectTrack ("t"); },
          [&] { processor->setProjects (trackWithoutThesePictures); }, 2 * pictures },
        { "a restore", [] {},
          [&, blob = session_blobs::save (*processor)] { session_blobs::restore (*processor, blob); }, pictures },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::atomic<int> freed { 0 };
        c.prepare();

        {
            const juce::ScopedLock sl (processor->getCallbackLock());

            for (int i = 0; i < pictures; ++i)
            {
                const auto id = "picture-" + juce::String (i);
                // Each image takes 2 ms to free and bumps `freed` when freed: 48 ids × 2 images ×
                // 2 ms is about 192 ms.
                processor->cachedImages[id] = slowToFreeImage (2, freed);
                processor->cachedImagesHD[id] = slowToFreeImage (2, freed);
                processor->cachedPictures[id] = "data:image/jpeg;base64,AA==";
                processor->cachedPicturesHD[id] = "data:image/jpeg;base64,AA==";
            }
        }

        // The probe keeps taking the callback lock, as the audio thread would, and stop() reports
        // its longest wait, compared below against 30.
        CallbackLockProbe audio (*processor);
        // Gives the probe a moment to start before the clear begins.
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        c.clear();
        const auto longestWait = audio.stop();

        EXPECT_GE (freed.load(), c.freedAtLeast);
        EXPECT_LT (longestWait, 30.0);

        const juce::ScopedLock sl (processor->getCallbackLock());
        // In every case the thumbnail for picture-0 is gone. The HD maps are emptied here so that
        // the next case starts from empty maps.
        EXPECT_EQ (processor->cachedImages.count ("picture-0"), 0u);
        processor->cachedImagesHD.clear();
        processor->cachedPicturesHD.clear();
    }
}
