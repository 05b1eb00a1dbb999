// Opens idle connections to 127.0.0.1:PORT from a process of its own, for tests whose server must
// keep its own descriptors:  kelvory_idle_connections PORT COUNT
// Prints "established N" once all COUNT are, or after 30 s, then holds them (reopening none the
// server closes) until it is killed or its parent ends.
#include "tests/local/IdleConnectionFlood.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

int main (int argc, char** argv)
{
    prctl (PR_SET_PDEATHSIG, SIGKILL);

    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s PORT COUNT\n", argv[0]);
        return 2;
    }

    rlimit limit {};
    getrlimit (RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit (RLIMIT_NOFILE, &limit);

    using lan_testing::IdleConnectionFlood;
    IdleConnectionFlood flood ((std::uint16_t) std::stoi (argv[1]), std::stoi (argv[2]), "127.0.0.1",
                               IdleConnectionFlood::Dropped::left);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

    while (! flood.isHoldingAll() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    std::printf ("established %d\n", flood.numEstablished());
    std::fflush (stdout);

    for (;;)
        std::this_thread::sleep_for (std::chrono::seconds (1));
}
