/*
 * Checks the audio processor's fixed identity answers, its one-time id and signals on the first
 * prepare, how it takes the host's track name, which bus layouts it accepts, what its audio
 * callback does to buffers, and that destroying it leaves no thread running; a last test checks
 * how a thread pool ends. A replacement global operator new counts heap allocations on the current
 * thread only while the thread-local countAllocations flag is set, so a test can prove a stretch
 * of audio processing allocates nothing. Tests that need a fresh instance per case or per round
 * build their own. Tests that read the recorded signals pump messages first.
 */
#include "core/PoolThreads.h"
#include "tests/support/ProcessorFixture.h"

#include <new>
#include <thread>

using namespace testing_support;

namespace
{
    // Thread-local, so allocations by other threads running at the same time never change the
    // count; only the thread that sets the flag is measured.
    thread_local bool countAllocations = false;
    // Set to 0 by the test just before measuring and read only after the flag is cleared again.
    thread_local int allocationCount = 0;
}

// Replaces the global allocator for the whole test binary. It counts while the flag is on, then
// takes memory from malloc, asking for 1 byte when size is 0 so that a zero-size new still returns
// a distinct non-null pointer.
void* operator new (std::size_t size)
{
    if (countAllocations)
        ++allocationCount;

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    // Throwing bad_alloc on a null malloc keeps the standard rule that this form of operator new
    // never returns null.
    throw std::bad_alloc();
}

// Both deletes pair with the malloc above, so memory from the replaced new always goes back to
// free; the sized form ignores its size.
void operator delete (void* p) noexcept                 { std::free (p); }
void operator delete (void* p, std::size_t) noexcept    { std::free (p); }

namespace
{
    // Builds a layout with exactly one input bus and one output bus, which is the shape of every
    // row in the bus table below.
    juce::AudioProcessor::BusesLayout makeLayout (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    }
}

using ProcessorLifecycle = ProcessorTest;

// A fresh instance starts in mode 2, stored as an int, and has no id until it is prepared. It
// reports eleven status entries, with internet on and not logged in, and sends JSON with an
// Authorization header that is present but empty.
TEST_F (ProcessorLifecycle, ConstructedStateHoldsModeTwoAndInitialStatus)
{
    EXPECT_TRUE (processor->getStateProperty ("mode").isInt());
    EXPECT_EQ ((int) processor->getStateProperty ("mode"), 2);
    EXPECT_FALSE (processor->getState().hasProperty ("uniqueId"));
    EXPECT_EQ (processor->uniqueId.load(), 0);

    // Indexes the nested "status" object. The count of eleven covers every entry, so adding or
    // removing a status field means changing it here.
    const auto& status = processor->status["status"];
    EXPECT_EQ (status["internet"], true);
    EXPECT_EQ (status["logged"], false);
    EXPECT_TRUE (status["lastSync"].is_null());
    EXPECT_EQ (status["localLanConnected"], false);
    EXPECT_EQ (status.size(), 11u);

    EXPECT_EQ (processor->apiRequest.headers["Content-Type"], "application/json");
    EXPECT_TRUE (processor->apiRequest.headers.containsKey ("Authorization"));
    EXPECT_EQ (processor->apiRequest.headers["Authorization"], "");
}

// These are the fixed answers the host asks for: no MIDI, no tail, one unnamed program, an editor,
// named input and output buses, and no automatable parameters.
TEST_F (ProcessorLifecycle, IdentityConstants)
{
    EXPECT_EQ (processor->getName(), "Kelvory");
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "");
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getParameters().size(), 0);
}

// The id is drawn on the first prepare only. A second prepare with another rate and block size
// must neither draw it again nor raise the signals again, so the recorder sees each of the three
// signals once.
TEST_F (ProcessorLifecycle, PrepareTwiceKeepsTheFirstIdAndSignalsOnce)
{
    TriggerRecorder recorder (*processor);

    processor->prepareToPlay (44100.0, 256);
    const auto id = processor->uniqueId.load();
    processor->prepareToPlay (96000.0, 1024);
    pumpMessages (50);

    // Ids fall in 10000 to 49999, which leaves 0 free to mean that none has been assigned yet.
    EXPECT_GE (id, 10000);
    EXPECT_LE (id, 49999);
    EXPECT_EQ (processor->uniqueId.load(), id);
    // The state tree holds the same id as the atomic, stored as an int.
    EXPECT_EQ ((int) processor->getStateProperty ("uniqueId"), id);
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>", "toasts", "pictures" }));
}

// In each of twenty rounds, two threads race through their first prepare. The result must be one
// id in range, written once to the tree, and one set of signals.
TEST_F (ProcessorLifecycle, ConcurrentFirstPreparesAgreeOnOneId)
{
    for (int round = 0; round < 20; ++round)
    {
        auto p = std::make_unique<KelvoryAudioProcessor>();
        TriggerRecorder recorder (*p);
        std::atomic<bool> go { false };

        // Both threads spin on go so their calls start as close together as possible. Without this
        // the first could finish before the second started, and no race would take place.
        auto prepare = [&] { while (! go) {} p->prepareToPlay (48000.0, 512); };
        std::thread a (prepare), b (prepare);
        go = true;
        a.join();
        b.join();
        pumpMessages (20);

        const auto id = p->uniqueId.load();
        ASSERT_GE (id, 10000);
        ASSERT_LE (id, 49999);
        EXPECT_EQ ((int) p->getStateProperty ("uniqueId"), id);
        EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>", "toasts", "pictures" }));
    }
}

// The host's track name becomes localTrackTitle only when the stored title is absent or empty. A
// non-empty title stays even when the host sends another name or none, while trackProperties
// always records what the host sent.
TEST_F (ProcessorLifecycle, TrackPropertiesSetTheTitleOnlyWhenItIsEmpty)
{
    struct Case { const char* existing; const char* hostName; const char* expected; };
    const Case cases[] = {
        { nullptr, "",        "Track" },
        { nullptr, "Drums",   "Drums" },
        { "",      "Bass",    "Bass" },
        { "Track", "Vocals",  "Track" },
        { "Keys",  "",        "Keys" },
    };

    for (const auto& c : cases)
    {
        auto p = std::make_unique<KelvoryAudioProcessor>();

        // A null existing value means the property is never set, which is a different case from
        // setting it to an empty string.
        if (c.existing != nullptr)
            p->setStateProperty ("localTrackTitle", juce::String (c.existing));

        juce::AudioProcessor::TrackProperties properties;
        properties.name = c.hostName;
        p->updateTrackProperties (properties);

        EXPECT_EQ (p->getStateProperty ("localTrackTitle").toString(), c.expected)
            << "existing=" << (c.existing ? c.existing : "<none>") << " host=" << c.hostName;
        EXPECT_EQ (p->trackProperties.name, c.hostName);
    }
}

// Only matching mono or stereo on both sides is supported. Mismatched widths, surround sets,
// disabled buses and a layout with no output bus at all are refused.
TEST_F (ProcessorLifecycle, BusLayoutTable)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool supported; };
    const Case cases[] = {
        { Set::mono(),          Set::mono(),          true },
        { Set::stereo(),        Set::stereo(),        true },
        { Set::mono(),          Set::stereo(),        false },
        { Set::stereo(),        Set::mono(),          false },
        { Set::quadraphonic(),  Set::quadraphonic(),  false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(),      Set::stereo(),        false },
        { Set::stereo(),        Set::disabled(),      false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (processor->isBusesLayoutSupported (makeLayout (c.in, c.out)), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();

    // Built by hand because makeLayout always adds an output bus.
    juce::AudioProcessor::BusesLayout noOutput;
    noOutput.inputBuses.add (Set::stereo());
    EXPECT_FALSE (processor->isBusesLayoutSupported (noOutput));
}

// With four channels, the first two must come out bit for bit as they went in and channels 2 and 3
// must be silenced. The one MIDI event stays in the buffer.
TEST_F (ProcessorLifecycle, SurplusOutputChannelsAreZeroedAndInputsPassUnchanged)
{
    juce::AudioBuffer<float> buffer (4, 128);
    // The seed of 7 gives the same noise on every run. Values lie between -0.5 and 0.5, so a
    // channel that came out all zeros can only have been cleared.
    juce::Random random (7);

    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < 128; ++s)
            buffer.setSample (c, s, random.nextFloat() - 0.5f);

    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);

    processor->processBlock (buffer, midi);

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), original.getReadPointer (c), 128 * sizeof (float)), 0);

    for (int c = 2; c < 4; ++c)
        EXPECT_EQ (buffer.findMinMax (c, 0, 128), juce::Range<float> (0.0f, 0.0f));

    EXPECT_EQ (midi.getNumEvents(), 1);
}

// Runs 2000 blocks with the host playing on every third one. Each block must leave isHostPlaying
// matching the play head, the whole loop must make no heap allocation, and a play head that is
// recording but stopped also counts as playing.
TEST_F (ProcessorLifecycle, ProcessBlockAllocatesNothingAndRecordsThePlayState)
{
    TestPlayHead playHead;
    processor->setPlayHead (&playHead);
    processor->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Reserves MIDI space up front so that nothing inside the measured loop has a reason to grow
    // the buffer.
    midi.ensureSize (64);

    // Counting starts only after the buffers are built and prepare has run, so their allocations
    // are left out.
    countAllocations = true;
    allocationCount = 0;

    for (int i = 0; i < 2000; ++i)
    {
        // i % 3 == 0 plays on blocks 0, 3, 6 and so on, so the state changes from one block to the
        // next and a stale cached value would be caught.
        playHead.playing = (i % 3) == 0;
        processor->processBlock (buffer, midi);
        ASSERT_EQ (processor->isHostPlaying(), playHead.playing);
    }

    countAllocations = false;
    EXPECT_EQ (allocationCount, 0);

    // Recording while stopped must still read as playing.
    playHead.playing = false;
    playHead.recording = true;
    processor->processBlock (buffer, midi);
    EXPECT_TRUE (processor->isHostPlaying());
    // Detaching the play head before playHead goes out of scope keeps the processor from holding a
    // pointer to a destroyed object.
    processor->setPlayHead (nullptr);
}

// Twenty-five instances are built and destroyed in a row, and afterwards the process must be back
// to the thread count it had before the first one.
TEST_F (ProcessorLifecycle, ConstructAndDestroyBackToBackLeavesNoThreadBehind)
{
    // The fixture's own instance is released and messages are pumped first, so its threads are not
    // part of the baseline count.
    processor.reset();
    pumpMessages (50);
    const auto before = countThreads();

    for (int i = 0; i < 25; ++i)
    {
        auto p = std::make_unique<KelvoryAudioProcessor>();
        p.reset();
    }

    EXPECT_TRUE (threadCountReturnsTo (before)) << countThreads() << " threads, " << before << " before";
}

// A pool's own ending waits 5 s for a running job, then kills a thread still running after 500 ms.
TEST (PoolThreads, EndingWaitsForAJobThatIgnoresTheStopSignalAndKillsNoThread)
{
    // Two jobs run: one sleeps for 6 s without looking at the stop signal, and the other finishes
    // at once. The sleeping job must have run to its end by the time endPoolThreads returns.
    const auto threadsBefore = countThreads();
    std::atomic<bool> jobFinished { false };

    {
        juce::ThreadPool pool (2);
        pool.addJob ([&jobFinished]
        {
            // 6000 ms is longer than the 5 s the pool's own ending would wait, so jobFinished can
            // only be true if the ending waited for the job to finish.
            juce::Thread::sleep (6000);
            jobFinished = true;
        });
        pool.addJob ([] {});

        // One job left means the empty job has finished and only the sleeping one is still running
        // on a thread.
        ASSERT_TRUE (pumpUntil ([&] { return pool.getNumJobs() == 1; }));
        // The 100 ms timeout runs out while the sleeping job ignores the stop request, so the job
        // is still running when endPoolThreads is called.
        pool.removeAllJobs (true, 100);
        endPoolThreads (pool);
        EXPECT_TRUE (jobFinished);
    }

    // The pool is destroyed at the closing brace above, so this count is taken after both the
    // explicit ending and the destructor.
    EXPECT_TRUE (threadCountReturnsTo (threadsBefore)) << countThreads() << " threads, " << threadsBefore << " before";
}
