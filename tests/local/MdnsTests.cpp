/*
 * Checks what the processor announces over mDNS while in local mode, by running avahi-browse and
 * parsing its resolved, semicolon-separated rows into Announcement values. Each test keeps the
 * rows whose names start with an instance id and a dash. It polls until the set seen equals the
 * expected one, comparing name, type, domain, port and TXT record together. The fixture refuses to
 * run without a responder. The last two tests drive the service wrapper directly: registration and
 * its reply callback, withdrawal on destruction, and refusal of a name already taken.
 */
#include "local/BonjourService.h"
#include "tests/local/LanTestSupport.h"
#include "tests/support/CloudFixture.h"
#include "tests/support/ProcessorTestAccess.h"

#include <future>

using namespace testing_support;
using namespace lan_testing;

namespace
{
    // One resolved service as a phone would see it; equality compares all five fields, so a wrong
    // port or TXT record fails the match.
    struct Announcement
    {
        std::string name, type, domain;
        int port = 0;
        std::string txt;

        bool operator== (const Announcement& other) const
        {
            return std::tie (name, type, domain, port, txt) == std::tie (other.name, other.type, other.domain, other.port, other.txt);
        }
    };

    // Lets test failures print an announcement as name, type, domain, port and the TXT record in
    // brackets.
    std::ostream& operator<< (std::ostream& out, const Announcement& a)
    {
        return out << a.name << " " << a.type << " " << a.domain << " " << a.port << " [" << a.txt << "]";
    }

    /** What a phone on the network sees: the resolved "_kelvory._udp" services, as the daemon
        reports them to avahi-browse. */
    std::vector<Announcement> browse()
    {
        juce::ChildProcess browser;

        // --terminate makes the browser exit once it has dumped what it found, so
        // readAllProcessOutput returns; if it cannot start, no services are reported.
        if (! browser.start ("avahi-browse --resolve --parsable --terminate --no-db-lookup _kelvory._udp"))
            return {};

        std::vector<Announcement> found;

        for (const auto& line : juce::StringArray::fromLines (browser.readAllProcessOutput()))
        {
            // Rows are split on ';' with no quote characters.
            const auto fields = juce::StringArray::fromTokens (line, ";", "");

            // Only rows starting with '=' are resolved services. Field 2 is the protocol, and
            // keeping only IPv4 stops a service being counted again for its IPv6 row. Fields 3, 4,
            // 5, 8 and 9 are the name, type, domain, port and TXT record.
            if (fields.size() < 10 || fields[0] != "=" || fields[2] != "IPv4")
                continue;

            found.push_back ({ fields[3].toStdString(), fields[4].toStdString(), fields[5].toStdString(),
                               fields[8].getIntValue(), fields[9].toStdString() });
        }

        return found;
    }

    std::vector<Announcement> browseFor (const std::string& prefix)
    {
        std::vector<Announcement> result;

        // rfind at position 0 matches only at the start, so this keeps names beginning with the
        // prefix and leaves other instances out.
        for (const auto& a : browse())
            if (a.name.rfind (prefix, 0) == 0)
                result.push_back (a);

        return result;
    }

    /** Browses until the services whose names start with prefix are exactly the expected ones. */
    std::vector<Announcement> waitForAnnouncements (const std::string& prefix, const std::vector<Announcement>& expected)
    {
        std::vector<Announcement> found;

        // Each poll runs a whole new browse. After 15 seconds the last result is returned as it
        // stands, so the caller's EXPECT shows what was actually seen.
        pumpUntil ([&]
        {
            found = browseFor (prefix);
            return found == expected;
        }, 15000);

        return found;
    }

    Announcement announced (const std::string& name, int port)
    {
        // Every expected announcement has the service type, the local domain and an empty TXT
        // record.
        return { name, "_kelvory._udp", "local", port, "" };
    }

    std::string idOf (KelvoryAudioProcessor& processor)
    {
        // The atomic instance id, written in decimal, is what begins every announced name.
        return std::to_string (processor.uniqueId.load());
    }

    uint16_t startLocalMode (KelvoryAudioProcessor& processor)
    {
        processor.prepareToPlay (48000.0, 512);
        // Waits only for the published port, not for the LAN status.
        pumpUntil ([&] { return ProcessorTestAccess::localPort (processor) != 0; }, 10000);
        return ProcessorTestAccess::localPort (processor);
    }
}

class Mdns : public ProcessorTest
{
protected:
    void SetUp() override
    {
        juce::ChildProcess probe;
        // Without --resolve the browser just lists and exits; a non-zero exit code means no
        // responder answered, and the fatal assertion in SetUp stops the test before its body.
        ASSERT_TRUE (probe.start ("avahi-browse --terminate --parsable _kelvory._udp"));
        const auto output = probe.readAllProcessOutput();
        ASSERT_EQ (probe.getExitCode(), 0u) << "no mDNS responder: run these tests through tools/mdns.sh run -- ...\n" << output;
    }
};

TEST_F (Mdns, AnnouncesInstanceIdAndTitleOnTheServersPortWithAnEmptyTxtRecord)
{
    // Setting the id by hand and then a title lets local mode start without prepareToPlay; the
    // name is the id, a dash and the title, on port 9000.
    processor->uniqueId = 23456;
    processor->updateLocalTrackTitle ("Vocals");
    ASSERT_TRUE (pumpUntil ([&] { return ProcessorTestAccess::localPort (*processor) != 0; }));

    EXPECT_EQ (waitForAnnouncements ("23456-", { announced ("23456-Vocals", 9000) }),
               std::vector<Announcement> { announced ("23456-Vocals", 9000) });

    processor->disableLocal();
    // Stopping must withdraw the announcement, leaving nothing under the prefix.
    EXPECT_EQ (waitForAnnouncements ("23456-", {}), std::vector<Announcement>());
}

TEST_F (Mdns, WithoutATitleTheNameEndsInTrackAndAnEmptyTitleLeavesTheDashAlone)
{
    const auto port = startLocalMode (*processor);
    ASSERT_NE (port, 0);
    const auto prefix = idOf (*processor) + "-";

    // With no title stored, the name ends in "Track"; an empty title leaves only the id and the
    // dash.
    EXPECT_EQ (waitForAnnouncements (prefix, { announced (prefix + "Track", port) }),
               std::vector<Announcement> { announced (prefix + "Track", port) });

    processor->updateLocalTrackTitle ("");
    EXPECT_EQ (waitForAnnouncements (prefix, { announced (prefix, port) }),
               std::vector<Announcement> { announced (prefix, port) });
}

TEST_F (Mdns, ATitleChangeRenewsTheAnnouncementAndTwoQuickOnesLeaveOne)
{
    processor->setStateProperty ("localTrackTitle", "Drums");
    const auto port = startLocalMode (*processor);
    const auto prefix = idOf (*processor) + "-";
    ASSERT_EQ (waitForAnnouncements (prefix, { announced (prefix + "Drums", port) }).size(), 1u);

    // Two quick titles must leave a single announcement under the last one, on the same port;
    // avahi-browse's parsable output writes its space as the decimal escape \032.
    processor->updateLocalTrackTitle ("Bass");
    processor->updateLocalTrackTitle ("Lead Vocals");

    EXPECT_EQ (waitForAnnouncements (prefix, { announced (prefix + "Lead\\032Vocals", port) }),
               std::vector<Announcement> { announced (prefix + "Lead\\032Vocals", port) });
    EXPECT_EQ (ProcessorTestAccess::localPort (*processor), port);
}

TEST_F (Mdns, TheAnnouncementCarriesThePortActuallyBound)
{
    // With 9000 and 9001 held, the server binds 9002, and the announcement must carry 9002.
    HeldPorts held (9000, 9001);
    const auto port = startLocalMode (*processor);
    ASSERT_EQ (port, 9002);
    const auto prefix = idOf (*processor) + "-";

    EXPECT_EQ (waitForAnnouncements (prefix, { announced (prefix + "Track", 9002) }),
               std::vector<Announcement> { announced (prefix + "Track", 9002) });
}

TEST_F (Mdns, TwoInstancesAnnounceTwoNamesOnTwoPorts)
{
    auto second = std::make_unique<KelvoryAudioProcessor>();
    // The same title on both instances still gives distinct names, since each name begins with its
    // own id.
    processor->setStateProperty ("localTrackTitle", "Guitar");
    second->setStateProperty ("localTrackTitle", "Guitar");

    const auto firstPort = startLocalMode (*processor);
    const auto secondPort = startLocalMode (*second);
    ASSERT_NE (processor->uniqueId.load(), second->uniqueId.load());

    EXPECT_EQ (waitForAnnouncements (idOf (*processor) + "-", { announced (idOf (*processor) + "-Guitar", firstPort) }).size(), 1u);
    EXPECT_EQ (waitForAnnouncements (idOf (*second) + "-", { announced (idOf (*second) + "-Guitar", secondPort) }).size(), 1u);
    EXPECT_NE (firstPort, secondPort);

    // The prefix is taken before reset because idOf needs the instance; destroying it must
    // withdraw only its own announcement.
    const auto secondPrefix = idOf (*second) + "-";
    second.reset();
    EXPECT_EQ (waitForAnnouncements (secondPrefix, {}), std::vector<Announcement>());
}

TEST_F (Mdns, ASwitchToLocalModeAndStraightBackLeavesNothingAnnounced)
{
    ScopedFakeCloud cloud;
    cloud.addUser ("token", { { "id", "user-1" }, { "email", "user@example.com" }, { "account_id", "account-1" } });
    processor->setStateProperty ("mode", 1);
    processor->prepareToPlay (48000.0, 512);
    const auto prefix = idOf (*processor) + "-";

    // Switching to local mode and straight back queues a start and a stop; once the queue drains,
    // neither a port nor an announcement may remain.
    processor->toggleMode (2);
    processor->toggleMode (1);

    // The start queued by the switch has run, and was stopped, or was dropped.
    ASSERT_TRUE (ProcessorTestAccess::waitForQueuedLocalModeChanges (*processor, 10000));

    // A second instance in local mode shows that the responder answers and has had its time.
    KelvoryAudioProcessor control;
    // A control instance being announced shows the responder works, so an empty browse for the
    // switched processor means something; the control binding 9000 also shows the switched one
    // holds no port.
    const auto controlPort = startLocalMode (control);
    ASSERT_EQ (waitForAnnouncements (idOf (control) + "-", { announced (idOf (control) + "-Track", controlPort) }).size(), 1u);

    EXPECT_EQ (browseFor (prefix), std::vector<Announcement>());
    EXPECT_EQ (ProcessorTestAccess::localPort (*processor), 0);
    EXPECT_EQ (controlPort, 9000);
}

TEST (BonjourService, RegistersAndReportsTheNameInItsReply)
{
    std::promise<std::pair<juce::String, juce::String>> reply;

    {
        pondo::BonjourService service ("_kelvory._udp", "31999-Reply", "local");
        // The callback receives the service's fields and the result; the port is passed in network
        // byte order, hence swapIfLittleEndian on 9777.
        const auto result = service.registerService ([&reply] (const pondo::BonjourService& s, const juce::Result& r)
        {
            reply.set_value ({ s.name + " " + s.type + " " + s.domain, r.getErrorMessage() });
        }, juce::ByteOrder::swapIfLittleEndian ((uint16_t) 9777));

        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        auto replied = reply.get_future();
        ASSERT_EQ (replied.wait_for (std::chrono::seconds (10)), std::future_status::ready);
        const auto [names, error] = replied.get();
        // The reply reports the type and domain with trailing dots.
        EXPECT_EQ (names, "31999-Reply _kelvory._udp. local.");
        EXPECT_EQ (error, "");
        EXPECT_EQ (waitForAnnouncements ("31999-", { announced ("31999-Reply", 9777) }).size(), 1u);
    }

    // Leaving the block destroys the service, which must withdraw the announcement.
    EXPECT_EQ (waitForAnnouncements ("31999-", {}), std::vector<Announcement>());
}

TEST (BonjourService, ANameTakenAlreadyIsRefusedAsAConflict)
{
    pondo::BonjourService first ("_kelvory._udp", "31998-Twice", "local");
    ASSERT_TRUE (first.registerService ({}, juce::ByteOrder::swapIfLittleEndian ((uint16_t) 9778)).wasOk());
    ASSERT_EQ (waitForAnnouncements ("31998-", { announced ("31998-Twice", 9778) }).size(), 1u);

    pondo::BonjourService second ("_kelvory._udp", "31998-Twice", "local");
    // Registering the same name again fails with the responder's conflict error, and the first
    // announcement stays on its port, 9778.
    const auto result = second.registerService ({}, juce::ByteOrder::swapIfLittleEndian ((uint16_t) 9779));

    EXPECT_EQ (result.getErrorMessage(), "bonjour error: Name conflict");
    EXPECT_EQ (browseFor ("31998-"), std::vector<Announcement> { announced ("31998-Twice", 9778) });
}
