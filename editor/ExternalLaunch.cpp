#include "editor/ExternalLaunch.h"

#if JUCE_LINUX
 #include <cerrno>
 #include <chrono>
 #include <csignal>
 #include <deque>
 #include <iterator>
 #include <mutex>
 #include <string>
 #include <thread>
 #include <vector>

 #include <poll.h>
 #include <spawn.h>
 #include <sys/eventfd.h>
 #include <sys/syscall.h>
 #include <sys/wait.h>
 #include <unistd.h>

extern char** environ;
#endif

namespace ExternalLaunch
{
juce::String fileAddress (const juce::File& file)
{
    return juce::URL (file).toString (false);
}

#if JUCE_LINUX
namespace
{
    // The framework's own order: the desktop's opener first, then browsers it knows.
    constexpr const char* openers[] = { "xdg-open", "/etc/alternatives/x-www-browser", "firefox", "mozilla",
                                        "google-chrome", "chromium-browser", "opera", "konqueror" };

    /** Starts one opener with the address as its only argument; -1 when it cannot be started
        (not installed, say). The host's descriptors (sockets, files), signal mask, handlers and
        session stay with the host; the opener shares the standard streams and the environment. */
    pid_t spawnOpener (const char* opener, const std::string& address)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

        sigset_t none, all;
        sigemptyset (&none);
        sigfillset (&all);
        sigdelset (&all, SIGKILL);
        sigdelset (&all, SIGSTOP);

        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setsigdefault (&attributes, &all);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

        const char* const argv[] = { opener, address.c_str(), nullptr };
        pid_t pid = -1;
        const auto failed = posix_spawnp (&pid, opener, &actions, &attributes, const_cast<char* const*> (argv), environ);

        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
        return failed != 0 ? -1 : pid;
    }

    /** A descriptor that becomes readable when the process ends; -1 on a kernel without them.
        Called directly: the C library's declaration of it is not usable from C++ everywhere. */
    int processDescriptor (pid_t pid)
    {
        return (int) syscall (SYS_pidfd_open, pid, 0);
    }

    /** The openers started and not yet ended. A thread of its own reaps each as it ends, so no
        caller waits and no zombie stays behind; an opener that fails hands the address to the
        next of the list, as "a || b || ..." would. */
    class Openers
    {
    public:
        static Openers& getInstance()
        {
            static Openers instance;
            return instance;
        }

        /** Whether another opener may start now, counting it when so. */
        bool mayStartAnother()
        {
            const auto now = std::chrono::steady_clock::now();
            const std::lock_guard lock (mutex);

            while (! recentStarts.empty() && now - recentStarts.front() >= std::chrono::seconds (1))
                recentStarts.pop_front();

            if ((int) recentStarts.size() >= maximumStartsPerSecond)
                return false;

            recentStarts.push_back (now);
            return true;
        }

        bool start (const std::string& address)
        {
            return startFrom (0, address);
        }

        ~Openers()
        {
            {
                const std::lock_guard lock (mutex);
                stopping = true;
            }

            eventfd_write (wakeUp, 1);

            if (reaper.joinable())
                reaper.join();

            // Openers still running when the plug-in is unloaded are left to the host.
            for (const auto& opener : running)
                if (opener.pidfd >= 0)
                    close (opener.pidfd);

            close (wakeUp);
        }

        Openers (const Openers&) = delete;
        Openers& operator= (const Openers&) = delete;

    private:
        struct Running
        {
            pid_t pid;
            int pidfd;
            size_t opener;
            std::string address;
        };

        Openers() : wakeUp (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

        bool startFrom (size_t first, const std::string& address)
        {
            for (auto index = first; index < std::size (openers); ++index)
            {
                const auto pid = spawnOpener (openers[index], address);

                if (pid < 0)
                    continue;

                {
                    const std::lock_guard lock (mutex);
                    running.push_back ({ pid, processDescriptor (pid), index, address });

                    if (! reaper.joinable())
                        reaper = std::thread ([this] { reap(); });
                }

                eventfd_write (wakeUp, 1);
                return true;
            }

            return false;
        }

        void reap()
        {
            for (;;)
            {
                std::vector<pollfd> watched { { wakeUp, POLLIN, 0 } };
                auto unwatched = false;

                {
                    const std::lock_guard lock (mutex);

                    if (stopping)
                        return;

                    for (const auto& opener : running)
                    {
                        if (opener.pidfd >= 0)
                            watched.push_back ({ opener.pidfd, POLLIN, 0 });
                        else
                            unwatched = true;
                    }
                }

                // An opener without a process descriptor (an older kernel) is looked at now and then.
                poll (watched.data(), (nfds_t) watched.size(), unwatched ? 100 : -1);

                eventfd_t ignored;
                eventfd_read (wakeUp, &ignored);
                reapEnded();
            }
        }

        void reapEnded()
        {
            std::vector<Running> failed;

            {
                const std::lock_guard lock (mutex);

                for (auto opener = running.begin(); opener != running.end();)
                {
                    int status = 0;
                    const auto result = waitpid (opener->pid, &status, WNOHANG);

                    if (result == 0 || (result < 0 && errno == EINTR))
                    {
                        ++opener;
                        continue;
                    }

                    // Not ours to reap any more when the host has reaped it already.
                    if (result > 0 && ! (WIFEXITED (status) && WEXITSTATUS (status) == 0))
                        failed.push_back (*opener);

                    if (opener->pidfd >= 0)
                        close (opener->pidfd);

                    opener = running.erase (opener);
                }
            }

            for (const auto& opener : failed)
                startFrom (opener.opener + 1, opener.address);
        }

        const int wakeUp;
        std::mutex mutex;
        std::deque<std::chrono::steady_clock::time_point> recentStarts;
        std::vector<Running> running;
        bool stopping = false;
        std::thread reaper;
    };
}

bool openAddress (const juce::String& address)
{
    auto& openers = Openers::getInstance();
    return openers.mayStartAnother() && openers.start (address.toStdString());
}
#else
bool openAddress (const juce::String& address)
{
    return juce::URL (address).launchInDefaultBrowser();
}
#endif
}
