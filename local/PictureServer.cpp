#include "local/PictureServer.h"

#include "core/ConnectionAcceptor.h"
#include "core/ForkedChildSockets.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional.hpp>
#include <juce_core/juce_core.h>

#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <map>
#include <memory>
#include <optional>

namespace
{
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    namespace http = beast::http;
    using tcp = asio::ip::tcp;

    constexpr std::size_t readChunkSize = 64 * 1024;

    const std::string badRequestReply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string notFoundReply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string tooLargeReply = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string unavailableReply = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string continueReply = "HTTP/1.1 100 Continue\r\n\r\n";

    /** A body kept as text that grows only with the bytes that arrive. The Content-Length is the
        client's claim: reserving it up front would let a client that sends a few bytes hold that
        much memory for the whole content time-out. */
    struct ArrivingTextBody
    {
        using value_type = std::string;

        class reader
        {
        public:
            template <bool isRequest, class Fields>
            reader (http::header<isRequest, Fields>&, value_type& b) : body (b) {}

            void init (const boost::optional<std::uint64_t>&, beast::error_code& error)
            {
                error = {};
            }

            template <class ConstBufferSequence>
            std::size_t put (const ConstBufferSequence& buffers, beast::error_code& error)
            {
                const auto before = body.size();

                for (const auto part : beast::buffers_range_ref (buffers))
                    body.append (static_cast<const char*> (part.data()), part.size());

                error = {};
                return body.size() - before;
            }

            void finish (beast::error_code& error)
            {
                error = {};
            }

        private:
            value_type& body;
        };
    };

    using Request = http::request<ArrivingTextBody>;

    bool isPictureResource (const Request& request)
    {
        const auto target = request.target();
        const auto path = target.substr (0, target.find ('?'));
        return request.method() == http::verb::post && path == "/picture";
    }

    /** The client's address, IPv4 clients of the dual-stack socket in their IPv4 form. */
    std::string peerOf (const tcp::socket& socket)
    {
        beast::error_code error;
        auto address = socket.remote_endpoint (error).address();

        if (address.is_v6() && address.to_v6().is_v4_mapped())
            address = asio::ip::make_address_v4 (asio::ip::v4_mapped, address.to_v6());

        return error ? std::string() : address.to_string();
    }

    /** What the connections of one run share, all used on the server thread only. */
    struct SharedState
    {
        explicit SharedState (const PictureServer::Limits& limits)
            : roster (limits.maximumConnections, limits.maximumConnectionsPerPeer, limits.waitingGrace) {}

        ConnectionRoster roster;
        std::uint64_t unfinishedBodyBytes = 0;

        /** The unfinished bodies' bytes of each address that has any. */
        std::map<std::string, std::uint64_t> unfinishedBodyBytesOf;

        /** Moves the count of an address's unfinished bodies from before to after. */
        void countBodyBytes (const std::string& peer, std::uint64_t before, std::uint64_t after)
        {
            unfinishedBodyBytes = unfinishedBodyBytes - before + after;
            auto& ofPeer = unfinishedBodyBytesOf[peer];
            ofPeer = ofPeer - before + after;

            if (ofPeer == 0)
                unfinishedBodyBytesOf.erase (peer);
        }

        std::uint64_t bodyBytesOf (const std::string& peer) const
        {
            const auto found = unfinishedBodyBytesOf.find (peer);
            return found != unfinishedBodyBytesOf.end() ? found->second : 0;
        }

        /** Time spent in the handler, during which no connection reads. */
        std::chrono::steady_clock::duration handlerTime {};
    };

    /** One client connection: reads requests one after another, each with its own time-outs. */
    class Connection : public std::enable_shared_from_this<Connection>
    {
    public:
        Connection (tcp::socket socket, const PictureServer::Settings& s, SharedState& state)
            : stream (std::move (socket)), settings (s), limits (s.limits), shared (state),
              rateTimer (stream.get_executor()), idleTimer (stream.get_executor()), peer (peerOf (stream.socket())),
              rosterId (shared.roster.add (peer, [this] { return closeUnlessRequestArrives (stream.socket(), [this] { close(); }); },
                                          [this] { close(); }))
        {
            // Reads take as much as the buffer has room for: without room they go 512 bytes at a
            // time, which makes a photograph thousands of reads.
            buffer.reserve (readChunkSize);
        }

        ~Connection()
        {
            shared.countBodyBytes (peer, heldBodyBytes, 0);
            shared.roster.remove (rosterId);
        }

        ConnectionRoster::Id getRosterId() const { return rosterId; }

        /** Waits for the next request. Its first bytes are left in the socket until the
            connection counts as busy: read earlier, they would be out of the socket while their
            completion waits its turn, and the connection could be taken for an idle one. */
        void readHeader()
        {
            shared.roster.setWaiting (rosterId, true);
            awaitingRequest = true;
            const auto deadline = std::chrono::steady_clock::now() + limits.requestTimeout;

            idleTimer.expires_at (deadline);
            idleTimer.async_wait ([self = shared_from_this()] (beast::error_code error)
                                  {
                                      if (! error && self->awaitingRequest)
                                          self->close();
                                  });

            // Bytes already buffered (a request sent right behind the last one) are a request.
            if (buffer.size() > 0)
                return readHeaderBytes (deadline);

            stream.socket().async_wait (tcp::socket::wait_read,
                                        [self = shared_from_this(), deadline] (beast::error_code error)
                                        {
                                            if (error)
                                                return self->close();

                                            self->readHeaderBytes (deadline);
                                        });
        }

    private:
        void readHeaderBytes (std::chrono::steady_clock::time_point deadline)
        {
            awaitingRequest = false;
            idleTimer.cancel();
            shared.roster.setWaiting (rosterId, false);
            parser.emplace();
            parser->body_limit (limits.bodyLimit);
            stream.expires_at (deadline);
            http::async_read_header (stream, buffer, *parser,
                                     [self = shared_from_this()] (beast::error_code error, std::size_t)
                                     {
                                         self->onHeader (error);
                                     });
        }

        void onHeader (beast::error_code error)
        {
            if (error)
                return fail (error);

            const auto& request = parser->get();

            if (! isPictureResource (request))
                return send (notFoundReply, false);

            stream.expires_after (limits.contentTimeout);

            if (beast::iequals (request[http::field::expect], "100-continue"))
            {
                asio::async_write (stream, asio::buffer (continueReply),
                                   [self = shared_from_this()] (beast::error_code writeError, std::size_t)
                                   {
                                       if (writeError)
                                           return self->close();

                                       self->readBody();
                                   });
                return;
            }

            readBody();
        }

        void readBody()
        {
            readingBody = true;
            startRateWindow();
            readBodyPart();
        }

        void readBodyPart()
        {
            if (parser->is_done())
            {
                stopReadingBody();
                return onBody();
            }

            http::async_read_some (stream, buffer, *parser,
                                   [self = shared_from_this()] (beast::error_code error, std::size_t)
                                   {
                                       self->onBodyPart (error);
                                   });
        }

        void onBodyPart (beast::error_code error)
        {
            if (! readingBody)
                return;

            if (! holdArrivedBody())
                return refuse (unavailableReply);

            if (error)
                return fail (error);

            readBodyPart();
        }

        void onBody()
        {
            const auto keepAlive = parser->keep_alive();
            reply.clear();

            const auto started = std::chrono::steady_clock::now();

            try
            {
                settings.handler (parser->get().body(), reply);
            }
            catch (...)
            {
                shared.handlerTime += std::chrono::steady_clock::now() - started;
                return close();
            }

            shared.handlerTime += std::chrono::steady_clock::now() - started;
            releaseBody();
            send (reply, keepAlive);
        }

        /** Counts the body's new bytes against the budget and the address's share of it; false
            when they take either past it. */
        bool holdArrivedBody()
        {
            const auto size = (std::uint64_t) parser->get().body().size();
            shared.countBodyBytes (peer, heldBodyBytes, size);
            heldBodyBytes = size;
            return shared.unfinishedBodyBytes <= limits.unfinishedBodyBudget
                && shared.bodyBytesOf (peer) <= limits.unfinishedBodyBudgetPerPeer;
        }

        void releaseBody()
        {
            shared.countBodyBytes (peer, heldBodyBytes, 0);
            heldBodyBytes = 0;
            parser.reset();
        }

        void stopReadingBody()
        {
            readingBody = false;
            rateTimer.cancel();
        }

        void startRateWindow()
        {
            bytesBeforeWindow = heldBodyBytes;
            handlerTimeBeforeWindow = shared.handlerTime;
            waitForRateCheck (limits.bodyRateWindow);
        }

        void waitForRateCheck (std::chrono::steady_clock::duration delay)
        {
            rateTimer.expires_after (delay);
            rateTimer.async_wait ([self = shared_from_this()] (beast::error_code error)
                                  {
                                      if (! error)
                                          self->checkBodyRate();
                                  });
        }

        /** Drops a sender slower than the minimum rate over the window just ended. */
        void checkBodyRate()
        {
            if (! readingBody)
                return;

            // While the handler ran, no body could arrive: the window grows by that time.
            if (const auto handlerTimeInWindow = shared.handlerTime - handlerTimeBeforeWindow; handlerTimeInWindow.count() > 0)
            {
                handlerTimeBeforeWindow = shared.handlerTime;
                return waitForRateCheck (handlerTimeInWindow);
            }

            // Bytes that arrived but wait unread in the socket were sent in time.
            beast::error_code ignored;
            const auto waiting = (std::uint64_t) stream.socket().available (ignored);
            const auto minimum = limits.minimumBodyRate * (std::uint64_t) limits.bodyRateWindow.count() / 1000;

            if (heldBodyBytes - bytesBeforeWindow + waiting >= minimum)
                return startRateWindow();

            stopReadingBody();
            close();
        }

        void fail (beast::error_code error)
        {
            stopReadingBody();

            if (error == http::error::body_limit)
                return send (tooLargeReply, false);

            // Malformed requests are answered; a connection that closed, broke off or timed out is
            // only closed.
            const auto malformed = error.category() == http::make_error_code (http::error::bad_target).category()
                                   && error != http::error::end_of_stream && error != http::error::partial_message;

            if (malformed)
                return send (badRequestReply, false);

            close();
        }

        /** Answers a request whose body is still arriving and closes: the body is let go at once,
            and what the client still sends is read and dropped, so that the answer reaches it
            instead of a reset. */
        void refuse (const std::string& bytes)
        {
            stopReadingBody();
            releaseBody();
            stream.expires_after (limits.requestTimeout);
            asio::async_write (stream, asio::buffer (bytes),
                               [self = shared_from_this()] (beast::error_code error, std::size_t)
                               {
                                   if (error)
                                       return self->close();

                                   beast::error_code ignored;
                                   self->stream.socket().shutdown (tcp::socket::shutdown_send, ignored);
                                   self->buffer.clear();
                                   self->drain();
                               });
        }

        void drain()
        {
            stream.async_read_some (buffer.prepare (readChunkSize),
                                    [self = shared_from_this()] (beast::error_code error, std::size_t)
                                    {
                                        if (error)
                                            return self->close();

                                        self->drain();
                                    });
        }

        void send (const std::string& bytes, bool keepAlive)
        {
            stream.expires_after (limits.contentTimeout);
            asio::async_write (stream, asio::buffer (bytes),
                               [self = shared_from_this(), keepAlive] (beast::error_code error, std::size_t)
                               {
                                   if (! error && keepAlive)
                                       return self->readHeader();

                                   self->close();
                               });
        }

        void close()
        {
            awaitingRequest = false;
            idleTimer.cancel();
            beast::error_code ignored;
            stream.socket().shutdown (tcp::socket::shutdown_both, ignored);
            stream.close();
        }

        beast::tcp_stream stream;
        const PictureServer::Settings& settings;
        const PictureServer::Limits& limits;
        SharedState& shared;
        beast::flat_buffer buffer;
        std::optional<http::request_parser<ArrivingTextBody>> parser;
        std::string reply;

        asio::steady_timer rateTimer, idleTimer;
        const std::string peer;
        bool readingBody = false, awaitingRequest = false;
        std::uint64_t heldBodyBytes = 0, bytesBeforeWindow = 0;
        std::chrono::steady_clock::duration handlerTimeBeforeWindow {};

        const ConnectionRoster::Id rosterId;
    };

    /** The listening socket and what accepts on it. */
    class Listener
    {
    public:
        /** Binds and listens; throws when the port cannot be bound. */
        Listener (asio::io_context& context, std::uint16_t port, const PictureServer::Settings& settings, SharedState& shared)
            : acceptor (context),
              accepting (acceptor, shared.roster, [&settings, &shared] (tcp::socket socket)
                         {
                             const auto connection = std::make_shared<Connection> (std::move (socket), settings, shared);
                             connection->readHeader();
                             return connection->getRosterId();
                         })
        {
            tcp::endpoint endpoint (tcp::v6(), port);

            try
            {
                acceptor.open (endpoint.protocol());
            }
            catch (const boost::system::system_error& error)
            {
                if (error.code() != asio::error::address_family_not_supported)
                    throw;

                endpoint = tcp::endpoint (tcp::v4(), port);
                acceptor.open (endpoint.protocol());
            }

            if (endpoint.protocol() == tcp::v6())
                acceptor.set_option (asio::ip::v6_only (false));

            // A browser child forked from the host must not keep the port bound after a mode switch.
            keptFromChildren.emplace ((int) acceptor.native_handle());

            acceptor.set_option (asio::socket_base::reuse_address (true));
            acceptor.bind (endpoint);
            acceptor.listen();

            // The kernel hands a connection over once its first bytes have come, or a second or
            // so (at least the grace of a waiting connection) after it opened without them: a
            // phone between its connect and its request is never taken for an idle connection
            // and pushed out by connections that send nothing.
            const auto graceSeconds = std::chrono::ceil<std::chrono::seconds> (settings.limits.waitingGrace).count();
            const int deferSeconds = (int) std::max<decltype (graceSeconds)> (1, graceSeconds);
            ::setsockopt (acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof (deferSeconds));
        }

        std::uint16_t getPort() const { return acceptor.local_endpoint().port(); }

        void acceptIfRoom() { accepting.acceptIfRoom(); }

    private:
        tcp::acceptor acceptor;
        std::optional<forkedChildSockets::Guard> keptFromChildren;
        ConnectionAcceptor accepting;
    };
}

struct PictureServer::Run
{
    explicit Run (const Limits& limits) : shared (limits) {}

    // Declared before the context: connections still pending when it is destroyed end with it.
    SharedState shared;
    asio::io_context context { 1 };
};

PictureServer::PictureServer (Handler handler, const Limits& limits)
    : settings { std::move (handler), limits }
{
}

PictureServer::~PictureServer() = default;

void PictureServer::start (const std::function<void (std::uint16_t)>& onStarted)
{
    Run current (settings.limits);

    struct Registration
    {
        Registration (PictureServer& s, Run& r) : server (s)
        {
            const std::lock_guard lock (server.runLock);
            server.run = &r;
        }

        ~Registration()
        {
            const std::lock_guard lock (server.runLock);
            server.run = nullptr;
        }

        PictureServer& server;
    } registration (*this, current);

    Listener listener (current.context, port, settings, current.shared);
    listener.acceptIfRoom();
    onStarted (listener.getPort());

    // An exception out of a handler (memory running out, say) ends that handler's connection,
    // not the server: it serves on until stop.
    for (;;)
    {
        try
        {
            listener.acceptIfRoom();
            current.context.run();
            return;
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog ("LAN picture server: " + juce::String::fromUTF8 (e.what()));
        }
        catch (...)
        {
            juce::Logger::writeToLog ("LAN picture server: unknown exception");
        }

        if (current.context.stopped())
            return;
    }
}

void PictureServer::stop()
{
    const std::lock_guard lock (runLock);

    if (run != nullptr)
        run->context.stop();
}
