#include "editor/webview/ChildBrowser.h"
#include "editor/ChildProcessReaper.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace webview
{
namespace
{
    /** The browser program shipped beside this module (the plug-in's shared library, or the
        program that links the web-view layer). */
    juce::File browserProgram()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("kelvory-browser");
    }

    juce::String hexOf (juce::Colour colour)
    {
        return colour.toDisplayString (false).toLowerCase();
    }

    /** A few lines of text in the middle of the view, in the editor's own colours. */
    void paintMessage (juce::Component& view, juce::Graphics& g, const juce::String& text)
    {
        g.fillAll (view.getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
        g.setColour (view.getLookAndFeel().findColour (juce::Label::textColourId));
        g.setFont (15.0f);
        g.drawFittedText (text, view.getLocalBounds().reduced (20), juce::Justification::centred, 6);
    }

    /** How a program that has been waited for ended (-1: reaped by the host). */
    juce::String describeEnd (int status)
    {
        if (status == -1)
            return "it ended";

        if (WIFEXITED (status))
            return "it ended with status " + juce::String (WEXITSTATUS (status));

        if (WIFSIGNALED (status))
            return "it was ended by signal " + juce::String (WTERMSIG (status));

        return "it ended";
    }

    /** The page in our browser program, embedded by XEmbed. The program is started with exec and
        inherits nothing but one end of a socket pair: its standard input. Both sides block on that
        socket (the message thread's event loop here, GLib's main loop there), lines of text cross
        it (see the program's own description), and closing it ends the program, as does the end
        of this process. */
    class BrowserView : public PageView
    {
    public:
        BrowserView (const juce::File& programFile, PageColours pageColours, std::function<bool (const juce::String&)> filterIn)
            : program (programFile), colours (pageColours), filter (std::move (filterIn))
        {
            start();
        }

        ~BrowserView() override
        {
            embedded.reset();
            stop();
        }

        void goToURL (const juce::String& address) override
        {
            send ("load " + address);
        }

        void resized() override
        {
            if (embedded != nullptr)
                embedded->setBounds (getLocalBounds());
        }

        void paint (juce::Graphics& g) override
        {
            if (problem.isNotEmpty())
                return paintMessage (*this, g, problem);

            // Until the program has said which theme the page will have, the editor's own colour.
            g.fillAll (background.value_or (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId)));
        }

    private:
        void start()
        {
            int ends[2];
            readySeen = false;

            if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                return showProblem (cannotStart (std::strerror (errno)));

            const auto path = program.getFullPathName().toStdString();
            const auto light = hexOf (colours.light).toStdString();
            const auto dark = hexOf (colours.dark).toStdString();
            char* const arguments[] = { const_cast<char*> (path.c_str()), const_cast<char*> (light.c_str()),
                                        const_cast<char*> (dark.c_str()), nullptr };

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_adddup2 (&actions, ends[1], STDIN_FILENO);
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

            // The host may block or ignore signals on its threads; the program starts with defaults.
            posix_spawnattr_t attributes;
            posix_spawnattr_init (&attributes);
            sigset_t signals;
            sigemptyset (&signals);
            posix_spawnattr_setsigmask (&attributes, &signals);
            sigfillset (&signals);
            posix_spawnattr_setsigdefault (&attributes, &signals);
            posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

            pid_t pid = 0;
            const auto result = posix_spawn (&pid, path.c_str(), &actions, &attributes, arguments, environ);

            posix_spawnattr_destroy (&attributes);
            posix_spawn_file_actions_destroy (&actions);
            close (ends[1]);

            if (result != 0)
            {
                close (ends[0]);
                return showProblem (cannotStart (std::strerror (result)));
            }

            // Taken before anyone has waited for the child, so the id is still its own.
            child = ChildProcessReaper::descriptorOf (pid);

            if (child < 0)
            {
                const auto why = std::strerror (errno);
                kill (pid, SIGKILL);
                waitpid (pid, nullptr, 0);
                close (ends[0]);
                return showProblem (cannotStart (why));
            }

            channel = ends[0];
            fcntl (channel, F_SETFL, fcntl (channel, F_GETFL) | O_NONBLOCK);
            juce::LinuxEventLoop::registerFdCallback (channel, [this] (int) { receive(); });
        }

        /** Closes the socket, on which the program ends by itself, and hands the program to the
            reaper, which kills it if it has not ended within a while; the message thread never
            waits for it. onEnded is told how it ended, on the reaper's thread. */
        void stop (ChildProcessReaper::Ended onEnded = {})
        {
            if (channel >= 0)
            {
                juce::LinuxEventLoop::unregisterFdCallback (channel);
                close (channel);
                channel = -1;
            }

            if (child >= 0)
                ChildProcessReaper::watch (std::exchange (child, -1), std::move (onEnded), endsWithin);
        }

        juce::String cannotStart (const juce::String& why) const
        {
            return "The window's browser program could not start (" + why + "). Reinstall the plug-in, "
                   "then open this window again.\n\n" + program.getFullPathName();
        }

        /** The view gives up: the program goes, and the message takes its place. */
        void showProblem (const juce::String& text)
        {
            juce::Logger::writeToLog ("Page view: " + text);
            embedded.reset();
            stop();
            problem = text;
            repaint();
        }

        /** The program ended (or broke its side of the socket). One that never showed its window
            cannot start here; one that did is started again with the page. */
        void programEnded()
        {
            embedded.reset();

            if (! readySeen)
            {
                // Said once it is known how the program ended.
                return stop ([view = juce::Component::SafePointer<BrowserView> (this)] (int status)
                {
                    juce::MessageManager::callAsync ([view, status]
                    {
                        if (auto* owner = view.getComponent())
                            owner->showProblem (owner->cannotStart (describeEnd (status)));
                    });
                });
            }

            stop ([] (int status)
            {
                juce::Logger::writeToLog ("Page view: the browser program ended unexpectedly: " + describeEnd (status));
            });

            pageLost();
        }

        /** The page is gone: loaded again (in a new program when the old one ended), unless it
            has been lost too often of late, which a reload would only repeat. */
        void pageLost()
        {
            const auto now = std::chrono::steady_clock::now();

            while (! losses.empty() && now - losses.front() > lossWindow)
                losses.pop_front();

            if (losses.size() >= reloadsPerWindow)
                return showProblem ("The plug-in's page stopped unexpectedly several times in a row and is no longer "
                                    "reloaded. Close this window and open it again.");

            losses.push_back (now);

            if (channel < 0)
                start();

            if (channel >= 0 && onPageLost != nullptr)
                onPageLost();
        }

        void send (const juce::String& line)
        {
            if (channel < 0)
                return;

            const auto text = (line + "\n").toStdString();

            // A few short lines at most are ever in flight, far below the socket's buffer.
            if (::send (channel, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != (ssize_t) text.size())
                juce::Logger::writeToLog ("Page view: the browser program did not take a command");
        }

        void receive()
        {
            char buffer[4096];

            for (;;)
            {
                const auto count = read (channel, buffer, sizeof (buffer));

                if (count > 0)
                {
                    received.append (buffer, (size_t) count);
                    continue;
                }

                if (count < 0 && (errno == EAGAIN || errno == EINTR))
                    break;

                received.clear();
                return programEnded();
            }

            for (auto end = received.find ('\n'); end != std::string::npos && channel >= 0; end = received.find ('\n'))
            {
                const auto line = juce::String::fromUTF8 (received.data(), (int) end);
                received.erase (0, end + 1);
                handle (line);
            }

            if (channel >= 0 && received.size() > longestLine)
            {
                received.clear();
                programEnded();
            }
        }

        void handle (const juce::String& line)
        {
            const auto command = line.upToFirstOccurrenceOf (" ", false, false);
            const auto argument = line.fromFirstOccurrenceOf (" ", false, false);

            if (command == "ready" && embedded == nullptr)
            {
                readySeen = true;
                background = juce::Colour::fromString ("ff" + argument.fromFirstOccurrenceOf (" ", false, false));
                embedded = std::make_unique<juce::XEmbedComponent> ((unsigned long) argument.getLargeIntValue(), true);
                addAndMakeVisible (*embedded);
                embedded->setBounds (getLocalBounds());
                repaint();
            }
            else if (command == "navigate")
            {
                const auto number = argument.upToFirstOccurrenceOf (" ", false, false);
                const auto allowed = filter (argument.fromFirstOccurrenceOf (" ", false, false));
                send ((allowed ? "allow " : "deny ") + number);
            }
            else if (command == "lost")
            {
                juce::Logger::writeToLog ("Page view: the browser lost its page");
                pageLost();
            }
        }

        static constexpr size_t longestLine = 64 * 1024;

        // A program that does not end on its closed socket within this is killed.
        static constexpr std::chrono::milliseconds endsWithin { 2000 };

        // A page that keeps ending is not loaded again and again.
        static constexpr size_t reloadsPerWindow = 3;
        static constexpr std::chrono::seconds lossWindow { 60 };

        const juce::File program;
        const PageColours colours;
        std::optional<juce::Colour> background;
        std::function<bool (const juce::String&)> filter;
        /** The running program's process descriptor, or -1. */
        int child = -1;
        int channel = -1;
        bool readySeen = false;
        std::string received;
        std::deque<std::chrono::steady_clock::time_point> losses;
        juce::String problem;
        std::unique_ptr<juce::XEmbedComponent> embedded;
    };

    class MessageView : public PageView
    {
    public:
        void goToURL (const juce::String&) override {}

        void paint (juce::Graphics& g) override
        {
            paintMessage (*this, g, "This window needs a graphical display to show its page.");
        }
    };
}

bool displayCanBeOpened()
{
    const auto* name = std::getenv ("DISPLAY");

    if (name == nullptr || *name == 0)
        return false;

    // Loaded at run time, as the framework itself does, so that nothing links the X library.
    auto* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (library == nullptr)
        return false;

    using Open = void* (*) (const char*);
    using Close = int (*) (void*);
    const auto open = reinterpret_cast<Open> (dlsym (library, "XOpenDisplay"));
    const auto close = reinterpret_cast<Close> (dlsym (library, "XCloseDisplay"));
    auto opened = false;

    if (open != nullptr && close != nullptr)
    {
        if (auto* display = open (name))
        {
            opened = true;
            close (display);
        }
    }

    dlclose (library);
    return opened;
}

std::unique_ptr<PageView> makePageView (PageColours colours, std::function<bool (const juce::String&)> pageAboutToLoad)
{
    // A program that is missing or cannot run is shown as such in the view.
    if (displayCanBeOpened())
        return std::make_unique<BrowserView> (browserProgram(), colours, std::move (pageAboutToLoad));

    return std::make_unique<MessageView>();
}
} // namespace webview
