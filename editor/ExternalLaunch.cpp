#include "editor/ExternalLaunch.h"

#if JUCE_LINUX || JUCE_BSD
 #include <csignal>
 #include <cerrno>

 #include <sys/wait.h>
 #include <unistd.h>
#endif

namespace ExternalLaunch
{
juce::String fileAddress (const juce::File& file)
{
    return juce::URL (file).toString (false);
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
    // The framework's own order: the desktop's opener first, then browsers it knows.
    constexpr const char* openers[] = { "xdg-open", "/etc/alternatives/x-www-browser", "firefox", "mozilla",
                                        "google-chrome", "chromium-browser", "opera", "konqueror" };

    /** Runs in the forked child, where only async-signal-safe calls are allowed: the host's
        signal mask and handlers and its descriptors (sockets, files) stay with the host. */
    void leaveTheHostBehind()
    {
        setsid();

        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset (&defaultAction.sa_mask);

        // Waiting for each opener needs SIGCHLD as it normally is, whatever the host set.
        for (auto signal : { SIGCHLD, SIGPIPE, SIGINT, SIGTERM, SIGHUP })
            sigaction (signal, &defaultAction, nullptr);

        sigset_t none;
        sigemptyset (&none);
        sigprocmask (SIG_SETMASK, &none, nullptr);

        close_range (3, ~0U, 0);
    }

    /** Tries each opener as its own argument vector until one succeeds, as "a || b || ..." would. */
    [[noreturn]] void runOpeners (const char* address)
    {
        for (const auto* opener : openers)
        {
            const auto pid = fork();

            if (pid == 0)
            {
                const char* const argv[] = { opener, address, nullptr };
                execvp (opener, const_cast<char* const*> (argv));
                _exit (127);
            }

            if (pid < 0)
                _exit (1);

            int status = 0;

            while (waitpid (pid, &status, 0) < 0)
                if (errno != EINTR)
                    _exit (1);

            if (WIFEXITED (status) && WEXITSTATUS (status) == 0)
                _exit (0);
        }

        _exit (1);
    }
}

bool openAddress (const juce::String& address)
{
    // Everything the children use is made before forking.
    const std::string argument = address.toStdString();

    // An intermediate child starts the openers' process and exits at once, so the message
    // thread waits only for that exit, and the orphaned process is reaped by the system.
    const auto intermediate = fork();

    if (intermediate < 0)
        return false;

    if (intermediate == 0)
    {
        leaveTheHostBehind();

        if (fork() == 0)
            runOpeners (argument.c_str());

        _exit (0);
    }

    int status = 0;

    while (waitpid (intermediate, &status, 0) < 0 && errno == EINTR) {}

    return true;
}
#else
bool openAddress (const juce::String& address)
{
    return juce::URL (address).launchInDefaultBrowser();
}
#endif
}
