#include "tests/local/LanTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lan_testing
{
    namespace
    {
        sockaddr_in loopback (uint16_t port)
        {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons (port);
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            return address;
        }

        bool waitReadable (int socket, std::chrono::steady_clock::time_point deadline)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
            pollfd descriptor { socket, POLLIN, 0 };
            // A deadline that has already passed gives a timeout of 0, so poll checks once without
            // blocking.
            return poll (&descriptor, 1, (int) std::max<int64_t> (0, left.count())) > 0;
        }

        /** The Content-Length of a header block, 0 when it has none. */
        size_t contentLength (const std::string& headers)
        {
            const auto found = headers.find ("Content-Length: ");
            // 16 is the length of "Content-Length: ". The match is case-sensitive, and stoull
            // reads the digits up to the following "\r".
            return found == std::string::npos ? 0 : (size_t) std::stoull (headers.substr (found + 16));
        }
    }

    Client::Client (uint16_t port, const std::string& fromAddress)
    {
        socket = ::socket (AF_INET, SOCK_STREAM, 0);
        const auto address = loopback (port);
        auto local = loopback (0);
        inet_pton (AF_INET, fromAddress.c_str(), &local.sin_addr);

        // An empty fromAddress skips bind; any failure leaves socket at -1.
        if ((! fromAddress.empty() && bind (socket, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0)
            || connect (socket, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        {
            ::close (socket);
            socket = -1;
        }
    }

    Client::~Client()
    {
        if (socket >= 0)
            ::close (socket);
    }

    bool Client::send (const std::string& bytes)
    {
        size_t sent = 0;

        while (sent < bytes.size())
        {
            // MSG_NOSIGNAL makes a send to a closed peer fail here instead of raising SIGPIPE.
            // Short sends resume from where they stopped.
            const auto n = ::send (socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);

            if (n <= 0)
                return false;

            sent += (size_t) n;
        }

        return true;
    }

    std::string Client::readReply (std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char chunk[65536];

        for (;;)
        {
            const auto headerEnd = pending.find ("\r\n\r\n");

            if (headerEnd != std::string::npos)
            {
                // With the header end at byte 100 and Content-Length 2, a reply is 100 + 4 + 2 =
                // 106 bytes. Anything after it stays in pending for the next call.
                const auto total = headerEnd + 4 + contentLength (pending.substr (0, headerEnd));

                if (pending.size() >= total)
                {
                    auto reply = pending.substr (0, total);
                    pending.erase (0, total);
                    return reply;
                }
            }

            // A timeout returns an empty string but keeps the partial reply in pending.
            if (! waitReadable (socket, deadline))
                return {};

            const auto n = recv (socket, chunk, sizeof (chunk), 0);

            // The peer closing, or an error before a complete reply, also gives an empty string.
            if (n <= 0)
                return {};

            pending.append (chunk, (size_t) n);
        }
    }

    bool Client::waitForClose (std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char chunk[65536];

        // Incoming data is read and dropped. Returns true on end of stream or error, and false if
        // the deadline passes first.
        while (waitReadable (socket, deadline))
            if (recv (socket, chunk, sizeof (chunk), 0) <= 0)
                return true;

        return false;
    }

    std::string postRequest (const std::string& path, const std::string& body)
    {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
             + std::to_string (body.size()) + "\r\n\r\n" + body;
    }

    std::string post (uint16_t port, const std::string& path, const std::string& body)
    {
        Client client (port);

        // Connection and send failures give the same empty string as a missing reply.
        if (! client.isConnected() || ! client.send (postRequest (path, body)))
            return {};

        return client.readReply();
    }

    bool isListening (uint16_t port)
    {
        // Only connects; the destructor closes the connection at once.
        return Client (port).isConnected();
    }

    HeldPorts::HeldPorts (uint16_t first, uint16_t last)
    {
        // An int counter lets a range ending at 65535 still stop. Ports that cannot be bound or
        // listened on, such as ones already in use, are skipped without error. The rest stay held
        // until destruction.
        for (auto port = (int) first; port <= (int) last; ++port)
        {
            const auto socket = ::socket (AF_INET, SOCK_STREAM, 0);
            auto address = loopback ((uint16_t) port);
            address.sin_addr.s_addr = htonl (INADDR_ANY);

            if (socket < 0 || bind (socket, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
                || listen (socket, 1) != 0)
            {
                if (socket >= 0)
                    ::close (socket);

                continue;
            }

            sockets.push_back (socket);
        }
    }

    HeldPorts::~HeldPorts()
    {
        for (auto socket : sockets)
            ::close (socket);
    }

    void raiseOpenFileLimit()
    {
        rlimit limit {};
        getrlimit (RLIMIT_NOFILE, &limit);
        // The soft limit rises to the hard one.
        limit.rlim_cur = limit.rlim_max;
        setrlimit (RLIMIT_NOFILE, &limit);
    }

    juce::MemoryBlock makeJpeg (int width, int height, int seed)
    {
        juce::Image image (juce::Image::RGB, width, height, false);
        juce::Random random (seed);

        {
            // Gradients under fine noise: compresses about as well as a photograph does.
            juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    // noise is 0 to 47, and & 0xff wraps channels past 255: a gradient of 250 plus
                    // noise of 10 becomes 4.
                    const auto noise = random.nextInt (48);
                    pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) ((x * 255 / width + noise) & 0xff),
                                                               (juce::uint8) ((y * 255 / height + noise) & 0xff),
                                                               (juce::uint8) (((x + y) / 8 + noise) & 0xff)));
                }
        }

        juce::MemoryOutputStream out;
        juce::JPEGImageFormat format;
        format.setQuality (0.9f);
        format.writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    std::string toDataUrl (const juce::MemoryBlock& jpeg)
    {
        return "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.getData(), jpeg.getSize()).toStdString();
    }
}
