#include "local/PictureServer.h"
#include "tests/local/LanTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>
#include <thread>

using namespace lan_testing;
using namespace std::chrono_literals;

namespace
{
    std::string okWith (const std::string& body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
    }

    /** The process's mapped and resident memory in bytes. */
    struct Memory
    {
        std::int64_t mapped = 0, resident = 0;
    };

    Memory memoryInUse()
    {
        std::ifstream statm ("/proc/self/statm");
        Memory memory;
        statm >> memory.mapped >> memory.resident;
        const auto pageSize = (std::int64_t) sysconf (_SC_PAGESIZE);
        return { memory.mapped * pageSize, memory.resident * pageSize };
    }

    /** CPU time of the whole process so far. */
    std::chrono::microseconds cpuTimeUsed()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        const auto total = [] (const timeval& t) { return std::chrono::seconds (t.tv_sec) + std::chrono::microseconds (t.tv_usec); };
        return total (usage.ru_utime) + total (usage.ru_stime);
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

TEST (PictureServer, AnnouncedBodiesTakeMemoryOnlyAsTheyArrive)
{
    RunningServer running;
    const auto announced = (std::int64_t) PictureServer::defaultBodyLimit;
    constexpr int connections = 4;

    const auto before = memoryInUse();
    std::vector<std::unique_ptr<Client>> clients;

    for (int i = 0; i < connections; ++i)
    {
        clients.push_back (std::make_unique<Client> (running.port));
        ASSERT_TRUE (clients.back()->send ("POST /picture HTTP/1.1\r\nContent-Length: " + std::to_string (announced) + "\r\n\r\nabc"));
    }

    // The server reads its connections in turn: once a later one is answered, it has read the
    // first bytes of the bodies above.
    EXPECT_EQ (post (running.port, "/picture", "after"), okWith ("after"));
    const auto after = memoryInUse();

    EXPECT_LT (after.mapped - before.mapped, connections * announced / 4);
    EXPECT_LT (after.resident - before.resident, connections * announced / 4);

    const std::string photograph (16 << 20, 'p');
    EXPECT_EQ (post (running.port, "/picture", photograph), okWith (photograph));
}

TEST (PictureServer, RunningOutOfFileHandlesDoesNotSpinAndServingResumes)
{
    RunningServer running;

    // The lowest free handle is the next one opened: the client's socket takes it, and the
    // server's accept finds none left.
    const auto next = dup (0);
    close (next);
    rlimit original {};
    getrlimit (RLIMIT_NOFILE, &original);
    rlimit lowered = original;
    lowered.rlim_cur = (rlim_t) next + 1;
    ASSERT_EQ (setrlimit (RLIMIT_NOFILE, &lowered), 0);

    Client client (running.port);
    const auto connected = client.isConnected() && client.send (postRequest ("/picture", "waited"));

    const auto cpuBefore = cpuTimeUsed();
    std::this_thread::sleep_for (1s);
    const auto cpuSpent = cpuTimeUsed() - cpuBefore;

    setrlimit (RLIMIT_NOFILE, &original);
    ASSERT_TRUE (connected);
    EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (cpuSpent).count(), 500);
    EXPECT_EQ (client.readReply (5s), okWith ("waited"));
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
