#include "editor/ExternalLaunch.h"
#include "editor/ChildProcessReaper.h"

#if JUCE_LINUX
 #include <chrono>
 #include <csignal>
 #include <deque>
 #include <iterator>
 #include <mutex>
 #include <string>

 #include <spawn.h>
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

    /** Counts the openers started and not yet ended; the reaper tells it of each end. An opener
        that fails hands the address to the next of the list, as "a || b || ..." would. */
    class Openers
    {
    public:
        /** Never destroyed: the reaper's thread may report an end until the module is unloaded. */
        static Openers& getInstance()
        {
            static auto* instance = new Openers();
            return *instance;
        }

        /** Whether another opener may start now, counting it when so. */
        bool mayStartAnother()
        {
            const auto now = std::chrono::steady_clock::now();
            const std::lock_guard lock (mutex);

            // Openers that never end (a hung desktop opener) are not joined by more.
            if (running >= maximumRunningOpeners)
                return false;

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

    private:
        Openers() = default;

        bool startFrom (size_t first, const std::string& address)
        {
            for (auto index = first; index < std::size (openers); ++index)
            {
                const auto pid = spawnOpener (openers[index], address);

                if (pid < 0)
                    continue;

                // Not yet waited for by anyone, the child's id cannot have been reused here.
                const auto pidfd = ChildProcessReaper::descriptorOf (pid);

                // Too many descriptors open, say: an opener that could not be watched does not run.
                if (pidfd < 0)
                {
                    kill (pid, SIGKILL);
                    waitpid (pid, nullptr, 0);
                    return false;
                }

                {
                    const std::lock_guard lock (mutex);
                    ++running;
                }

                ChildProcessReaper::watch (pidfd, [this, index, address] (int status) { ended (index, address, status); });
                return true;
            }

            return false;
        }

        /** On the reaper's thread. Not ours to hand on when the host has reaped it already (-1). */
        void ended (size_t opener, const std::string& address, int status)
        {
            {
                const std::lock_guard lock (mutex);
                --running;
            }

            if (status != -1 && ! (WIFEXITED (status) && WEXITSTATUS (status) == 0))
                startFrom (opener + 1, address);
        }

        std::mutex mutex;
        std::deque<std::chrono::steady_clock::time_point> recentStarts;
        int running = 0;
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
