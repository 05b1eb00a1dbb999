/*
 * One reaper thread, shared by the whole module, waits on the process descriptors handed to watch,
 * together with an eventfd that wakes it when the list changes or the module unloads. On each pass
 * it rebuilds the poll set under the mutex and sends SIGKILL to any child past its deadline. It
 * then sleeps until the nearest remaining deadline or until a descriptor turns readable. After
 * that, reapEnded collects the ended children with non-blocking waitid and runs their callbacks
 * once the lock is released. The thread starts on the first watch. The singleton's destructor
 * stops and joins it, then kills and waits for the children whose deadline was still pending.
 */
#include "editor/ChildProcessReaper.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ChildProcessReaper
{
namespace
{
    // Called directly: the C library's declarations of these are not usable from C++ here.
    int sendSignal (int pidfd, int signalNumber)
    {
        // With a null siginfo and no flags the signal is sent as kill would send it; both callers
        // ignore the result.
        return (int) syscall (SYS_pidfd_send_signal, pidfd, signalNumber, nullptr, 0);
    }

    using Clock = std::chrono::steady_clock;

    class Reaper
    {
    public:
        static Reaper& getInstance()
        {
            // Built on first use and destroyed with the module's static objects, which runs the
            // destructor below.
            static Reaper instance;
            return instance;
        }

        void watch (int pidfd, Ended onEnded, std::chrono::milliseconds killAfter)
        {
            {
                const std::lock_guard lock (mutex);
                std::optional<Clock::time_point> deadline;

                // A zero or negative delay gives no deadline, so the reaper never kills that child
                // while the module is loaded.
                if (killAfter > std::chrono::milliseconds::zero())
                    deadline = Clock::now() + killAfter;

                watched.push_back ({ pidfd, std::move (onEnded), deadline });

                // The thread is started under the lock, so two concurrent first calls cannot both
                // start it.
                if (! thread.joinable())
                    thread = std::thread ([this] { run(); });
            }

            // Wakes a poll already under way, so the new descriptor joins the next poll set and
            // its deadline counts toward the timeout.
            eventfd_write (wakeUp, 1);
        }

        ~Reaper()
        {
            {
                const std::lock_guard lock (mutex);
                // Set under the lock, so run sees it at the top of its next pass and returns
                // before polling again.
                stopping = true;
            }

            eventfd_write (wakeUp, 1);

            if (thread.joinable())
                thread.join();

            // What must not outlive the module goes with it; the rest is left to the host.
            for (const auto& child : watched)
            {
                if (child.killAt.has_value())
                {
                    // SIGKILL cannot be caught, so the blocking waitid that follows returns once
                    // the child is gone and leaves no zombie.
                    sendSignal (child.pidfd, SIGKILL);
                    siginfo_t ended {};
                    waitid (P_PIDFD, (id_t) child.pidfd, &ended, WEXITED);
                }

                close (child.pidfd);
            }

            close (wakeUp);
        }

        Reaper (const Reaper&) = delete;
        Reaper& operator= (const Reaper&) = delete;

    private:
        struct Child
        {
            int pidfd;
            Ended onEnded;
            std::optional<Clock::time_point> killAt;
        };

        // Non-blocking, so the eventfd_read after every poll returns at once when the wake-up came
        // from a child rather than from this descriptor.
        Reaper() : wakeUp (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

        void run()
        {
            for (;;)
            {
                // Rebuilt on every pass, because watched may have changed; the wake-up descriptor
                // is always first.
                std::vector<pollfd> descriptors { { wakeUp, POLLIN, 0 } };
                int timeout = -1;

                {
                    const std::lock_guard lock (mutex);

                    if (stopping)
                        return;

                    const auto now = Clock::now();

                    for (auto& child : watched)
                    {
                        descriptors.push_back ({ child.pidfd, POLLIN, 0 });

                        if (! child.killAt.has_value())
                            continue;

                        // A child past its deadline is signalled once and its deadline cleared, so
                        // it is not signalled again; its descriptor stays in the set and turns
                        // readable when it exits.
                        if (*child.killAt <= now)
                        {
                            sendSignal (child.pidfd, SIGKILL);
                            child.killAt.reset();
                            continue;
                        }

                        // Rounded up so that poll does not wake just short of the deadline and
                        // spin: 0.4 ms left waits 1 ms rather than 0. A timeout of -1 waits
                        // without limit when no deadline is pending.
                        const auto left = std::chrono::ceil<std::chrono::milliseconds> (*child.killAt - now).count();
                        timeout = timeout < 0 ? (int) left : std::min (timeout, (int) left);
                    }
                }

                // The result is not examined: whatever woke it, reapEnded checks every watched
                // child.
                poll (descriptors.data(), (nfds_t) descriptors.size(), timeout);

                eventfd_t ignored;
                eventfd_read (wakeUp, &ignored);
                reapEnded();
            }
        }

        /** The programs that have ended leave the list; each is told after the lock is let go,
            as what it is told may start another program. */
        void reapEnded()
        {
            std::vector<std::pair<Ended, int>> ended;

            {
                const std::lock_guard lock (mutex);

                for (auto child = watched.begin(); child != watched.end();)
                {
                    siginfo_t info {};
                    const auto result = waitid (P_PIDFD, (id_t) child->pidfd, &info, WEXITED | WNOHANG);

                    // Still running (si_pid stays 0 under WNOHANG) or interrupted: the child is
                    // kept for the next pass. Any other error ends the watch with status -1.
                    if ((result == 0 && info.si_pid == 0) || (result < 0 && errno == EINTR))
                    {
                        ++child;
                        continue;
                    }

                    ended.emplace_back (std::move (child->onEnded), result < 0 ? -1 : statusOf (info));
                    close (child->pidfd);
                    child = watched.erase (child);
                }
            }

            for (auto& [onEnded, status] : ended)
                if (onEnded != nullptr)
                    onEnded (status);
        }

        // Rebuilds a waitpid-style status: an exit code of 3 gives 0x300, and death by signal 9
        // gives 9.
        static int statusOf (const siginfo_t& info)
        {
            if (info.si_code == CLD_EXITED)
                return W_EXITCODE (info.si_status, 0);

            return W_EXITCODE (0, info.si_status);
        }

        const int wakeUp;
        std::mutex mutex;
        std::vector<Child> watched;
        bool stopping = false;
        std::thread thread;
    };
}

// No flags; -1 when the descriptor cannot be opened.
int descriptorOf (pid_t child)
{
    return (int) syscall (SYS_pidfd_open, child, 0);
}

void watch (int pidfd, Ended onEnded, std::chrono::milliseconds killAfter)
{
    Reaper::getInstance().watch (pidfd, std::move (onEnded), killAfter);
}
}
