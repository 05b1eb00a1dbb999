#include "cloud/WebFetch.h"
#include "tests/cloud/PrivateTrust.h"
#include "tests/support/CloudFixture.h"

using namespace testing_support;

namespace
{
    constexpr int httpsPort = 8443;
    const juce::String httpsOrigin = "https://127.0.0.1:" + juce::String (httpsPort);

    /** The cloud service over real TLS: a server on 127.0.0.1 with a certificate of the private
        authority, answering each path it is given with fixed bytes (status line and headers
        included), one connection at a time. */
    class HttpsService
    {
    public:
        explicit HttpsService (const std::map<std::string, std::string>& replies)
        {
            const juce::File trust (privateTrustFolder());
            const auto root = trust.getNonexistentChildFile ("root", {});

            for (const auto& [path, reply] : replies)
            {
                const auto file = root.getChildFile (juce::String (path).trimCharactersAtStart ("/"));
                file.getParentDirectory().createDirectory();
                file.replaceWithData (reply.data(), reply.size());
            }

            const auto command = "cd '" + root.getFullPathName() + "' && exec openssl s_server -quiet -HTTP -accept 127.0.0.1:"
                               + juce::String (httpsPort) + " -cert ../server.pem -key ../server.key";
            server.start (juce::StringArray { "sh", "-c", command }, 0);
        }

        ~HttpsService() { server.kill(); }

        bool waitUntilListening()
        {
            return pumpUntil ([] { return juce::StreamingSocket().connect ("127.0.0.1", httpsPort, 100); }, 10000);
        }

    private:
        juce::ChildProcess server;
    };

    std::string redirectTo (const std::string& location)
    {
        return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }

    class HttpsRedirect : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (privateTrustFolder().empty())
                GTEST_SKIP() << "needs a mount namespace of its own (root)";
        }
    };
}

// The service's 302 to plain HTTP on another port was followed, and the plain answer's 401 logged
// the user out and erased the stored token.
TEST_F (HttpsRedirect, ARedirectToPlainHttpIsRefusedAndTheUserKeepsTheToken)
{
    ScopedTemporaryHome home;
    fake_cloud::FakeCloud plain;
    const std::string token = "token-1";

    HttpsService https ({ { "/api/v1/me", redirectTo (plain.url ("/api/v1/me")) },
                          { "/ok", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}" },
                          { "/hop", redirectTo (httpsOrigin.toStdString() + "/ok") } });
    ASSERT_TRUE (https.waitUntilListening());
    overrideServiceOriginForTesting (httpsOrigin, "wss://127.0.0.1:" + juce::String (httpsPort));

    // The server is trusted, and a redirect that stays on https is followed.
    const auto hop = fetchWebResource (juce::URL (httpsOrigin + "/hop"), {});
    EXPECT_EQ (hop.outcome, WebFetchResult::Outcome::complete);
    EXPECT_EQ (hop.status, 200);
    EXPECT_EQ (hop.body.toString(), "{}");

    {
        KelvoryAudioProcessor first;
        first.setSetting ("userToken", token.c_str());
        first.saveSettings();
    }

    // The stored token's check goes to the service at once.
    auto processor = std::make_unique<KelvoryAudioProcessor>();
    const auto refused = pumpUntil ([&] { return statusOf (*processor)["internet"] == false; }, 20000);
    pumpMessages (300);

    EXPECT_TRUE (refused);
    EXPECT_TRUE (plain.requests().empty());
    EXPECT_EQ (processor->getSetting ("userToken"), juce::String (token));
    EXPECT_EQ (authorizationOf (*processor), juce::String ("Bearer " + token));

    processor.reset();
    overrideServiceOriginForTesting ({}, {});
}
