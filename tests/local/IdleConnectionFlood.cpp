/*
 * Holds many idle non-blocking connections to a loopback port from one thread. run restarts every
 * slot without a socket unless that slot is marked left. It polls unconnected sockets for
 * writability and connected ones for readability. A slot counts in established the first time it
 * connects, and in closed each time the server drops it. poll waits at most 50 ms, so stopping is
 * seen soon, and the destructor joins the thread before closing what is still open.
 */
#include "tests/local/IdleConnectionFlood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace lan_testing
{
    namespace
    {
        /** Starts a connection without waiting for it; -1 when it cannot even be started. */
        int startConnection (const std::string& from, std::uint16_t port)
        {
            const auto socket = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

            if (socket < 0)
                return -1;

            // The port is chosen on connect, where the kernel can reuse one for another server.
            const int on = 1;
            setsockopt (socket, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof (on));

            sockaddr_in local {}, remote {};
            local.sin_family = remote.sin_family = AF_INET;
            inet_pton (AF_INET, from.c_str(), &local.sin_addr);
            remote.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            remote.sin_port = htons (port);

            // EINPROGRESS is the normal answer of a non-blocking connect; the outcome shows up
            // later in poll.
            if (bind (socket, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0
                || (connect (socket, reinterpret_cast<const sockaddr*> (&remote), sizeof (remote)) != 0 && errno != EINPROGRESS))
            {
                ::close (socket);
                return -1;
            }

            return socket;
        }

        /** Whether the server has closed an established connection. */
        bool closedByPeer (int socket)
        {
            char discarded[512];
            const auto n = recv (socket, discarded, sizeof (discarded), 0);
            // A return of 0 means the server closed. Received data is discarded, and a would-block
            // or interrupted read still counts as open.
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
    }

    IdleConnectionFlood::IdleConnectionFlood (std::uint16_t p, int connections, const std::string& fromAddress, Dropped dropped)
        : port (p), from (fromAddress), whenDropped (dropped), sockets ((size_t) connections, -1)
    {
        // thread is declared last, so every other member is initialised before run() starts.
        thread = std::thread ([this] { run(); });
    }

    IdleConnectionFlood::~IdleConnectionFlood()
    {
        stopping = true;
        thread.join();

        for (const auto socket : sockets)
            if (socket >= 0)
                ::close (socket);
    }

    void IdleConnectionFlood::run()
    {
        std::vector<pollfd> polled (sockets.size());
        // open means connected now, everOpen that the slot was already counted in established, and
        // left that the slot is never reopened.
        std::vector<bool> open (sockets.size(), false), everOpen (sockets.size(), false), left (sockets.size(), false);

        while (! stopping)
        {
            for (size_t i = 0; i < sockets.size(); ++i)
            {
                // poll ignores negative descriptors, so a slot whose start failed stays idle this
                // round and is retried on the next.
                if (sockets[i] < 0 && ! left[i])
                {
                    sockets[i] = startConnection (from, port);
                    open[i] = false;
                }

                polled[i] = { sockets[i], (short) (open[i] ? POLLIN : POLLOUT), 0 };
            }

            if (poll (polled.data(), polled.size(), 50) <= 0)
                continue;

            for (size_t i = 0; i < sockets.size(); ++i)
            {
                const auto events = polled[i].revents;

                if (events == 0 || sockets[i] < 0)
                    continue;

                const auto failed = (events & (POLLERR | POLLHUP)) != 0;

                if (! open[i] && ! failed)
                {
                    open[i] = true;

                    if (! everOpen[i])
                    {
                        everOpen[i] = true;
                        ++established;
                    }

                    continue;
                }

                // Readable but neither closed nor failed: the bytes were drained and the
                // connection stays.
                if (open[i] && ! failed && ! closedByPeer (sockets[i]))
                    continue;

                // A connection that fails before being established is not counted and is always
                // retried, even with Dropped::left.
                if (open[i])
                {
                    ++closed;
                    left[i] = whenDropped == Dropped::left;
                }

                ::close (sockets[i]);
                sockets[i] = -1;
            }
        }
    }
}
