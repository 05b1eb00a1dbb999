/*
 * Tests BonjourService and local mode against a dns_sd library whose release of a reference takes
 * 1.5 s. That library's counters and last registered names are reached through dlopen of the copy
 * already loaded in the process. The tests check several things. A registration's destruction
 * waits for the release and leaves no thread behind. A held registration's thread stays asleep
 * whether the daemon is quiet or gone. Title changes and a mode switch return at once, and queued
 * title changes announce only the last title.
 */
#include "cloud/ServiceAddresses.h"
#include "local/BonjourService.h"
#include "tests/local/LanTestSupport.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/ProcessorTestAccess.h"
#include "tests/support/ServiceOriginForTests.h"

#include <dlfcn.h>

using namespace testing_support;
using namespace lan_testing;

// This binary runs with the dns_sd client library replaced by one whose daemon takes 1.5 s to let
// a registration go (tests/local/SlowDnsSdLibrary.c, through tests/local/without-dnssd.sh).
namespace
{
    int readCounter (const char* name)
    {
        // RTLD_NOLOAD only finds a library already loaded, so this reads the same copy the plugin
        // uses; -1 means the library or the symbol is absent. dlclose afterwards only drops the
        // extra reference.
        auto* handle = dlopen ("libdns_sd.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);

        if (handle == nullptr)
            return -1;

        auto* counter = reinterpret_cast<int (*)()> (dlsym (handle, name));
        const auto value = counter != nullptr ? counter() : -1;
        dlclose (handle);
        return value;
    }

    juce::String registeredName (int index)
    {
        auto* handle = dlopen ("libdns_sd.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);

        if (handle == nullptr)
            return {};

        auto* name = reinterpret_cast<const char* (*) (int)> (dlsym (handle, "slowDnsSdRegisteredName"));
        // The name is copied into a juce::String before dlclose drops this handle.
        const auto value = name != nullptr ? juce::String::fromUTF8 (name (index)) : juce::String();
        dlclose (handle);
        return value;
    }

    /** Context switches of the registration's thread so far, or -1 when there is none. */
    long long wakeUpsOfTheRegistrationThread()
    {
        // Each thread of the process has a directory under /proc/self/task, and its comm file
        // holds the thread's name.
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            if (task.getChildFile ("comm").loadFileAsString().trim() != "pondo_Bonjour")
                continue;

            long long switches = 0;

            // Adds up the voluntary and nonvoluntary context-switch lines; for example, 5 and 2
            // give 7.
            for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
                if (line.contains ("ctxt_switches:"))
                    switches += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

            return switches;
        }

        return -1;
    }
}

TEST (SlowDnsSd, ARegistrationEndsOnlyOnceTheDaemonHasLetItGo)
{
    const auto threadsBefore = countThreads();
    std::atomic<int> replies { 0 };

    {
        pondo::BonjourService service ("_kelvory._udp", "12345-Track", "local");
        // The port is passed in network byte order, so it is byte-swapped on little-endian hosts.
        ASSERT_TRUE (service.registerService ([&] (auto&, const juce::Result&) { ++replies; },
                                              juce::ByteOrder::swapIfLittleEndian ((uint16_t) 9000))
                         .wasOk());
        // The fake library answers each registration once, as soon as its reply is processed.
        ASSERT_TRUE (pumpUntil ([&] { return replies == 1; }));
    }

    // Read right after the block: the service's destruction must already have waited out the 1.5 s
    // release.
    EXPECT_EQ (readCounter ("slowDnsSdReleasedReferences"), 1);
    EXPECT_TRUE (threadCountReturnsTo (threadsBefore)) << countThreads() << " threads, " << threadsBefore << " before";
}

TEST (SlowDnsSd, AHeldRegistrationSleepsWhileTheDaemonIsQuietOrGone)
{
    pondo::BonjourService service ("_kelvory._udp", "12345-Track", "local");
    std::atomic<int> replies { 0 };
    ASSERT_TRUE (service.registerService ([&] (auto&, const juce::Result&) { ++replies; },
                                          juce::ByteOrder::swapIfLittleEndian ((uint16_t) 9000))
                     .wasOk());
    ASSERT_TRUE (pumpUntil ([&] { return replies == 1; }));

    // At most 2 context switches are allowed in 2 s, so a thread that keeps waking to poll would
    // fail.
    const auto expectNoWakeUpsFor2Seconds = [] (const char* state)
    {
        const auto before = wakeUpsOfTheRegistrationThread();
        ASSERT_GE (before, 0) << state;
        juce::Thread::sleep (2000);
        EXPECT_LE (wakeUpsOfTheRegistrationThread() - before, 2) << state;
    };

    expectNoWakeUpsFor2Seconds ("daemon quiet");

    auto* library = dlopen ("libdns_sd.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE (library, nullptr);
    auto* hangUp = reinterpret_cast<void (*)()> (dlsym (library, "slowDnsSdDaemonHangsUp"));
    ASSERT_NE (hangUp, nullptr);
    // The daemon's end of the socket closes; the 200 ms pause lets the registration thread see
    // that before the next measurement.
    hangUp();
    juce::Thread::sleep (200);
    dlclose (library);

    expectNoWakeUpsFor2Seconds ("daemon gone");
}

TEST (SlowDnsSd, LocalModeEndsCleanlyWhileTheDaemonIsSlow)
{
    ScopedTemporaryHome home;
    // The counters cover the whole process across tests, so this test compares against a value
    // read first.
    const auto releasedBefore = readCounter ("slowDnsSdReleasedReferences");

    {
        KelvoryAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        ASSERT_TRUE (pumpUntil ([&] { return ProcessorTestAccess::localPort (processor) != 0; }));
        // Waits until the registration's reply has been processed, so destruction releases a
        // registration that is fully made.
        ASSERT_TRUE (pumpUntil ([&] { return readCounter ("slowDnsSdProcessedResults") > 0; }));
    }

    // Destroying the processor released exactly one reference.
    EXPECT_EQ (readCounter ("slowDnsSdReleasedReferences"), releasedBefore + 1);
}

TEST (SlowDnsSd, TitleChangesAndAModeSwitchReturnBeforeTheDaemonLetsGo)
{
    ScopedTemporaryHome home;

    // The mode switch's timer tick finds the service refusing at once.
    overrideServiceOriginForTesting ("http://127.0.0.1:1", "ws://127.0.0.1:1");
    // Restores the default service origin when the test ends, including when an ASSERT returns
    // early.
    struct OriginBack { ~OriginBack() { overrideServiceOriginForTesting ({}, {}); } } originBack;

    // The counters run over the whole process: they are read as differences.
    const auto registeredBefore = readCounter ("slowDnsSdRegistrations");
    KelvoryAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (pumpUntil ([&] { return ProcessorTestAccess::localPort (processor) != 0; }));
    const auto port = ProcessorTestAccess::localPort (processor);
    // Registered names are the processor's uniqueId, a dash, then the title.
    const auto prefix = juce::String (processor.uniqueId.load()) + "-";
    ASSERT_TRUE (pumpUntil ([&] { return readCounter ("slowDnsSdRegistrations") == registeredBefore + 1; }));
    const auto registered = registeredBefore + 1;
    const auto released = readCounter ("slowDnsSdReleasedReferences");

    processor.updateLocalTrackTitle ("Vocals");
    // The release count is unchanged right after the call, so the call returned without waiting
    // the 1.5 s.
    EXPECT_EQ (readCounter ("slowDnsSdReleasedReferences"), released) << "the title change waited for the daemon";

    // The new name is announced while the daemon is still letting the old one go.
    ASSERT_TRUE (pumpUntil ([&] { return readCounter ("slowDnsSdRegistrations") == registered + 1; }));
    EXPECT_EQ (readCounter ("slowDnsSdReleasedReferences"), released);
    // Names are stored from index 0, so index registered holds the registration made after the
    // first; for example, with registeredBefore 0, "Vocals" is at index 1.
    EXPECT_EQ (registeredName (registered), prefix + "Vocals");

    // Two more changes while local mode's thread still waits for the daemon: the last title is
    // announced, once, and the daemon is left with that registration alone.
    processor.updateLocalTrackTitle ("Bass");
    processor.updateLocalTrackTitle ("Lead Vocals");
    ASSERT_TRUE (ProcessorTestAccess::waitForQueuedLocalModeChanges (processor, 10000));
    // "Bass" is never registered: there is one more registration, and two releases in all, of the
    // first name and of "Vocals".
    EXPECT_EQ (readCounter ("slowDnsSdRegistrations"), registered + 2);
    EXPECT_EQ (registeredName (registered + 1), prefix + "Lead Vocals");
    EXPECT_EQ (readCounter ("slowDnsSdReleasedReferences"), released + 2);
    // Renaming keeps the same listening port.
    EXPECT_EQ (ProcessorTestAccess::localPort (processor), port);

    processor.toggleMode (1);
    // toggleMode returns before the release, and the mode property already reads 1.
    EXPECT_EQ (readCounter ("slowDnsSdReleasedReferences"), released + 2) << "the mode switch waited for the daemon";
    EXPECT_EQ ((int) processor.getStateProperty ("mode"), 1);

    ASSERT_TRUE (ProcessorTestAccess::waitForQueuedLocalModeChanges (processor, 10000));
    // The third release comes once the queued change is done; after it the port is 0 and nothing
    // listens on the old one.
    EXPECT_EQ (readCounter ("slowDnsSdReleasedReferences"), released + 3);
    EXPECT_EQ (ProcessorTestAccess::localPort (processor), 0);
    EXPECT_FALSE (isListening (port));
}
