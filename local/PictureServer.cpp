#include "local/PictureServer.h"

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

#include <memory>
#include <optional>

namespace
{
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    namespace http = beast::http;
    using tcp = asio::ip::tcp;

    constexpr std::size_t readChunkSize = 64 * 1024;

    /** How long accepting rests after a failure such as running out of file handles, which would
        otherwise repeat at once and spin. */
    constexpr std::chrono::milliseconds acceptRetryDelay { 100 };

    const std::string badRequestReply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string notFoundReply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string tooLargeReply = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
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

    /** One client connection: reads requests one after another, each with its own time-outs. */
    class Connection : public std::enable_shared_from_this<Connection>
    {
    public:
        Connection (tcp::socket socket, const PictureServer::Settings& s)
            : stream (std::move (socket)), settings (s)
        {
            // Reads take as much as the buffer has room for: without room they go 512 bytes at a
            // time, which makes a photograph thousands of reads.
            buffer.reserve (readChunkSize);
        }

        void readHeader()
        {
            parser.emplace();
            parser->body_limit (settings.bodyLimit);
            stream.expires_after (settings.requestTimeout);
            http::async_read_header (stream, buffer, *parser,
                                     [self = shared_from_this()] (beast::error_code error, std::size_t)
                                     {
                                         self->onHeader (error);
                                     });
        }

    private:
        void onHeader (beast::error_code error)
        {
            if (error)
                return fail (error);

            const auto& request = parser->get();

            if (! isPictureResource (request))
                return send (notFoundReply, false);

            stream.expires_after (settings.contentTimeout);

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
            http::async_read (stream, buffer, *parser,
                              [self = shared_from_this()] (beast::error_code error, std::size_t)
                              {
                                  self->onBody (error);
                              });
        }

        void onBody (beast::error_code error)
        {
            if (error)
                return fail (error);

            const auto keepAlive = parser->keep_alive();
            reply.clear();

            try
            {
                settings.handler (parser->get().body(), reply);
            }
            catch (...)
            {
                return close();
            }

            parser.reset();
            send (reply, keepAlive);
        }

        void fail (beast::error_code error)
        {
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

        void send (const std::string& bytes, bool keepAlive)
        {
            stream.expires_after (settings.contentTimeout);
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
            beast::error_code ignored;
            stream.socket().shutdown (tcp::socket::shutdown_both, ignored);
            stream.close();
        }

        beast::tcp_stream stream;
        const PictureServer::Settings& settings;
        beast::flat_buffer buffer;
        std::optional<http::request_parser<ArrivingTextBody>> parser;
        std::string reply;
    };
}

struct PictureServer::Run
{
    asio::io_context context { 1 };
};

PictureServer::PictureServer (Handler handler, std::chrono::milliseconds requestTimeout,
                              std::chrono::milliseconds contentTimeout, std::uint64_t bodyLimit)
    : settings { std::move (handler), requestTimeout, contentTimeout, bodyLimit }
{
}

PictureServer::~PictureServer() = default;

void PictureServer::start (const std::function<void (std::uint16_t)>& onStarted)
{
    Run current;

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

    tcp::acceptor acceptor (current.context);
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
    const forkedChildSockets::Guard keptFromChildren ((int) acceptor.native_handle());

    acceptor.set_option (asio::socket_base::reuse_address (true));
    acceptor.bind (endpoint);
    acceptor.listen();

    asio::steady_timer retryTimer (current.context);
    // Whether an accept or the rest before one is pending, so that accepting goes on by itself.
    bool acceptPending = false;

    std::function<void()> accept = [&]
    {
        acceptor.async_accept ([&] (beast::error_code error, tcp::socket socket)
        {
            acceptPending = false;

            if (error == asio::error::operation_aborted)
                return;

            if (error)
            {
                retryTimer.expires_after (acceptRetryDelay);
                retryTimer.async_wait ([&] (beast::error_code waitError)
                {
                    acceptPending = false;

                    if (waitError != asio::error::operation_aborted)
                        accept();
                });
                acceptPending = true;
                return;
            }

            // Accepting goes on first: a failure while taking this connection on ends only it.
            accept();
            std::make_shared<Connection> (std::move (socket), settings)->readHeader();
        });
        acceptPending = true;
    };

    accept();
    onStarted (acceptor.local_endpoint().port());

    // An exception out of a handler (memory running out, say) ends that handler's connection,
    // not the server: it serves on until stop.
    for (;;)
    {
        try
        {
            if (! acceptPending)
                accept();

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
