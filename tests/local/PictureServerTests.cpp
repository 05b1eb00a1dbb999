#include "local/PictureServer.h"
#include "tests/local/LanTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace lan_testing;
using namespace std::chrono_literals;

namespace
{
    std::string okWith (const std::string& body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
    }

    /** A server on its own thread whose handler echoes the body and records every call. */
    class RunningServer
    {
    public:
        explicit RunningServer (std::chrono::milliseconds requestTimeout = PictureServer::defaultRequestTimeout,
                                std::chrono::milliseconds contentTimeout = PictureServer::defaultContentTimeout,
                                std::uint64_t bodyLimit = PictureServer::defaultBodyLimit)
            : server ([this] (const std::string& body, std::string& reply)
                      {
                          bodies.push_back (body);
                          reply = okWith (body);
                      },
                      requestTimeout, contentTimeout, bodyLimit)
        {
            server.port = 0;
            std::promise<uint16_t> bound;
            auto boundPort = bound.get_future();

            thread = std::thread ([this, &bound]
            {
                try
                {
                    server.start ([&bound] (uint16_t p) { bound.set_value (p); });
                }
                catch (...)
                {
                    bound.set_value (0);
                }
            });

            port = boundPort.get();
        }

        ~RunningServer()
        {
            server.stop();
            thread.join();
        }

        PictureServer server;
        std::vector<std::string> bodies;   // written by the server thread, read after replies
        uint16_t port = 0;

    private:
        std::thread thread;
    };
}

TEST (PictureServer, RepliesWithTheHandlersBytesAndKeepsTheConnectionOpen)
{
    RunningServer running;
    ASSERT_NE (running.port, 0);

    Client client (running.port);
    ASSERT_TRUE (client.send (postRequest ("/picture", "first")));
    EXPECT_EQ (client.readReply(), okWith ("first"));
    ASSERT_TRUE (client.send (postRequest ("/picture", "second") + postRequest ("/picture?source=phone", "third")));
    EXPECT_EQ (client.readReply(), okWith ("second"));
    EXPECT_EQ (client.readReply(), okWith ("third"));
    EXPECT_EQ (running.bodies, (std::vector<std::string> { "first", "second", "third" }));
}

TEST (PictureServer, OnlyPostToThePictureResourceReachesTheHandler)
{
    RunningServer running;

    for (const auto* request : { "GET /picture HTTP/1.1\r\nHost: x\r\n\r\n",
                                 "PUT /picture HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
                                 "POST /pictures HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
                                 "POST /picture/ HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
                                 "POST /Picture HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
                                 "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
                                 "POST /x/picture HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}" })
    {
        SCOPED_TRACE (request);
        Client client (running.port);
        ASSERT_TRUE (client.send (request));
        EXPECT_EQ (client.readReply(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE (client.waitForClose (5s));
    }

    EXPECT_TRUE (running.bodies.empty());
}

TEST (PictureServer, MalformedRequestsAreAnsweredOrClosedAndTheServerGoesOn)
{
    RunningServer running;

    for (const std::string request : { std::string ("GARBAGE\r\n\r\n"),
                                       std::string ("POST /picture HTTP/1.1\r\nContent-Length: abc\r\n\r\n"),
                                       std::string ("POST /picture HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n"),
                                       std::string ("POST /picture HTTP/1.1\r\nNo colon here\r\n\r\n"),
                                       std::string ("POST /picture HTTP/9.9\r\n\r\n"),
                                       std::string ("POST /picture HTTP/1.1\r\nX: ") + std::string (100000, 'a') + "\r\n\r\n",
                                       std::string ("POST /picture HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
                                       std::string ("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string (64, '\0') + "\r\n\r\n" })
    {
        SCOPED_TRACE (request.substr (0, 60));
        Client client (running.port);
        client.send (request);
        const auto reply = client.readReply (5s);
        EXPECT_TRUE (reply.empty() || reply.rfind ("HTTP/1.1 400 Bad Request\r\n", 0) == 0) << reply;
        EXPECT_TRUE (client.waitForClose (5s));
    }

    EXPECT_TRUE (running.bodies.empty());
    EXPECT_EQ (post (running.port, "/picture", "still here"), okWith ("still here"));
}

TEST (PictureServer, HeadersSlowerThanTheRequestTimeoutAreDropped)
{
    RunningServer running (300ms, 30s);

    Client idle (running.port);
    Client slow (running.port);
    ASSERT_TRUE (slow.send ("POST /picture HTTP/1.1\r\nContent-Le"));

    EXPECT_TRUE (idle.waitForClose (5s));
    EXPECT_TRUE (slow.waitForClose (5s));
    EXPECT_TRUE (running.bodies.empty());
}

TEST (PictureServer, TheBodyHasTheContentTimeoutNotTheRequestTimeout)
{
    RunningServer running (200ms, 30s);

    Client client (running.port);
    const auto request = postRequest ("/picture", "late body");
    const auto headerEnd = request.find ("\r\n\r\n") + 4;
    ASSERT_TRUE (client.send (request.substr (0, headerEnd)));
    std::this_thread::sleep_for (800ms);
    ASSERT_TRUE (client.send (request.substr (headerEnd)));

    EXPECT_EQ (client.readReply(), okWith ("late body"));
}

TEST (PictureServer, AStalledBodyIsDroppedAfterTheContentTimeout)
{
    RunningServer running (5s, 500ms);

    Client client (running.port);
    ASSERT_TRUE (client.send ("POST /picture HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string (400, 'x')));

    EXPECT_TRUE (client.waitForClose (10s));
    EXPECT_TRUE (running.bodies.empty());
}

TEST (PictureServer, BodiesAboveTheLimitAreAnswered413)
{
    RunningServer running (5s, 30s, 1000);
    const std::string tooLarge = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

    {
        Client client (running.port);
        ASSERT_TRUE (client.send ("POST /picture HTTP/1.1\r\nContent-Length: 1001\r\n\r\n"));
        EXPECT_EQ (client.readReply(), tooLarge);
    }
    {
        Client client (running.port);
        ASSERT_TRUE (client.send ("POST /picture HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  "258\r\n" + std::string (600, 'a') + "\r\n258\r\n" + std::string (600, 'b') + "\r\n0\r\n\r\n"));
        EXPECT_EQ (client.readReply(), tooLarge);
    }

    EXPECT_TRUE (running.bodies.empty());
    EXPECT_EQ (post (running.port, "/picture", std::string (1000, 'c')), okWith (std::string (1000, 'c')));
}

TEST (PictureServer, DefaultLimitsAreTheDocumentedOnes)
{
    EXPECT_EQ (PictureServer::defaultRequestTimeout, 5s);
    EXPECT_EQ (PictureServer::defaultContentTimeout, 300s);
    EXPECT_EQ (PictureServer::defaultBodyLimit, 256u * 1024 * 1024);
}

TEST (PictureServer, AnExpectedContinueIsGranted)
{
    RunningServer running;

    Client client (running.port);
    ASSERT_TRUE (client.send ("POST /picture HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
    EXPECT_EQ (client.readReply(), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE (client.send ("body"));
    EXPECT_EQ (client.readReply(), okWith ("body"));
}

TEST (PictureServer, APortInUseMakesStartThrowAndTheServerCanStartAgain)
{
    HeldPorts held (9500, 9500);
    ASSERT_EQ (held.size(), 1u);

    PictureServer server ([] (const std::string&, std::string& reply) { reply = okWith ("again"); });
    server.port = 9500;
    bool started = false;
    EXPECT_ANY_THROW (server.start ([&] (uint16_t) { started = true; }));
    EXPECT_FALSE (started);

    server.port = 9501;
    std::promise<uint16_t> bound;
    std::thread thread ([&] { server.start ([&] (uint16_t p) { bound.set_value (p); }); });
    EXPECT_EQ (bound.get_future().get(), 9501);
    EXPECT_EQ (post (9501, "/picture", "x"), okWith ("again"));

    server.stop();
    thread.join();
    EXPECT_FALSE (isListening (9501));
}

TEST (PictureServer, StopEndsServingWhileClientsHoldConnections)
{
    auto running = std::make_unique<RunningServer>();
    const auto port = running->port;

    Client idle (port);
    Client uploading (port);
    ASSERT_TRUE (uploading.send ("POST /picture HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n" + std::string (1 << 20, 'x')));
    ASSERT_TRUE (idle.isConnected());

    running->server.stop();
    running->server.stop();
    running.reset();

    EXPECT_TRUE (idle.waitForClose (5s));
    EXPECT_TRUE (uploading.waitForClose (5s));
    EXPECT_FALSE (isListening (port));
}

TEST (PictureServer, StopWithoutAStartIsHarmless)
{
    PictureServer server ([] (const std::string&, std::string&) {});
    server.stop();
    server.stop();
}
