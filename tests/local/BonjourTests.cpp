/*
 * Checks how bonjourErrorText maps codes to messages. It then checks that, with no reachable
 * daemon, a registration fails at once without starting its thread, while a prepared processor's
 * local server still answers requests.
 */
#include "local/BonjourService.h"
#include "tests/local/LanTestSupport.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/ProcessorTestAccess.h"

using namespace testing_support;
using namespace lan_testing;

TEST (BonjourErrorText, EveryKnownCodeHasItsTextAndEveryOtherIsUnhandled)
{
    EXPECT_TRUE (pondo::bonjourErrorText (0).wasOk());

    // Every code from -65537 to -65568 except -65546, each paired with the text expected after the
    // "bonjour error: " prefix.
    const std::vector<std::pair<int, const char*>> known {
        { -65537, "Unknown" }, { -65538, "No such name" }, { -65539, "No memory" }, { -65540, "Bad parameter" },
        { -65541, "Bad reference" }, { -65542, "Bad state" }, { -65543, "Bad flags" }, { -65544, "Unsupported" },
        { -65545, "Not initialized" }, { -65547, "Already registered" }, { -65548, "Name conflict" },
        { -65549, "Invalid" }, { -65550, "Firewall" }, { -65551, "Client library incompatible with daemon" },
        { -65552, "Bad interface index" }, { -65553, "Refused" }, { -65554, "No such record" },
        { -65555, "No auth" }, { -65556, "No such key" }, { -65557, "NAT Traversal" }, { -65558, "Double NAT" },
        { -65559, "Bad time" }, { -65560, "Bad signature" }, { -65561, "Bad key" }, { -65562, "Transient" },
        { -65563, "Background daemon not running" },
        { -65564, "NAT port mapping unsupported: NAT doesn't support PCP, NAT-PMP or UPnP" },
        { -65565, "NAT port mapping disabled: NAT supports PCP, NAT-PMP or UPnP, but it's disabled by the administrator" },
        { -65566, "No router currently configured (probably no network connectivity)" },
        { -65567, "Polling mode" }, { -65568, "Timeout" },
    };

    for (const auto& [code, text] : known)
    {
        const auto result = pondo::bonjourErrorText (code);
        EXPECT_TRUE (result.failed()) << code;
        EXPECT_EQ (result.getErrorMessage(), juce::String ("bonjour error: ") + text) << code;
    }

    // Values just outside the table, the gap at -65546, positive codes and the smallest int must
    // all fall back to "Unhandled".
    for (const auto code : { -65546, -65536, -65569, -1, 1, 65537, std::numeric_limits<int>::min() })
        EXPECT_EQ (pondo::bonjourErrorText (code).getErrorMessage(), "bonjour error: Unhandled") << code;
}

namespace
{
    int countThreadsNamed (const juce::String& name)
    {
        int count = 0;

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().trim() == name)
                ++count;

        return count;
    }
}

// This binary runs with a system bus address that leads nowhere, as on a machine without the daemon.
TEST (BonjourWithoutDaemon, RegistrationFailsWithoutAThreadAndTheServerStillServes)
{
    {
        pondo::BonjourService service ("_kelvory._udp", "12345-Track", "local");
        bool replied = false;
        // Passes port 9000 in network byte order, which swapIfLittleEndian produces on
        // little-endian hosts.
        const auto result = service.registerService ([&] (const pondo::BonjourService&, const juce::Result&) { replied = true; },
                                                     juce::ByteOrder::swapIfLittleEndian ((uint16_t) 9000));

        // The text the table above gives for -65537.
        EXPECT_EQ (result.getErrorMessage(), "bonjour error: Unknown");
        EXPECT_EQ (countThreadsNamed ("pondo_Bonjour"), 0);
        // A registration that fails on the spot must not call back.
        EXPECT_FALSE (replied);
    }

    ScopedTemporaryHome home;
    KelvoryAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    // A nonzero local port is taken as the sign that the processor's server is up.
    ASSERT_TRUE (pumpUntil ([&] { return ProcessorTestAccess::localPort (processor) != 0; }));

    // The whole reply is compared byte for byte: status line, one header and the two-byte body.
    EXPECT_EQ (post (ProcessorTestAccess::localPort (processor), "/picture", "{}"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");
    // Checked again once the processor is serving, so its start-up also left no such thread.
    EXPECT_EQ (countThreadsNamed ("pondo_Bonjour"), 0);
}
