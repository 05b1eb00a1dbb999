/*
 * Keeps registered socket descriptors in a fixed table of atomic slots. A fork handler, installed
 * on the first registration, closes all of them in each forked child. add claims the first empty
 * slot by compare-and-swap, and remove clears the first slot holding the descriptor, so neither
 * takes a lock. Guard ties a registration to an object's lifetime.
 */
#include "core/ForkedChildSockets.h"

#include <atomic>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace
{
    // Each slot holds a descriptor plus one, so that the zero-initialised table is empty.
    std::atomic<int> slots[512];

    // Runs in the child right after fork: only async-signal-safe calls.
    void closeInChild()
    {
        for (auto& slot : slots)
        {
            // Exchanging with zero empties each slot as it is closed, so the child's table no
            // longer names descriptors it has closed.
            const auto held = slot.exchange (0);

            if (held != 0)
                ::close (held - 1);
        }
    }

    void installForkHandler()
    {
        static std::once_flag once;
        std::call_once (once, [] { pthread_atfork (nullptr, nullptr, closeInChild); });
    }
}

namespace forkedChildSockets
{
    void add (int descriptor)
    {
        if (descriptor < 0)
            return;

        installForkHandler();

        for (auto& slot : slots)
        {
            auto expected = 0;

            // When all 512 slots are taken, the descriptor is left unregistered.
            if (slot.compare_exchange_strong (expected, descriptor + 1))
                return;
        }
    }

    void remove (int descriptor)
    {
        if (descriptor < 0)
            return;

        for (auto& slot : slots)
        {
            auto expected = descriptor + 1;

            if (slot.compare_exchange_strong (expected, 0))
                return;
        }
    }

    Guard::Guard (int d) : descriptor (d)
    {
        // Marked close-on-exec before registering, for children that do exec.
        if (descriptor >= 0)
            ::fcntl (descriptor, F_SETFD, FD_CLOEXEC);

        add (descriptor);
    }

    Guard::~Guard()
    {
        remove (descriptor);
    }
}
