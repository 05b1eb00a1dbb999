#include "local/PictureServer.h"
#include "tests/local/IdleConnectionFlood.h"
#include "tests/local/LanTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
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

    /** The default limits with other time-outs and body limit. */
    PictureServer::Limits limitsWith (std::chrono::milliseconds requestTimeout, std::chrono::milliseconds contentTimeout,
                                      std::uint64_t bodyLimit = PictureServer::defaultBodyLimit)
    {
        auto limits = PictureServer::defaultLimits;
        limits.requestTimeout = requestTimeout;
        limits.contentTimeout = contentTimeout;
        limits.bodyLimit = bodyLimit;
        return limits;
    }

    /** A server on its own thread whose handler by default echoes the body and records every call. */
    class RunningServer
    {
    public:
        explicit RunningServer (const PictureServer::Limits& limits = PictureServer::defaultLimits,
                                PictureServer::Handler handler = {})
            : server ([this, handler = std::move (handler)] (std::string& body, std::string& reply)
                      {
                          if (handler != nullptr)
                              return handler (body, reply);

                          bodies.push_back (body);
                          reply = okWith (body);
                      },
                      limits)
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
    RunningServer running (limitsWith (300ms, 30s));

    Client idle (running.port);
    Client slow (running.port);
    ASSERT_TRUE (slow.send ("POST /picture HTTP/1.1\r\nContent-Le"));

    EXPECT_TRUE (idle.waitForClose (5s));
    EXPECT_TRUE (slow.waitForClose (5s));
    EXPECT_TRUE (running.bodies.empty());
}

TEST (PictureServer, TheBodyHasTheContentTimeoutNotTheRequestTimeout)
{
    RunningServer running (limitsWith (200ms, 30s));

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
    RunningServer running (limitsWith (5s, 500ms));

    Client client (running.port);
    ASSERT_TRUE (client.send ("POST /picture HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string (400, 'x')));

    EXPECT_TRUE (client.waitForClose (10s));
    EXPECT_TRUE (running.bodies.empty());
}

TEST (PictureServer, BodiesAboveTheLimitAreAnswered413)
{
    RunningServer running (limitsWith (5s, 30s, 1000));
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
    const auto& limits = PictureServer::defaultLimits;
    EXPECT_EQ (limits.requestTimeout, 5s);
    EXPECT_EQ (limits.contentTimeout, 300s);
    EXPECT_EQ (limits.bodyLimit, 256u * 1024 * 1024);
    EXPECT_EQ (limits.minimumBodyRate, 64u * 1024);
    EXPECT_EQ (limits.bodyRateWindow, 10s);
    EXPECT_EQ (limits.unfinishedBodyBudget, 256u * 1024 * 1024);
    EXPECT_EQ (limits.maximumConnections, 32);
    EXPECT_EQ (limits.maximumConnectionsPerPeer, 8);
    EXPECT_EQ (limits.waitingGrace, 100ms);
    EXPECT_EQ (limits.unfinishedBodyBudgetPerPeer, 64u * 1024 * 1024);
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

    // A connection that has sent nothing may still wait in the kernel for its first bytes: it
    // finds the server gone as soon as it sends them.
    idle.send ("POST /picture HTTP/1.1\r\n");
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

//==============================================================================
namespace
{
    std::string bodyHead (size_t contentLength)
    {
        return "POST /picture HTTP/1.1\r\nContent-Length: " + std::to_string (contentLength) + "\r\n\r\n";
    }

    /** Sends a few bytes now and then, slower than any minimum rate, until the server closes the
        connection; true when it did within the time-out. */
    bool trickleUntilClosed (Client& client, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;

        while (std::chrono::steady_clock::now() < deadline)
            if (! client.send ("0123456789") || client.waitForClose (20ms))
                return true;

        return false;
    }
}

TEST (PictureServer, BodiesSlowerThanTheMinimumRateAreDroppedFastOnesAreNot)
{
    auto limits = limitsWith (5s, 120s);
    limits.bodyRateWindow = 1s;
    RunningServer running (limits);

    Client stalled (running.port);
    ASSERT_TRUE (stalled.send (bodyHead (1000000) + std::string (1000, 's')));
    Client trickling (running.port);
    ASSERT_TRUE (trickling.send (bodyHead (1000000)));

    // Far faster than the minimum in every window, but spread over several.
    Client paced (running.port);
    const std::string body (1500000, 'p');
    ASSERT_TRUE (paced.send (bodyHead (body.size())));

    for (size_t sent = 0; sent < body.size(); sent += 100000)
    {
        ASSERT_TRUE (paced.send (body.substr (sent, 100000)));
        std::this_thread::sleep_for (100ms);
    }

    EXPECT_EQ (paced.readReply(), okWith (body));
    EXPECT_TRUE (trickleUntilClosed (trickling, 20s));
    EXPECT_TRUE (stalled.waitForClose (20s));
    EXPECT_EQ (running.bodies, (std::vector<std::string> { body }));
}

// The server reads nothing while the handler runs: a body waiting behind it is not too slow.
TEST (PictureServer, TimeInTheHandlerDoesNotCountAgainstWaitingBodies)
{
    auto limits = PictureServer::defaultLimits;
    limits.bodyRateWindow = 2s;
    RunningServer running (limits, [] (const std::string& body, std::string& reply)
    {
        // Longer than the window, which started just before.
        if (body == "slow")
            std::this_thread::sleep_for (3s);

        reply = okWith (body.substr (0, 10));
    });

    Client waiting (running.port);
    const std::string body (200000, 'w');
    ASSERT_TRUE (waiting.send (bodyHead (body.size()) + body.substr (0, 100)));
    ASSERT_EQ (post (running.port, "/picture", "quick"), okWith ("quick"));

    EXPECT_EQ (post (running.port, "/picture", "slow"), okWith ("slow"));
    ASSERT_TRUE (waiting.send (body.substr (100)));
    EXPECT_EQ (waiting.readReply(), okWith (body.substr (0, 10)));
}

TEST (PictureServer, BytesPastTheBudgetOfUnfinishedBodiesAreAnswered503)
{
    auto limits = PictureServer::defaultLimits;
    limits.unfinishedBodyBudget = 1 << 20;
    RunningServer running (limits);
    const std::string unavailable = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

    std::vector<std::unique_ptr<Client>> clients;

    for (const auto fill : { 'a', 'b' })
    {
        clients.push_back (std::make_unique<Client> (running.port));
        ASSERT_TRUE (clients.back()->send (bodyHead (700000) + std::string (600000, fill)));
    }

    // Whichever body the server reads second takes the total past the budget.
    size_t refused = clients.size();
    const auto deadline = std::chrono::steady_clock::now() + 20s;

    while (refused == clients.size() && std::chrono::steady_clock::now() < deadline)
        for (size_t i = 0; i < clients.size() && refused == clients.size(); ++i)
            if (const auto reply = clients[i]->readReply (50ms); ! reply.empty())
            {
                EXPECT_EQ (reply, unavailable);
                refused = i;
            }

    ASSERT_LT (refused, clients.size());
    EXPECT_TRUE (clients[refused]->waitForClose (10s));

    // The refused body's bytes are let go: the other one and then a new one fit.
    auto& other = *clients[1 - refused];
    const auto fill = refused == 0 ? 'b' : 'a';
    ASSERT_TRUE (other.send (std::string (100000, fill)));
    EXPECT_EQ (other.readReply(), okWith (std::string (700000, fill)));
    EXPECT_EQ (post (running.port, "/picture", std::string (1000000, 'c')), okWith (std::string (1000000, 'c')));

    // The body limit keeps its own answer.
    Client tooLarge (running.port);
    ASSERT_TRUE (tooLarge.send (bodyHead (PictureServer::defaultBodyLimit + 1)));
    EXPECT_EQ (tooLarge.readReply(), "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// One address sends bodies fast and never finishes them, as many at once as it may have
// connections: it holds no more than its share of the budget, and a phone on another address
// gets every post through.
TEST (PictureServer, AnAddressHoldsItsShareOfTheBudgetForUnfinishedBodies)
{
    auto limits = PictureServer::defaultLimits;
    limits.maximumConnections = 8;
    limits.maximumConnectionsPerPeer = 4;
    limits.unfinishedBodyBudget = 8 << 20;
    limits.unfinishedBodyBudgetPerPeer = 4 << 20;
    RunningServer running (limits);
    const std::string unavailable = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

    std::vector<std::unique_ptr<Client>> uploads;

    for (int i = 0; i < limits.maximumConnectionsPerPeer; ++i)
    {
        uploads.push_back (std::make_unique<Client> (running.port, "127.0.0.3"));
        ASSERT_TRUE (uploads.back()->send (bodyHead (10 << 20) + std::string (1536 * 1024, 'u')));
    }

    // Four bodies of 1.5 MB: the bytes of the third take the address past its 4 MB.
    int refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;

    while (refused < 2 && std::chrono::steady_clock::now() < deadline)
        for (auto& upload : uploads)
            if (upload != nullptr)
                if (const auto reply = upload->readReply (50ms); ! reply.empty())
                {
                    EXPECT_EQ (reply, unavailable);
                    upload.reset();
                    ++refused;
                }

    ASSERT_EQ (refused, 2);

    // Posts of 3 MB from another address fit in what the first one leaves of the budget.
    for (const auto fill : { 'a', 'b', 'c', 'd' })
    {
        const auto body = std::string (3 << 20, fill);
        EXPECT_EQ (post (running.port, "/picture", body), okWith (body));
    }
}

TEST (PictureServer, ANewcomerTakesThePlaceOfTheConnectionWaitingLongest)
{
    // Connections close only to make room, not for their wait.
    auto limits = limitsWith (60s, 60s);
    limits.maximumConnections = 3;
    limits.maximumConnectionsPerPeer = 2;
    limits.waitingGrace = 0ms;
    RunningServer running (limits);
    const auto port = running.port;

    // A connection that sends nothing reaches the server when the kernel hands it over, about a
    // second after it opened: opened a tenth of a second apart, they arrive in the order opened.
    const auto nextInTurn = [] { std::this_thread::sleep_for (100ms); };

    // The third of one peer pushes out that peer's first, not another peer's.
    Client firstOfPeer (port, "127.0.0.3");
    nextInTurn();
    Client secondOfPeer (port, "127.0.0.3");
    nextInTurn();
    Client thirdOfPeer (port, "127.0.0.3");
    EXPECT_TRUE (firstOfPeer.waitForClose (5s));
    Client otherPeer (port, "127.0.0.2");
    nextInTurn();
    Client fourthOfPeer (port, "127.0.0.3");
    EXPECT_TRUE (secondOfPeer.waitForClose (5s));

    // Full: a post on a new connection pushes out the one that has waited longest.
    EXPECT_EQ (post (port, "/picture", "newcomer"), okWith ("newcomer"));
    EXPECT_TRUE (thirdOfPeer.waitForClose (5s));

    ASSERT_TRUE (otherPeer.send (postRequest ("/picture", "kept")));
    EXPECT_EQ (otherPeer.readReply (5s), okWith ("kept"));
    ASSERT_TRUE (fourthOfPeer.send (postRequest ("/picture", "kept too")));
    EXPECT_EQ (fourthOfPeer.readReply (5s), okWith ("kept too"));
}

TEST (PictureServer, ConnectionsBeyondTheLimitWaitWhileEveryOneIsBusy)
{
    auto limits = PictureServer::defaultLimits;
    limits.maximumConnections = 2;
    RunningServer running (limits);

    // Bodies on their way, the server known to read them: neither is dropped.
    const auto body = std::string (1000, 'b');
    Client first (running.port, "127.0.0.2"), second (running.port, "127.0.0.2");

    for (auto* client : { &first, &second })
    {
        ASSERT_TRUE (client->send ("POST /picture HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1000\r\n\r\n"));
        ASSERT_EQ (client->readReply(), "HTTP/1.1 100 Continue\r\n\r\n");
        ASSERT_TRUE (client->send (body.substr (0, 10)));
    }

    Client waiting (running.port, "127.0.0.2");
    ASSERT_TRUE (waiting.send (postRequest ("/picture", "queued")));
    EXPECT_EQ (waiting.readReply (500ms), "");

    // Once answered, the first waits for its next request and makes room.
    ASSERT_TRUE (first.send (body.substr (10)));
    EXPECT_EQ (first.readReply(), okWith (body));
    EXPECT_EQ (waiting.readReply (10s), okWith ("queued"));
    EXPECT_TRUE (first.waitForClose (5s));

    ASSERT_TRUE (second.send (body.substr (10)));
    EXPECT_EQ (second.readReply(), okWith (body));
}

// A client keeps hundreds of connections open without a request and reopens each one dropped;
// phones on another address, and on the same one, still get their posts through.
TEST (PictureServer, PhonePostsGetThroughWhileIdleConnectionsKeepComing)
{
    auto limits = PictureServer::defaultLimits;
    limits.maximumConnections = 8;
    limits.maximumConnectionsPerPeer = 4;

    const struct { const char* phone; const char* idleClient; } cases[] = {
        { "127.0.0.2", "127.0.0.3" },
        { "127.0.0.2", "127.0.0.2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("phone ") + c.phone + ", idle connections from " + c.idleClient);
        RunningServer running (limits);
        IdleConnectionFlood flood (running.port, 500, c.idleClient);

        const auto deadline = std::chrono::steady_clock::now() + 30s;

        while (! (flood.isHoldingAll() && flood.closedByServer() > 0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (10ms);

        ASSERT_TRUE (flood.isHoldingAll());
        ASSERT_GT (flood.closedByServer(), 0);

        // As many posts at once as one address may have connections.
        std::atomic<int> okReplies { 0 };
        std::vector<std::thread> phones;

        for (int i = 0; i < limits.maximumConnectionsPerPeer; ++i)
            phones.emplace_back ([&, i]
            {
                const auto body = std::string (512 * 1024, (char) ('a' + i));
                Client phone (running.port, c.phone);

                if (phone.send (postRequest ("/picture", body)) && phone.readReply (30s) == okWith (body))
                    ++okReplies;
            });

        for (auto& phone : phones)
            phone.join();

        EXPECT_EQ (okReplies.load(), limits.maximumConnectionsPerPeer);
    }
}

// One address keeps twice as many uploads going as the server has connections, each faster than
// the minimum rate and never finishing, and opens a new one for each that ends: it holds no more
// than its share, and a phone on another address gets every post through at once.
TEST (PictureServer, SlowUploadsFromOneAddressLeaveRoomForOtherAddresses)
{
    auto limits = limitsWith (5s, 60s);
    limits.maximumConnections = 4;
    limits.maximumConnectionsPerPeer = 2;
    limits.minimumBodyRate = 4 * 1024;
    limits.bodyRateWindow = 1s;
    RunningServer running (limits);

    std::atomic<bool> stopping { false };
    std::atomic<int> uploadsEnded { 0 };
    std::vector<std::thread> uploads;

    for (int i = 0; i < 2 * limits.maximumConnections; ++i)
        uploads.emplace_back ([&]
        {
            const std::string part (1024, 'u');

            while (! stopping)
            {
                // About ten kilobytes a second, of a body announced as ten megabytes.
                Client upload (running.port, "127.0.0.2");

                if (upload.send (bodyHead (10 << 20)))
                    while (! stopping && ! upload.waitForClose (100ms) && upload.send (part)) {}

                if (! stopping)
                {
                    ++uploadsEnded;
                    std::this_thread::sleep_for (20ms);
                }
            }
        });

    // The server has turned uploads of that address away, so it holds its share.
    const auto deadline = std::chrono::steady_clock::now() + 10s;

    while (uploadsEnded == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (10ms);

    EXPECT_GT (uploadsEnded.load(), 0);

    for (const auto* body : { "first", "second" })
    {
        Client phone (running.port, "127.0.0.3");
        ASSERT_TRUE (phone.send (postRequest ("/picture", body)));
        EXPECT_EQ (phone.readReply (10s), okWith (body));
    }

    stopping = true;

    for (auto& upload : uploads)
        upload.join();
}

// Phones post twelve-megapixel photographs while other clients hold connections without a
// request, stall their bodies or trickle them: every photograph is answered and stored.
TEST (PictureServer, PhonePostsSucceedBesideStalledBodiesAndHeldConnections)
{
    auto limits = limitsWith (1s, 120s);
    limits.bodyRateWindow = 1s;
    limits.unfinishedBodyBudget = 128 << 20;
    limits.unfinishedBodyBudgetPerPeer = limits.unfinishedBodyBudget;   // every client here has one address
    limits.maximumConnections = 8;

    std::mutex widthsLock;
    std::vector<int> widths;

    RunningServer running (limits, [&] (const std::string& body, std::string& reply)
    {
        const auto upload = nlohmann::json::parse (body);
        const auto& dataUrl = upload.at ("picture").at ("dataUrl").get_ref<const std::string&>();
        juce::MemoryOutputStream bytes;
        juce::Base64::convertFromBase64 (bytes, juce::String (dataUrl.substr (dataUrl.find (',') + 1)));
        const auto image = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getDataSize());

        const std::lock_guard lock (widthsLock);
        widths.push_back (image.getWidth());
        reply = okWith ("OK");
    });

    std::vector<std::string> dataUrls;

    for (int seed = 1; seed <= 2; ++seed)
        dataUrls.push_back (toDataUrl (makeJpeg (4000, 3000, seed)));

    const auto port = running.port;
    std::atomic<bool> phonesDone { false };
    std::atomic<int> held { 0 }, stalled { 0 }, trickled { 0 };
    std::vector<std::thread> hostile;

    // Connections without a request, four at a time, opened again as soon as they are dropped.
    for (int i = 0; i < 2; ++i)
        hostile.emplace_back ([&]
        {
            while (! phonesDone)
            {
                std::vector<std::unique_ptr<Client>> idle;

                for (int c = 0; c < 4; ++c)
                    idle.push_back (std::make_unique<Client> (port));

                for (auto& client : idle)
                    while (! phonesDone && ! client->waitForClose (100ms)) {}

                held += phonesDone ? 0 : 4;
            }
        });

    // A megabyte of a body announced as 200 MB, then nothing.
    for (int i = 0; i < 2; ++i)
        hostile.emplace_back ([&]
        {
            while (! phonesDone)
            {
                Client client (port);
                client.send (bodyHead (200u << 20) + std::string (1 << 20, 'x'));

                while (! phonesDone)
                    if (client.waitForClose (100ms))
                    {
                        ++stalled;
                        break;
                    }
            }
        });

    hostile.emplace_back ([&]
    {
        while (! phonesDone)
        {
            Client client (port);
            client.send (bodyHead (1 << 20));

            if (trickleUntilClosed (client, 5s) && ! phonesDone)
                ++trickled;
        }
    });

    // The phones come once every kind of hostile client has been dropped at least once; they
    // come back at once and keep every connection the server allows taken.
    const auto deadline = std::chrono::steady_clock::now() + 60s;

    while ((held < 4 || stalled < 2 || trickled < 1) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (10ms);

    const auto droppedInTime = held >= 4 && stalled >= 2 && trickled >= 1;
    std::atomic<int> okReplies { 0 };
    std::vector<std::thread> phones;

    for (int i = 0; i < 8; ++i)
        phones.emplace_back ([&, i]
        {
            const auto request = postRequest ("/picture", "{\"id\":\"phone-" + std::to_string (i) + "\",\"picture\":{\"dataUrl\":\""
                                                          + dataUrls[(size_t) i % dataUrls.size()] + "\"}}");
            Client phone (port);

            // The server decodes the photographs one after another: under the sanitizers on a
            // busy machine, the last reply comes minutes after its request.
            if (phone.send (request) && phone.readReply (400s) == okWith ("OK"))
                ++okReplies;
        });

    for (auto& phone : phones)
        phone.join();

    phonesDone = true;

    for (auto& thread : hostile)
        thread.join();

    EXPECT_TRUE (droppedInTime);
    EXPECT_EQ (okReplies.load(), 8);
    EXPECT_EQ (widths, std::vector<int> (8, 4000));
}
