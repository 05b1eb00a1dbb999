/*
 * Plays a web-view page against the plug-in's local server from test code: single HTTP GETs, a
 * one-off bridge handshake check, and a lasting bridge connection that calls native functions and
 * collects events. Every blocking exchange runs on a worker thread while the calling thread pumps
 * the message loop, because the native side answers there. A PageClient first loads the root page
 * (taking or reusing the cookie), then completes the bridge handshake, queues the first read and
 * only then starts its own io_context thread. From then on reads, writes and the pause flags are
 * touched only on that thread, while events, completions and the closed flag are shared with the
 * test thread under one mutex.
 */
#include "tests/support/PageClient.h"

#include "tests/support/TestEnvironment.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace testing_support
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace
{
    // Runs blocking network work on a thread of its own while the message loop turns, so that
    // the native side (which answers on the message thread) can answer.
    template <typename Work>
    void whilePumping (Work&& work)
    {
        std::atomic<bool> done { false };
        // The worker captures by reference, so it must be joined before returning; if the 20 s
        // pump gives up first, join still blocks until the work ends.
        std::thread worker ([&] { work(); done = true; });
        pumpUntil ([&] { return done.load(); }, 20000);
        worker.join();
    }

    std::string hostOf (std::uint16_t port) { return "127.0.0.1:" + std::to_string (port); }

    tcp::endpoint endpointOf (std::uint16_t port) { return { asio::ip::make_address_v4 ("127.0.0.1"), port }; }
}

std::pair<std::uint16_t, std::string> splitRootAddress (const juce::String& rootAddress)
{
    const auto afterHost = rootAddress.fromFirstOccurrenceOf ("127.0.0.1:", false, false);
    return { (std::uint16_t) afterHost.upToFirstOccurrenceOf ("/", false, false).getIntValue(),
             afterHost.fromFirstOccurrenceOf ("/", true, false).toStdString() };
}

HttpReply httpGet (std::uint16_t port, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers)
{
    HttpReply reply;

    whilePumping ([&]
    {
        try
        {
            asio::io_context io;
            beast::tcp_stream stream (io);
            stream.connect (endpointOf (port));

            http::request<http::empty_body> request (http::verb::get, target, 11);
            request.set (http::field::host, hostOf (port));

            for (const auto& [name, value] : headers)
                request.set (name, value);

            http::write (stream, request);

            beast::flat_buffer buffer;
            http::response_parser<http::string_body> parser;
            // Raised to 1 GiB because beast's default response body limit would fail the read of a
            // large page.
            parser.body_limit (std::uint64_t { 1 } << 30);
            http::read (stream, buffer, parser);

            const auto& response = parser.get();
            reply.status = (int) response.result_int();
            reply.body = response.body();

            // Names are lowered so lookups such as "set-cookie" work whatever case the server
            // used; a repeated header keeps only its last value.
            for (const auto& field : response)
                reply.headers[juce::String (std::string (field.name_string())).toLowerCase().toStdString()] = std::string (field.value());
        }
        catch (const std::exception&)
        {
            // Any failure, from a refused connection to an unparsable reply, is reported only as
            // status 0.
            reply.status = 0;
        }
    });

    return reply;
}

bool bridgeHandshakeSucceeds (std::uint16_t port, const std::string& cookie, const std::string& origin,
                              const std::string& host)
{
    bool succeeded = false;

    whilePumping ([&]
    {
        try
        {
            asio::io_context io;
            websocket::stream<tcp::socket> ws (io);
            ws.next_layer().connect (endpointOf (port));
            ws.set_option (websocket::stream_base::decorator ([&] (websocket::request_type& request)
            {
                // Each header is added only when its value is non-empty, so a test can check the
                // server's answer to its absence.
                if (! cookie.empty())
                    request.set (http::field::cookie, cookie);

                if (! origin.empty())
                    request.set (http::field::origin, origin);
            }));
            ws.handshake (host, "/__juce__/bridge");
            // handshake throws on any reply other than a successful upgrade, so reaching here
            // means the server accepted. An exception from close is swallowed without undoing
            // this.
            succeeded = true;
            ws.close (websocket::close_code::normal);
        }
        catch (const std::exception&)
        {
        }
    });

    return succeeded;
}

struct PageClient::Connection
{
    asio::io_context io;

    // A paused page has no read waiting: without this, its thread would end then, and a later
    // resume, call or send would never run.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard (io);
    websocket::stream<tcp::socket> ws { io };
    beast::flat_buffer buffer;
    std::deque<std::string> writes;
    std::thread thread;

    std::uint16_t port = 0;
    std::string cookie;
    HttpReply root;

    // Guards events, completions, closed, completionCount and nextResultId, which both the client
    // thread and the test thread use.
    mutable std::mutex lock;
    std::vector<Event> events;
    std::map<juce::int64, juce::var> completions;
    bool closed = false;
    int completionCount = 0;
    juce::int64 nextResultId = 0;

    // Used on the client's thread only.
    bool readingPaused = false, readWaits = false;

    // Reads form a chain: each completion handles its message and queues the next read. When
    // paused, the owed read is recorded so resumeReading restarts the chain exactly once.
    void read()
    {
        if (readingPaused)
        {
            readWaits = true;
            return;
        }

        ws.async_read (buffer, [this] (beast::error_code error, size_t)
        {
            // Any read error, including the server closing the bridge, ends the chain for good and
            // marks the connection closed.
            if (error)
            {
                const std::lock_guard guard (lock);
                closed = true;
                return;
            }

            received (beast::buffers_to_string (buffer.data()));
            // The whole buffer is consumed so the next message is not appended to this one.
            buffer.consume (buffer.size());
            read();
        });
    }

    // A frame is the event id, a newline, then JSON text; for "ping\n{}" the id is "ping" and the
    // json "{}". Frames without a newline are dropped.
    void received (const std::string& frame)
    {
        const auto split = frame.find ('\n');

        if (split == std::string::npos)
            return;

        Event event { juce::String (frame.substr (0, split)), frame.substr (split + 1), {} };
        event.payload = juce::JSON::fromString (juce::String::fromUTF8 (event.json.data(), (int) event.json.size()));

        const std::lock_guard guard (lock);

        if (event.eventId == "__juce__complete")
        {
            // Completions are keyed by promiseId; a repeated id overwrites the stored result but
            // still raises the count.
            completions[(juce::int64) event.payload["promiseId"]] = event.payload["result"];
            ++completionCount;
        }
        else
            events.push_back (std::move (event));
    }

    void send (std::string message)
    {
        // Posted so the write queue is touched only on the client thread. Beast allows one
        // async_write at a time, so only the message that finds the queue empty starts writing;
        // later ones are chained from completions.
        asio::post (io, [this, m = std::move (message)]() mutable
        {
            writes.push_back (std::move (m));

            if (writes.size() == 1)
                writeNext();
        });
    }

    void writeNext()
    {
        ws.text (true);
        ws.async_write (asio::buffer (writes.front()), [this] (beast::error_code error, size_t)
        {
            if (error)
            {
                // After a write error the queued messages are discarded and no further writes are
                // started.
                writes.clear();
                return;
            }

            writes.pop_front();

            if (! writes.empty())
                writeNext();
        });
    }
};

PageClient::PageClient (const juce::String& rootAddress, const std::string& cookie, int receiveBufferBytes)
    : connection (std::make_unique<Connection>())
{
    auto& c = *connection;
    const auto [port, target] = splitRootAddress (rootAddress);
    c.port = port;

    if (cookie.empty())
    {
        c.root = httpGet (port, target);
        const auto setCookie = c.root.headers.find ("set-cookie");

        if (c.root.status != 200 || setCookie == c.root.headers.end())
            throw std::runtime_error ("the root address did not answer with the page and its cookie");

        // Only the name=value pair before the first ';' is kept: "sid=abc; HttpOnly" gives
        // "sid=abc".
        c.cookie = setCookie->second.substr (0, setCookie->second.find (';'));
    }
    else
    {
        c.root = httpGet (port, target, { { "Cookie", cookie } });
        c.cookie = cookie;

        if (c.root.status != 200)
            throw std::runtime_error ("the root address did not answer with the page");
    }

    bool connected = false;

    whilePumping ([&]
    {
        try
        {
            auto& socket = c.ws.next_layer();
            socket.open (tcp::v4());

            // Set before connect so the window offered during the handshake already reflects the
            // fixed size.
            if (receiveBufferBytes > 0)
                socket.set_option (asio::socket_base::receive_buffer_size (receiveBufferBytes));

            socket.connect (endpointOf (c.port));
            // The origin is the one a page served from this same host and port would send.
            c.ws.set_option (websocket::stream_base::decorator ([origin = "http://" + hostOf (c.port), cookie = c.cookie] (websocket::request_type& request)
            {
                request.set (http::field::cookie, cookie);
                request.set (http::field::origin, origin);
            }));
            c.ws.read_message_max (std::uint64_t { 1 } << 30);
            c.ws.handshake (hostOf (c.port), "/__juce__/bridge");
            connected = true;
        }
        catch (const std::exception&)
        {
        }
    });

    if (! connected)
        throw std::runtime_error ("the bridge refused the page's connection");

    // The first read is queued before the thread starts; io.run then picks it up, and the work
    // guard keeps run going while no read waits.
    c.read();
    c.thread = std::thread ([&c] { c.io.run(); });
}

PageClient::~PageClient()
{
    auto& c = *connection;
    // The socket is closed on the client thread, which owns it; the pending read then fails and
    // marks the connection closed. Dropping the work guard lets run return once handlers finish,
    // so the join ends.
    asio::post (c.io, [&c]
    {
        beast::error_code ignored;
        c.ws.next_layer().close (ignored);
        c.work.reset();
    });
    c.thread.join();
}

std::optional<juce::var> PageClient::call (const juce::String& name, const juce::Array<juce::var>& params, int timeoutMilliseconds)
{
    auto& c = *connection;
    juce::int64 resultId;

    {
        const std::lock_guard guard (c.lock);
        // Ids count up from 0 per client, so each call waits only for its own completion.
        resultId = c.nextResultId++;
    }

    auto payload = std::make_unique<juce::DynamicObject>();
    payload->setProperty ("name", name);
    payload->setProperty ("params", params);
    payload->setProperty ("resultId", resultId);

    auto message = std::make_unique<juce::DynamicObject>();
    message->setProperty ("eventId", "__juce__invoke");
    message->setProperty ("payload", juce::var (payload.release()));
    // Sends {"eventId":"__juce__invoke","payload":{name, params, resultId}}; the answer arrives as
    // a "__juce__complete" event whose promiseId equals resultId.
    sendRaw (juce::JSON::toString (juce::var (message.release()), true).toStdString());

    std::optional<juce::var> result;

    pumpUntil ([&]
    {
        const std::lock_guard guard (c.lock);
        const auto found = c.completions.find (resultId);

        if (found == c.completions.end())
            return false;

        result = found->second;
        return true;
    }, timeoutMilliseconds);

    // Empty when no completion came in time; a late completion is still stored and counted but not
    // returned.
    return result;
}

void PageClient::pauseReading()
{
    // A read already in flight still completes and delivers its message; only the next read() sees
    // the flag.
    asio::post (connection->io, [&c = *connection] { c.readingPaused = true; });
}

void PageClient::resumeReading()
{
    asio::post (connection->io, [&c = *connection]
    {
        c.readingPaused = false;

        // exchange clears readWaits, so a second resume without a pause in between starts no
        // second read.
        if (std::exchange (c.readWaits, false))
            c.read();
    });
}

void PageClient::sendRaw (std::string message)
{
    connection->send (std::move (message));
}

std::vector<PageClient::Event> PageClient::events() const
{
    const std::lock_guard guard (connection->lock);
    return connection->events;
}

bool PageClient::waitForEvent (const juce::String& eventId, int count, int timeoutMilliseconds)
{
    // Each poll copies all events under the lock and counts those with this id.
    return pumpUntil ([&]
    {
        const auto received = events();
        return std::count_if (received.begin(), received.end(), [&] (const Event& e) { return e.eventId == eventId; }) >= count;
    }, timeoutMilliseconds);
}

int PageClient::completionCount() const
{
    const std::lock_guard guard (connection->lock);
    return connection->completionCount;
}

bool PageClient::isClosed() const
{
    const std::lock_guard guard (connection->lock);
    return connection->closed;
}

// Port, cookie and root reply are fixed by the constructor, so they are read without the lock.
std::uint16_t PageClient::getPort() const             { return connection->port; }
const std::string& PageClient::getCookie() const      { return connection->cookie; }
const HttpReply& PageClient::getRootReply() const     { return connection->root; }
}
