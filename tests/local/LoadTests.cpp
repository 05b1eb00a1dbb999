#include "tests/local/LanTestSupport.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/ProcessorTestAccess.h"

#include <thread>

using namespace testing_support;
using namespace lan_testing;

// Two phones post 100 twelve-megapixel photographs each, at the same time: every one is answered
// and stored.
TEST_F (ProcessorTest, TwoHundredTwelveMegapixelPostsFromTwoClientsAreAllStored)
{
    processor->setSetting ("localSave", "0");
    processor->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (pumpUntil ([&] { return ProcessorTestAccess::localPort (*processor) != 0; }));
    const auto port = ProcessorTestAccess::localPort (*processor);

    std::vector<std::string> dataUrls;

    for (int seed = 1; seed <= 4; ++seed)
        dataUrls.push_back (toDataUrl (makeJpeg (4000, 3000, seed)));

    std::atomic<int> okReplies { 0 }, phonesDone { 0 };

    // Each post goes on a connection opened once its request is built. A connection left idle
    // while a busy machine builds the next photograph's request (seconds, under load) would
    // outlast the server's request time-out and be closed, as it should be.
    auto phone = [&] (int phoneIndex)
    {
        for (int i = 0; i < 100; ++i)
        {
            const nlohmann::json upload { { "id", "phone" + std::to_string (phoneIndex) + "-" + std::to_string (i) },
                                          { "picture", { { "dataUrl", dataUrls[(size_t) (i + phoneIndex) % dataUrls.size()] } } },
                                          { "description", "shot " + std::to_string (i) } };
            const auto request = postRequest ("/picture", upload.dump());
            Client client (port);

            if (client.send (request)
                && client.readReply (std::chrono::seconds (120)) == "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK")
                ++okReplies;
        }

        ++phonesDone;
    };

    std::thread first (phone, 1), second (phone, 2);

    // The message thread keeps running meanwhile, as in a host: the signals and toasts arrive there.
    pumpUntil ([&] { return phonesDone.load() == 2; }, 15 * 60 * 1000);
    first.join();
    second.join();

    EXPECT_EQ (okReplies.load(), 200);

    const juce::ScopedLock sl (processor->getCallbackLock());
    EXPECT_EQ (processor->localPictures.size(), 200u);
    EXPECT_EQ (processor->cachedPictures.size(), 200u);
    EXPECT_EQ (processor->localPictures["phone2-99"].description, juce::String ("shot 99"));
}
