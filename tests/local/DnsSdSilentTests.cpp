#include "local/BonjourService.h"
#include "tests/local/LanTestSupport.h"

#include <gtest/gtest.h>
#include <fstream>
#include <optional>

using namespace lan_testing;

// This binary runs with the dns_sd client library replaced (tests/local/without-dnssd.sh) by one
// whose registrations succeed and whose daemon never writes (SilentDnsSdLibrary.c).
namespace
{
    /** The context switches so far of this process's thread of the given name. */
    std::optional<long> switchesOfThread (const juce::String& threadName)
    {
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            if (task.getChildFile ("comm").loadFileAsString().trim() != threadName)
                continue;

            long switches = 0;

            for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
                if (line.startsWith ("voluntary_ctxt_switches") || line.startsWith ("nonvoluntary_ctxt_switches"))
                    switches += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

            return switches;
        }

        return std::nullopt;
    }
}

TEST (DnsSdSilent, AHeldRegistrationSleepsUntilTheDaemonWritesAndStopsAtOnce)
{
    const auto threadsBefore = countThreads();
    auto service = std::make_unique<pondo::BonjourService> ("_kelvory._udp", "12345-Track", "local");
    ASSERT_TRUE (service->registerService ({}, juce::ByteOrder::swapIfLittleEndian ((uint16_t) 9000)).wasOk());

    juce::Thread::sleep (200);
    const auto before = switchesOfThread ("pondo_Bonjour");
    ASSERT_TRUE (before.has_value());
    juce::Thread::sleep (2000);

    // An idle plug-in is a quiet guest: the thread wakes for the daemon's replies, not on a clock.
    EXPECT_LE (*switchesOfThread ("pondo_Bonjour") - *before, 2);

    // Withdrawing the registration ends the thread on request, well before it would be killed.
    const auto start = juce::Time::getMillisecondCounter();
    service.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 900u);
    EXPECT_EQ (countThreads(), threadsBefore);
}
