#include "editor/webview/PageServer.h"

#include "core/ConnectionAcceptor.h"
#include "core/ForkedChildSockets.h"
#include "editor/webview/InitialisationScript.h"
#include "editor/webview/PageAccess.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>


namespace webview
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace
{
    // Bounds how long one request may take to arrive; read() sets it anew before each request, and
    // handle() clears it before a bridge takes the socket.
    constexpr auto requestTimeout = std::chrono::seconds (30);
    // A request whose header exceeds 16 KiB fails to parse, and its connection is closed.
    constexpr std::uint32_t headerLimit = 16 * 1024;

    // The page opens a few connections for its files and one for the bridge; any other local
    // process could otherwise take every descriptor of the host with idle connections.
    constexpr int maximumConnections = 16;

    // What may wait for a page that has stopped reading (a hung page) before its connection ends.
    constexpr size_t sendQueueLimit = size_t { 1 } << 30;

    using ChildProcessGuard = forkedChildSockets::Guard;

    // Wraps the characters of a Beast string view as a std::string_view without copying them, for
    // the PageAccess checks.
    std::string_view asView (beast::string_view text) { return { text.data(), text.size() }; }
}

class HttpSession;
class BridgeSession;

struct PageServer::Core : public std::enable_shared_from_this<Core>
{
    // Binds before the thread starts, so the port, and with it the token, policy and root address,
    // are known once construction returns. Port 0 asks the system for a free one, read back from
    // local_endpoint; a failing open, bind or listen throws out of the PageServer constructor.
    Core (Callbacks c, std::map<std::string, std::string> s, std::uint64_t limit, int userScripts,
          const juce::StringArray& connectionOrigins)
        : scripts (std::move (s)), callbacks (std::move (c)), messageLimit (limit), numUserScripts (userScripts)
    {
        acceptor.open (tcp::v4());
        acceptorGuard.emplace ((int) acceptor.native_handle());
        acceptor.bind ({ asio::ip::make_address_v4 ("127.0.0.1"), 0 });
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        std::vector<std::string> origins;

        for (const auto& origin : connectionOrigins)
            origins.push_back (origin.toStdString());

        // The policy depends only on the port and origins, which never change, so it is computed
        // once and read unlocked by every reply; access itself changes on renewal.
        access.emplace (port, PageAccess::newToken(), std::move (origins));
        policy = access->contentSecurityPolicy();
    }

    void start()
    {
        // Queues the first accept before the thread calls io.run, so run finds work and does not
        // return at once.
        accepting.acceptIfRoom();
        thread = std::thread ([this] { run(); });
    }

    void stop()
    {
        // Stopping io makes run return without waiting for open connections; the join ensures that
        // no handler is running once destruction goes on.
        io.stop();

        if (thread.joinable())
            thread.join();
    }

    void run()
    {
        // A failure inside one connection's handler ends that handler only; serving goes on.
        for (;;)
        {
            try
            {
                // run returns normally only after stop or when no work is left; an exception from
                // a handler unwinds out of run, is logged, and the loop calls run again.
                io.run();
                return;
            }
            catch (const std::exception& e)
            {
                juce::Logger::writeToLog ("Page server: " + juce::String::fromUTF8 (e.what()));
            }

            // The failure may have come while a connection was taken on.
            accepting.acceptIfRoom();
        }
    }

    ConnectionRoster::Id takeOn (tcp::socket socket);
    void answer (std::uint64_t id, std::optional<Resource> resource);
    /** Makes the session the page's bridge, ending the one before; false, and the session ended,
        when its page was renewed since its handshake was checked. */
    bool makeLive (const std::shared_ptr<BridgeSession>& session);
    void endLiveBefore (std::uint64_t generation);

    // The Answer holds only a weak reference and posts to io, so it may be called from any thread
    // and after the server has gone. A second answer for the same id finds nothing in awaiting.
    PageServer::Answer makeAnswer (std::uint64_t id)
    {
        return [weak = weak_from_this(), id] (std::optional<Resource> resource)
        {
            if (auto alive = weak.lock())
                asio::post (alive->io, [core = alive.get(), id, r = std::move (resource)]() mutable
                {
                    core->answer (id, std::move (r));
                });
        };
    }

    // Outlives the context: its sessions leave the roster as they end. Used on the server thread
    // only. All clients share one address, and the page's requests come from this machine at once:
    // no grace period, so that a queue of idle connections drains at full speed.
    ConnectionRoster roster { maximumConnections, maximumConnections, std::chrono::milliseconds (0) };

    // Declared first: everything below closes its sockets while the context still exists.
    asio::io_context io;
    tcp::acceptor acceptor { io };
    std::optional<ChildProcessGuard> acceptorGuard;
    // Hands each accepted socket to takeOn, whose result is the new session's roster id.
    ConnectionAcceptor accepting { acceptor, roster, [this] (tcp::socket socket) { return takeOn (std::move (socket)); } };
    std::uint16_t port = 0;

    // The page's secret, cookie and scripts change when the page is loaded afresh (on the message
    // thread) and are read by every request (on the server thread).
    std::mutex pageLock;
    // Optional only because it is made in the constructor body once the port is known; it is
    // always set before start.
    std::optional<PageAccess> access;
    std::map<std::string, std::string> scripts;
    // Compared with a bridge's own generation in makeLive and endLiveBefore, so that bridges of a
    // renewed page are ended.
    std::uint64_t pageGeneration = 0;  // counts the renewals

    std::string policy;
    const Callbacks callbacks;
    const std::uint64_t messageLimit;
    const int numUserScripts;

    // Used on the server thread only.
    std::map<std::uint64_t, std::shared_ptr<HttpSession>> awaiting;
    std::uint64_t nextAwaitingId = 0;
    // Weak: a session is kept alive by its pending handlers; once they end, this expires and
    // senders report their frames as dropped.
    std::weak_ptr<BridgeSession> live;
    // Atomic because getConnectionNumber reads it from any thread while makeLive increments it on
    // the server thread.
    std::atomic<std::uint64_t> liveConnections { 0 };

    std::thread thread;
};

// One WebSocket connection of the bridge. It reads until the socket fails and passes text messages
// to the message callback only while it is the live session. Outgoing frames queue in order with
// one write in flight at a time, and each frame's whenWritten is told once, when written or
// dropped.
class BridgeSession : public std::enable_shared_from_this<BridgeSession>
{
public:
    // Never waiting in the roster: the live bridge is never dropped to make room.
    BridgeSession (PageServer::Core& c, tcp::socket socket, std::uint64_t generation)
        : pageGeneration (generation), core (c), ws (std::move (socket)),
          guard ((int) beast::get_lowest_layer (ws).socket().native_handle()),
          rosterId (core.roster.add ({}, [] { return false; })) {}

    // Removing the roster entry frees its slot; frames still queued when the last reference goes
    // are reported as dropped.
    ~BridgeSession()
    {
        core.roster.remove (rosterId);
        tellWritten();
    }

    // The upgrade request is kept as a member because async_accept still reads it after this
    // returns. read_message_max makes an oversized message fail the read with message_too_big,
    // which ends the connection.
    void accept (http::request<http::empty_body> upgrade)
    {
        request = std::move (upgrade);
        ws.set_option (websocket::stream_base::timeout::suggested (beast::role_type::server));
        ws.read_message_max (core.messageLimit);

        // An event goes out as one frame written straight from its text: fragmenting it through
        // a small buffer costs a system call per few kilobytes of a picture event.
        ws.auto_fragment (false);

        // makeLive refuses a session whose page was renewed after its handshake was checked; then
        // no read starts, and the session goes with this handler's reference.
        ws.async_accept (request, [self = shared_from_this()] (beast::error_code error)
        {
            if (error || ! self->core.makeLive (self))
                return;

            self->read();
        });
    }

    // Runs on the server thread. Only a frame that finds the queue empty starts a write; frames
    // sent while a write is in flight wait and go out in order from writeNext's handler.
    void send (std::string frame, PageServer::Written whenWritten)
    {
        if (ended)
            return told (whenWritten);

        // The limit counts every byte not yet written, the frame in flight included: with a full
        // gigabyte queued, even a one-byte frame ends the connection.
        if (queuedBytes + frame.size() > sendQueueLimit)
        {
            // The write in flight still uses the queue's front: closing ends it, and its handler
            // empties the queue.
            juce::Logger::writeToLog ("Page bridge: the page stopped reading; its connection ends");
            end();
            return told (whenWritten);
        }

        queuedBytes += frame.size();
        queue.push_back ({ std::move (frame), std::move (whenWritten) });

        if (queue.size() == 1)
            writeNext();
    }

    /** The page (secret and cookie) whose connection this is. */
    const std::uint64_t pageGeneration;

    // Closing the socket fails every pending read and write of the stream, whose handlers then
    // drop their references; ended makes later sends report their frames at once.
    void end()
    {
        ended = true;
        beast::error_code ignored;
        beast::get_lowest_layer (ws).socket().close (ignored);
    }

private:
    // Each message arrives whole in buffer and is consumed before the next read, so messages never
    // run together. Binary messages and those of a session no longer live are read and discarded.
    void read()
    {
        ws.async_read (buffer, [self = shared_from_this()] (beast::error_code error, size_t)
        {
            if (error)
            {
                if (error == websocket::error::message_too_big)
                    juce::Logger::writeToLog ("Page bridge: a message above the size limit ended its connection");

                return;
            }

            auto message = beast::buffers_to_string (self->buffer.data());
            self->buffer.consume (self->buffer.size());

            if (self->core.live.lock() == self && self->ws.got_text())
                self->core.callbacks.message (std::move (message));

            self->read();
        });
    }

    struct Outgoing
    {
        std::string frame;
        PageServer::Written whenWritten;
    };

    static void told (const PageServer::Written& whenWritten)
    {
        if (whenWritten)
            whenWritten();
    }

    /** Tells every queued frame's sender that it is done with, and empties the queue. */
    void tellWritten()
    {
        for (const auto& outgoing : std::exchange (queue, {}))
            told (outgoing.whenWritten);

        queuedBytes = 0;
    }

    // Writes the front frame as one text message. It stays in the queue until its write ends, so
    // the buffer stays valid during the write; on error every queued frame, front included, is
    // told as dropped.
    void writeNext()
    {
        ws.text (true);
        ws.async_write (asio::buffer (queue.front().frame), [self = shared_from_this()] (beast::error_code error, size_t)
        {
            if (error)
                return self->tellWritten();

            auto written = std::move (self->queue.front());
            self->queuedBytes -= written.frame.size();
            self->queue.pop_front();
            told (written.whenWritten);

            if (! self->queue.empty())
                self->writeNext();
        });
    }

    PageServer::Core& core;
    websocket::stream<beast::tcp_stream> ws;
    ChildProcessGuard guard;
    http::request<http::empty_body> request;
    beast::flat_buffer buffer;
    std::deque<Outgoing> queue;
    size_t queuedBytes = 0;
    bool ended = false;
    const ConnectionRoster::Id rosterId;
};

// One HTTP connection. It reads requests one at a time with a fresh parser, checks each under
// pageLock, and writes one response before reading the next request or closing. While a resource
// answer is pending, its entry in Core::awaiting keeps it alive.
class HttpSession : public std::enable_shared_from_this<HttpSession>
{
public:
    HttpSession (PageServer::Core& c, tcp::socket socket)
        : core (c), stream (std::move (socket)), guard ((int) stream.socket().native_handle()),
          rosterId (core.roster.add ({}, [this] { return closeUnlessRequestArrives (stream.socket(), [this] { close(); }); })) {}

    ~HttpSession() { core.roster.remove (rosterId); }

    ConnectionRoster::Id getRosterId() const { return rosterId; }

    // The session counts as waiting in the roster only while a request is awaited, not while one
    // is being answered.
    void read()
    {
        parser.emplace();
        parser->header_limit (headerLimit);
        stream.expires_after (requestTimeout);
        core.roster.setWaiting (rosterId, true);

        http::async_read (stream, buffer, *parser, [self = shared_from_this()] (beast::error_code error, size_t)
        {
            self->core.roster.setWaiting (self->rosterId, false);

            if (error)
                self->close();
            else
                self->handle();
        });
    }

    // No resource gives 404 with the connection kept open if the request allowed it; an HTML body
    // gets the script tags added, and other types are sent unchanged.
    void answer (std::optional<Resource> resource)
    {
        if (! resource.has_value())
            return reply (http::status::not_found, "text/plain", "Not found", true);

        std::string body (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());

        if (resource->mimeType == "text/html")
            body = withScriptTags (body, core.numUserScripts);

        reply (http::status::ok, resource->mimeType.toStdString(), std::move (body), true);
    }

private:
    // The checks run in order: Host, then for an upgrade its path, cookie and Origin, then the
    // method, then the secret or cookie. The lock covers every read of access and scripts and is
    // released before any write or callback, so renewPage never waits on the network.
    void handle()
    {
        const auto& request = parser->get();
        std::unique_lock<std::mutex> pageLock (core.pageLock);
        auto& access = *core.access;

        if (! access.isOwnHost (asView (request[http::field::host])))
            return refuse (http::status::forbidden, pageLock);

        const auto target = asView (request.target());
        const auto queryStart = target.find ('?');
        const auto path = std::string (target.substr (0, queryStart));
        const auto query = queryStart == std::string_view::npos ? std::string_view() : target.substr (queryStart + 1);
        // Computed before takeRootSecret can make a new cookie, so on the root request it reflects
        // the cookie the browser already had.
        const auto cookieOk = access.cookieIsCurrent (asView (request[http::field::cookie]));

        if (websocket::is_upgrade (request))
        {
            if (path != bridgePath || ! cookieOk || ! access.isOwnOrigin (asView (request[http::field::origin])))
                return refuse (http::status::forbidden, pageLock);

            // Read under the same lock as the checks: a renewal after this point raises
            // pageGeneration, and makeLive then ends this bridge.
            const auto generation = core.pageGeneration;
            pageLock.unlock();
            // The bridge sets its own WebSocket timeouts; the HTTP deadline must not close the
            // socket it is about to take over.
            stream.expires_never();
            std::make_shared<BridgeSession> (core, stream.release_socket(), generation)->accept (parser->release());
            return;
        }

        if (request.method() != http::verb::get)
            return refuse (http::status::method_not_allowed, pageLock);

        // The root request with the secret goes on to be served like any other path but carries
        // the new cookie; later requests, reloads of "/" among them, are admitted by the cookie
        // alone.
        if (access.takeRootSecret (path, query))
            setCookie = access.setCookieHeader();
        else if (! cookieOk)
            return refuse (http::status::forbidden, pageLock);

        keepAlive = request.keep_alive();

        // Built-in scripts are served from memory. The text is copied under the lock because
        // renewPage may replace the initialisation script.
        if (const auto script = core.scripts.find (path); script != core.scripts.end())
        {
            auto text = script->second;
            pageLock.unlock();
            return reply (http::status::ok, "text/javascript", std::move (text), keepAlive);
        }

        pageLock.unlock();

        // The session waits in awaiting until answer finds its id; the path passed on carries no
        // query.
        const auto id = core.nextAwaitingId++;
        core.awaiting.emplace (id, shared_from_this());
        core.callbacks.resource (path, core.makeAnswer (id));
    }

    // A refusal never carries a cookie and always closes the connection after its reply.
    void refuse (http::status status, std::unique_lock<std::mutex>& pageLock)
    {
        pageLock.unlock();
        setCookie.clear();
        keepAlive = false;
        reply (status, "text/plain", std::string (http::obsolete_reason (status)), false);
    }

    // The connection stays open only when both the caller and the request allow it. Every answer
    // carries the same policy and no-store, so neither page files nor the root answer are kept in
    // a cache.
    void reply (http::status status, const std::string& mimeType, std::string body, bool keepOpen)
    {
        // 11 is Beast's encoding of HTTP/1.1.
        response.emplace (status, 11);
        response->set (http::field::server, "Kelvory");

        if (! mimeType.empty())
            response->set (http::field::content_type, mimeType);

        response->set ("Content-Security-Policy", core.policy);
        response->set ("X-Content-Type-Options", "nosniff");
        response->set (http::field::cache_control, "no-store");
        response->set ("Referrer-Policy", "no-referrer");

        if (! setCookie.empty())
            response->set (http::field::set_cookie, std::exchange (setCookie, {}));

        response->keep_alive (keepOpen && keepAlive);
        response->body() = std::move (body);
        response->prepare_payload();

        // The response stays in the session until its write ends; then either the next request is
        // read on the same connection or the connection closes.
        http::async_write (stream, *response, [self = shared_from_this()] (beast::error_code error, size_t)
        {
            if (error || ! self->response->keep_alive())
                self->close();
            else
                self->read();
        });
    }

    // Shuts down the sending side before closing, so the peer sees the end of the stream before
    // the socket goes.
    void close()
    {
        beast::error_code ignored;
        stream.socket().shutdown (tcp::socket::shutdown_send, ignored);
        stream.close();
    }

    PageServer::Core& core;
    beast::tcp_stream stream;
    ChildProcessGuard guard;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::empty_body>> parser;
    std::optional<http::response<http::string_body>> response;
    std::string setCookie;
    bool keepAlive = false;
    const ConnectionRoster::Id rosterId;
};

// The session keeps itself alive through the handler of its pending read; no other reference is
// kept.
ConnectionRoster::Id PageServer::Core::takeOn (tcp::socket socket)
{
    const auto session = std::make_shared<HttpSession> (*this, std::move (socket));
    session->read();
    return session->getRosterId();
}

// An id that is not found was answered before, and the repeated answer is ignored; the entry is
// erased first, so the session holds the last reference while it replies.
void PageServer::Core::answer (std::uint64_t id, std::optional<Resource> resource)
{
    const auto found = awaiting.find (id);

    if (found == awaiting.end())
        return;

    auto session = std::move (found->second);
    awaiting.erase (found);
    session->answer (std::move (resource));
}

// The generation check runs under pageLock because renewPage changes the generation on the message
// thread. Example: a handshake checked at generation 2 that completes after renewPage made it 3 is
// ended, and live stays as it was.
bool PageServer::Core::makeLive (const std::shared_ptr<BridgeSession>& session)
{
    // A handshake checked before a renewal may finish after it: its page is gone.
    {
        const std::lock_guard<std::mutex> lock (pageLock);

        if (session->pageGeneration < pageGeneration)
        {
            session->end();
            return false;
        }
    }

    if (auto previous = live.lock())
        previous->end();

    live = session;
    ++liveConnections;
    return true;
}

// Posted by renewPage: it ends the live bridge only if that bridge belongs to an older page, so a
// bridge of the new page that went live first is kept.
void PageServer::Core::endLiveBefore (std::uint64_t generation)
{
    if (auto previous = live.lock(); previous != nullptr && previous->pageGeneration < generation)
        previous->end();
}

PageServer::PageServer (Callbacks callbacks, std::map<std::string, std::string> scripts,
                        std::uint64_t messageLimit, int numUserScripts, const juce::StringArray& connectionOrigins)
    : core (std::make_shared<Core> (std::move (callbacks), std::move (scripts), messageLimit, numUserScripts, connectionOrigins))
{
    core->start();
}

PageServer::~PageServer()
{
    core->stop();
}

std::string PageServer::getRootAddress() const
{
    const std::lock_guard<std::mutex> lock (core->pageLock);
    return core->access->rootAddress();
}

// The token is made before the lock is taken, so a missing random source throws with nothing
// changed. Secret, script and generation change together under the lock, so each request sees
// either the old page or the new one, never a mix.
void PageServer::renewPage (std::string initialisationScriptText)
{
    auto secret = PageAccess::newToken();
    std::uint64_t generation = 0;

    {
        const std::lock_guard<std::mutex> lock (core->pageLock);
        core->access->renew (std::move (secret));
        core->scripts[initialisationScriptPath] = std::move (initialisationScriptText);
        generation = ++core->pageGeneration;
    }

    // Whatever is left of the old page's bridge belongs to a page that is gone.
    asio::post (core->io, [core = core.get(), generation] { core->endLiveBefore (generation); });
}

std::uint64_t PageServer::getConnectionNumber() const noexcept
{
    return core->liveConnections.load();
}

// Each path tells whenWritten once: through send when a bridge is live, at once on the server
// thread when none is, or on the caller's thread when the server has gone.
PageServer::Sender PageServer::makeSender() const
{
    return [weak = std::weak_ptr<Core> (core)] (std::string frame, Written whenWritten)
    {
        if (auto alive = weak.lock())
            asio::post (alive->io, [core = alive.get(), f = std::move (frame), w = std::move (whenWritten)]() mutable
            {
                if (auto session = core->live.lock())
                    session->send (std::move (f), std::move (w));
                else if (w)
                    w();
            });
        else if (whenWritten)
            whenWritten();
    };
}
} // namespace webview
