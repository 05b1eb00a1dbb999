/*
 * Tests how a local-mode processor downloads the pictures named in relayed websocket messages,
 * with a fake cloud service that keeps each request it receives. Before each test the fixture sets
 * localSave to "0" and attaches a host-notification counter. relay() hands a message to
 * addLocalPictureFromWebsocket, pumps messages until a "toasts" signal arrives, and returns the
 * toast taken from the processor. The tests then check a copy of the processor's localPictures map
 * and the requests made under /relay/. They cover ids, descriptions, picture sizes, the
 * Authorization header, redirects, error answers, and destroying the processor during a download.
 */
#include "tests/cloud/CloudPictureFixture.h"
#include "tests/support/ProcessorTestAccess.h"

using namespace testing_support;
using namespace cloud_picture_testing;
using fake_cloud::Reply;

namespace
{
    // The two toasts a relayed download can end with. relay() compares whole JSON objects, so the
    // type and message text, spelling included, must match what the processor sends exactly.
    const nlohmann::json receivedToast { { "type", "success" }, { "message", "A new picture has been received" } };
    const nlohmann::json errorToast { { "type", "error" }, { "message", "An error occured" } };

    juce::var messageOf (const nlohmann::json& message)
    {
        // Goes through the JSON text so the message arrives as the juce::var that
        // addLocalPictureFromWebsocket takes; for example, {"url":"x"} becomes an object var with
        // a url property.
        return juce::JSON::parse (juce::String (message.dump()));
    }

    /** A local-mode processor, the page's relay of cloud messages, and the fake as the service. */
    class RelayedDownloads : public CloudTest
    {
    protected:
        void SetUp() override
        {
            // The counter is attached after this setting is made, so host->count starts at zero
            // for what the test itself causes.
            processor->setSetting ("localSave", "0");
            host.emplace (*processor);
        }

        void TearDown() override
        {
            // host holds a reference to the processor, so it is reset here; the destruction test
            // also resets it before it resets the processor.
            host.reset();
        }

        std::string serve (const std::string& name, const std::string& bytes, const std::string& contentType = "image/jpeg")
        {
            // Only paths with the /relay/ prefix are counted by relayRequests, so requests the
            // fixture makes elsewhere on the fake are left out.
            cloud.addFile ("/relay/" + name, bytes, contentType);
            return cloud.url ("/relay/" + name);
        }

        /** Relays the message and waits for the toast its download ends with. */
        nlohmann::json relay (const nlohmann::json& message, int timeoutMilliseconds = 15000)
        {
            // The recorder exists before the message is handed over, so the toasts signal of this
            // download cannot be missed. relay() returns nullptr when no toasts signal comes
            // within the timeout, which fails the caller's comparison.
            TriggerRecorder recorder (*processor);
            processor->addLocalPictureFromWebsocket (messageOf (message));

            if (! pumpUntil ([&] { return recorder.namedSignals().contains ("toasts"); }, timeoutMilliseconds))
                return nullptr;

            // A plain signal, then the toasts. The half-minute connection check may add a plain
            // signal of its own while a slow download runs.
            auto signals = recorder.namedSignals();
            // The second-to-last signal must be a plain one. For example, the recorded sequence
            // <generic>, <generic>, toasts passes, and the extra plain signal is dropped on the
            // next line.
            EXPECT_TRUE (signals.size() >= 2 && signals[signals.size() - 2] == "<generic>") << signals.joinIntoString (", ");
            // removeString drops every "<generic>", including any added by the connection check,
            // so exactly "toasts" must remain.
            signals.removeString ("<generic>");
            EXPECT_EQ (signals, juce::StringArray ({ "toasts" }));
            const auto toasts = processor->takeToasts();
            // When more than one toast was taken, the array of all of them is returned, so a
            // comparison with a single toast fails.
            return toasts.size() == 1 ? toasts[0] : nlohmann::json (toasts);
        }

        std::map<juce::String, LocalPicture> localPictures()
        {
            // The map is copied under the processor's callback lock, and the test then works on
            // that snapshot instead of the live map.
            const juce::ScopedLock sl (processor->getCallbackLock());
            return processor->localPictures;
        }

        std::vector<fake_cloud::Request> relayRequests (const fake_cloud::FakeCloud& server) const
        {
            std::vector<fake_cloud::Request> result;

            // rfind with a start position of 0 can only match at the beginning, so this tests for
            // a prefix: "/relay/one" counts and "/x/relay/one" does not.
            for (const auto& request : server.requests())
                if (request.path().rfind ("/relay/", 0) == 0)
                    result.push_back (request);

            return result;
        }

        // Optional, so it can be reset before the processor is destroyed and then emplaced again
        // for a new processor.
        std::optional<HostNotifications> host;
    };
}

TEST_F (RelayedDownloads, AMessageWithAnAddressOnlyAddsOnePictureUnderANewId)
{
    processor->setSetting ("userToken", "secret-token");
    const auto address = serve ("one", jpegPicture (30, 20));

    EXPECT_EQ (relay ({ { "url", address }, { "id", "phone-id" } }), receivedToast);

    const auto pictures = localPictures();
    ASSERT_EQ (pictures.size(), 1u);
    const auto id = pictures.begin()->first;
    // The message's "phone-id" is not used as the id; the new id is 32 lowercase hexadecimal
    // characters.
    EXPECT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
    EXPECT_FALSE (pictures.begin()->second.description.has_value());
    // The stored image keeps the served size of 30 by 20.
    EXPECT_EQ (copyPictureMaps (*processor).images.at (id).getBounds(), juce::Rectangle<int> (30, 20));
    EXPECT_EQ (host->count.load(), 2);   // the store's own notice, then the download's

    const auto requests = relayRequests (cloud);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_TRUE (requests[0].body.empty());
    // The raw head is searched, so the header name, the "Bearer " prefix and the CRLF line endings
    // must be exact.
    EXPECT_NE (requests[0].rawHead.find ("\r\nAuthorization: Bearer secret-token\r\n"), std::string::npos) << requests[0].rawHead;
}

TEST_F (RelayedDownloads, FormatAndDescriptionOfTheMessage)
{
    const auto png = serve ("png", pngPicture (12, 10), "image/png");
    const auto jpeg = serve ("jpeg", jpegPicture (12, 10));

    struct Case { const char* name; nlohmann::json message; nlohmann::json toast; std::optional<juce::String> description; };
    // In these cases, "format" of any type leads to a received picture unless it contains a comma.
    // "description" must be a string or null: null stores no description, while "" stores an empty
    // one.
    const Case cases[] = {
        { "png", { { "url", png }, { "format", "png" } }, receivedToast, std::nullopt },
        { "format names another kind", { { "url", png }, { "format", "jpeg" } }, receivedToast, std::nullopt },
        { "format null", { { "url", jpeg }, { "format", nullptr } }, receivedToast, std::nullopt },
        { "format a number", { { "url", jpeg }, { "format", 7 } }, receivedToast, std::nullopt },
        { "format with a comma", { { "url", jpeg }, { "format", "png,AAAA" } }, errorToast, std::nullopt },
        { "description", { { "url", jpeg }, { "description", "Snare, top mic" } }, receivedToast, juce::String ("Snare, top mic") },
        { "empty description", { { "url", jpeg }, { "description", "" } }, receivedToast, juce::String() },
        { "description null", { { "url", jpeg }, { "description", nullptr } }, receivedToast, std::nullopt },
        { "description a number", { { "url", jpeg }, { "description", 42 } }, errorToast, std::nullopt },
        { "description an object", { { "url", jpeg }, { "description", { { "text", "x" } } } }, errorToast, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = localPictures();

        EXPECT_EQ (relay (c.message), c.toast);

        const auto after = localPictures();
        // A picture is added only when the received toast comes; every error case must leave the
        // count unchanged.
        ASSERT_EQ (after.size(), before.size() + (c.toast == receivedToast ? 1 : 0));

        // Only ids that are new since this case are checked, because pictures from earlier cases
        // stay in the map.
        for (const auto& [id, record] : after)
            if (before.count (id) == 0)
                EXPECT_EQ (record.description, c.description);
    }
}

TEST_F (RelayedDownloads, WithoutAStoredTokenTheHeaderStillCarriesTheBearerWord)
{
    // With no userToken stored, the header is still sent, with nothing after "Bearer ".
    ASSERT_FALSE (ProcessorTestAccess::hasSetting (*processor, "userToken"));
    relay ({ { "url", serve ("one", jpegPicture (8, 8)) } });

    const auto requests = relayRequests (cloud);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_NE (requests[0].rawHead.find ("\r\nAuthorization: Bearer \r\n"), std::string::npos) << requests[0].rawHead;
}

TEST_F (RelayedDownloads, TheTokenGoesToTheServiceOnlyButOtherHostsStillServeThePicture)
{
    processor->setSetting ("userToken", "secret-token");
    fake_cloud::FakeCloud elsewhere;
    const auto picture = jpegPicture (8, 8);
    elsewhere.addFile ("/relay/other", picture, "image/jpeg");

    // A picture on another host, and one the service redirects to another host.
    EXPECT_EQ (relay ({ { "url", elsewhere.url ("/relay/other") } }), receivedToast);
    // The service answers with 302 and a Location on the other host, and the download follows it,
    // so the picture comes from elsewhere.
    cloud.answer ("GET", "/relay/moved", Reply { Reply::Action::answer, 302, "", { { "Location", elsewhere.url ("/relay/other") } } });
    EXPECT_EQ (relay ({ { "url", cloud.url ("/relay/moved") } }), receivedToast);

    const auto received = relayRequests (elsewhere);
    // One request on the other host is direct and one comes from the redirect; neither carries the
    // token.
    ASSERT_EQ (received.size(), 2u);

    for (const auto& request : received)
        EXPECT_FALSE (request.hasHeader ("Authorization")) << request.rawHead;

    // The service itself saw only /relay/moved, and that request carried the token.
    ASSERT_EQ (relayRequests (cloud).size(), 1u);
    EXPECT_EQ (relayRequests (cloud)[0].header ("Authorization"), "Bearer secret-token");
    EXPECT_EQ (localPictures().size(), 2u);
}

TEST_F (RelayedDownloads, AnErrorAnswerOrNoAnswerGivesTheErrorToastAndStoresNothing)
{
    // Each answer must end in the error toast: a 404, a 200 with an empty body, a connection
    // closed without an answer, and a body of (64 << 20) + 1 = 67108865 bytes.
    const std::pair<const char*, Reply> answers[] = {
        { "not found", Reply::bytes (404, "Not Found", "text/plain") },
        { "empty", Reply::bytes (200, "", "image/jpeg") },
        { "closed", Reply::hangUp() },
        { "huge", Reply::bytes (200, std::string ((64u << 20) + 1, 'x'), "image/jpeg") },
    };

    for (const auto& [name, reply] : answers)
    {
        SCOPED_TRACE (name);
        cloud.answer ("GET", std::string ("/relay/") + name, reply);
        // Reading the 64 MiB answer takes a while under the sanitizers on a busy machine.
        EXPECT_EQ (relay ({ { "url", cloud.url (std::string ("/relay/") + name) } }, 240000), errorToast);
    }

    // Nothing listens on the port any more.
    fake_cloud::FakeCloud stopped;
    // The address is taken while the fake listens, and then the fake is stopped, so the download
    // meets a port where nothing answers.
    const auto address = stopped.url ("/relay/gone");
    stopped.stop();
    EXPECT_EQ (relay ({ { "url", address } }), errorToast);

    EXPECT_TRUE (localPictures().empty());
    // With nothing stored, the host is never notified.
    EXPECT_EQ (host->count.load(), 0);
}

TEST_F (RelayedDownloads, SlowAnswerThatNeverCompletesEndsWithTheErrorToast)
{
    // The fake never answers this path, so the download must end on its own with the error toast
    // within the 60 s given.
    cloud.answer ("GET", "/relay/silent", Reply::hang());
    EXPECT_EQ (relay ({ { "url", cloud.url ("/relay/silent") } }, 60000), errorToast);
    EXPECT_TRUE (localPictures().empty());
}

TEST_F (RelayedDownloads, TwoIdenticalMessagesStoreTwoPictures)
{
    // The same message, with the same id, is sent twice; it is not treated as a duplicate, so each
    // relay downloads and stores a picture of its own.
    const nlohmann::json message { { "url", serve ("one", jpegPicture (8, 8)) }, { "id", "same" } };

    EXPECT_EQ (relay (message), receivedToast);
    EXPECT_EQ (relay (message), receivedToast);

    EXPECT_EQ (localPictures().size(), 2u);
    EXPECT_EQ (relayRequests (cloud).size(), 2u);
}

TEST_F (RelayedDownloads, AMessageWithoutAnAddressQueuesNothing)
{
    const auto address = serve ("one", jpegPicture (8, 8));
    // None of these has a string url: a top-level array, no url, a null, a number, an object, an
    // array, a plain string var and a void var.
    const juce::var messages[] = {
        messageOf (nlohmann::json::array ({ address })),
        messageOf ({ { "format", "png" } }),
        messageOf ({ { "url", nullptr } }),
        messageOf ({ { "url", 5 } }),
        messageOf ({ { "url", { { "full", address } } } }),
        messageOf ({ { "url", nlohmann::json::array ({ address }) } }),
        juce::var (address),
        juce::var(),
    };

    TriggerRecorder recorder (*processor);

    for (const auto& message : messages)
        processor->addLocalPictureFromWebsocket (message);

    // There is no signal to wait for, so the test pumps for a fixed 300 ms and then checks that no
    // signal, toast or request came.
    pumpMessages (300);
    EXPECT_TRUE (recorder.values.empty());
    EXPECT_TRUE (processor->takeToasts().empty());
    EXPECT_TRUE (relayRequests (cloud).empty());
}

TEST_F (RelayedDownloads, AMessageCannotMakeThePluginReadLocalFiles)
{
    const auto localFile = home.getHome().getChildFile ("private.jpg");
    const auto jpeg = jpegPicture (8, 8);
    ASSERT_TRUE (localFile.replaceWithData (jpeg.data(), jpeg.size()));

    // Both a plain path and its file URL form must be refused with the error toast.
    for (const auto& address : { localFile.getFullPathName(), juce::URL (localFile).toString (false) })
        EXPECT_EQ (relay ({ { "url", address.toStdString() } }), errorToast);

    EXPECT_TRUE (localPictures().empty());
}

TEST_F (RelayedDownloads, AProcessorDestroyedDuringTheDownloadEndsTheJobSilently)
{
    cloud.answer ("GET", "/relay/slow", Reply::hang());
    processor->addLocalPictureFromWebsocket (messageOf ({ { "url", cloud.url ("/relay/slow") } }));
    // Waits until the fake holds the request, so the download is in progress when the processor
    // goes away.
    ASSERT_TRUE (cloud.waitForRequests ("GET", "/relay/slow", 1));

    // Destroying the processor must not wait for the hanging download: both resets together must
    // take less than 4 s.
    const auto start = juce::Time::getMillisecondCounter();
    host.reset();
    processor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 4000u);

    // Delivers anything the ended job posted while no processor exists, then makes a new processor
    // and host for the fixture's teardown.
    pumpMessages (100);
    processor = std::make_unique<KelvoryAudioProcessor>();
    host.emplace (*processor);
}
