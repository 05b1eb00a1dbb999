#include <linux/sockios.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
    /** Each test binary runs in a network namespace of its own with only the loopback interface,
        from before any thread exists: the ports 9000 to 9998 are then its alone, whatever runs
        beside it, and nothing it serves (local mode included) is reachable from outside. Without the right to
        create one (not root) the tests share the machine's network and may meet its servers. */
    struct PrivateNetwork
    {
        PrivateNetwork()
        {
            if (unshare (CLONE_NEWNET) != 0)
            {
                std::fprintf (stderr, "note: no network namespace of its own (%s)\n", std::strerror (errno));
                return;
            }

            const auto socket = ::socket (AF_INET, SOCK_DGRAM, 0);
            ifreq request {};
            std::strncpy (request.ifr_name, "lo", IFNAMSIZ - 1);
            ioctl (socket, SIOCGIFFLAGS, &request);
            request.ifr_flags |= IFF_UP;
            ioctl (socket, SIOCSIFFLAGS, &request);
            ::close (socket);
        }
    } privateNetwork;
}
