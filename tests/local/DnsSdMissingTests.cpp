/*
 * Checks behaviour when the dns_sd client library cannot be used. It confirms that loading the
 * library really fails, and that a registration reports a missing daemon without leaving a thread
 * behind. It also checks that the processor's local server still answers by port, including after
 * the track title changes.
 */
#include "local/BonjourService.h"
#include "tests/local/LanTestSupport.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/ProcessorTestAccess.h"

#include <dlfcn.h>

using namespace testing_support;
using namespace lan_testing;

// This binary runs with the dns_sd client library replaced (tests/local/without-dnssd.sh): by a
// file that is no library at all, or by a library without its entry points.
TEST (DnsSdMissing, TheLibraryIsReallyUnusableHere)
{
    auto* handle = dlopen ("libdns_sd.so.1", RTLD_NOW | RTLD_LOCAL);
    // Either replacement passes: a file that dlopen rejects, or a library that loads but lacks the
    // registration symbol.
    EXPECT_TRUE (handle == nullptr || dlsym (handle, "DNSServiceRegister") == nullptr);

    if (handle != nullptr)
        dlclose (handle);
}

TEST (DnsSdMissing, RegistrationReportsNoDaemonAndStartsNoThread)
{
    // Counted before the service exists, then compared both while it is alive and after it is
    // destroyed.
    const auto threadsBefore = countThreads();

    {
        pondo::BonjourService service ("_kelvory._udp", "12345-Track", "local");
        const auto result = service.registerService ({}, juce::ByteOrder::swapIfLittleEndian ((uint16_t) 9000));

        EXPECT_EQ (result.getErrorMessage(), "bonjour error: Background daemon not running");
        EXPECT_EQ (countThreads(), threadsBefore);
    }

    EXPECT_EQ (countThreads(), threadsBefore);
}

TEST (DnsSdMissing, LocalModeStillServesByAddressAndPort)
{
    ScopedTemporaryHome home;
    KelvoryAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (pumpUntil ([&] { return ProcessorTestAccess::localPort (processor) != 0; }));

    EXPECT_EQ (post (ProcessorTestAccess::localPort (processor), "/picture", "{}"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");

    processor.updateLocalTrackTitle ("Vocals");
    EXPECT_EQ (post (ProcessorTestAccess::localPort (processor), "/picture", "{}"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");
}
