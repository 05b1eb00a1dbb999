#include "local/PictureServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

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
    const std::string continueReply = "HTTP/1.1 100 Continue\r\n\r\n";

    bool isPictureResource (const http::request<http::string_body>& request)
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
        std::optional<http::request_parser<http::string_body>> parser;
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

    acceptor.set_option (asio::socket_base::reuse_address (true));
    acceptor.bind (endpoint);
    acceptor.listen();

    std::function<void()> accept = [&]
    {
        acceptor.async_accept ([&] (beast::error_code error, tcp::socket socket)
        {
            if (error == asio::error::operation_aborted)
                return;

            if (! error)
                std::make_shared<Connection> (std::move (socket), settings)->readHeader();

            accept();
        });
    };

    accept();
    onStarted (acceptor.local_endpoint().port());
    current.context.run();
}

void PictureServer::stop()
{
    const std::lock_guard lock (runLock);

    if (run != nullptr)
        run->context.stop();
}
