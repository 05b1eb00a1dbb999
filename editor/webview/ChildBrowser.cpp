#include "editor/webview/ChildBrowser.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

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

    /** The page in our browser program, embedded by XEmbed. The program is started with exec and
        inherits nothing but one end of a socket pair: its standard input. Both sides block on that
        socket (the message thread's event loop here, GLib's main loop there), lines of text cross
        it (see the program's own description), and closing it ends the program, as does the end
        of this process. */
    class BrowserView : public PageView
    {
    public:
        BrowserView (const juce::File& program, PageColours colours, std::function<bool (const juce::String&)> filterIn)
            : filter (std::move (filterIn))
        {
            start (program, colours);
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
            // Until the program has said which theme the page will have, the editor's own colour.
            g.fillAll (background.value_or (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId)));
        }

    private:
        void start (const juce::File& program, PageColours colours)
        {
            int ends[2];

            if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                return;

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

            const auto result = posix_spawn (&child, path.c_str(), &actions, &attributes, arguments, environ);

            posix_spawnattr_destroy (&attributes);
            posix_spawn_file_actions_destroy (&actions);
            close (ends[1]);

            if (result != 0)
            {
                child = 0;
                close (ends[0]);
                juce::Logger::writeToLog ("Page view: the browser program did not start: " + juce::String (std::strerror (result)));
                return;
            }

            channel = ends[0];
            fcntl (channel, F_SETFL, fcntl (channel, F_GETFL) | O_NONBLOCK);
            juce::LinuxEventLoop::registerFdCallback (channel, [this] (int) { receive(); });
        }

        void stop()
        {
            if (channel >= 0)
            {
                juce::LinuxEventLoop::unregisterFdCallback (channel);
                close (channel);
                channel = -1;
            }

            if (child > 0)
                reap();
        }

        /** The program ends on the closed socket by itself; one that does not is killed. */
        void reap()
        {
            for (int waited = 0; waited < 2000; waited += 5)
            {
                const auto result = waitpid (child, nullptr, WNOHANG);

                if (result == child || (result < 0 && errno != EINTR))
                    return;

                juce::Thread::sleep (5);
            }

            kill (child, SIGKILL);
            waitpid (child, nullptr, 0);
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

                // The program ended (or broke its side): the view keeps its background.
                embedded.reset();
                stop();
                return;
            }

            for (auto end = received.find ('\n'); end != std::string::npos; end = received.find ('\n'))
            {
                const auto line = juce::String::fromUTF8 (received.data(), (int) end);
                received.erase (0, end + 1);
                handle (line);
            }

            if (received.size() > longestLine)
            {
                embedded.reset();
                stop();
            }
        }

        void handle (const juce::String& line)
        {
            const auto command = line.upToFirstOccurrenceOf (" ", false, false);
            const auto argument = line.fromFirstOccurrenceOf (" ", false, false);

            if (command == "ready" && embedded == nullptr)
            {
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
        }

        static constexpr size_t longestLine = 64 * 1024;

        std::optional<juce::Colour> background;
        std::function<bool (const juce::String&)> filter;
        pid_t child = 0;
        int channel = -1;
        std::string received;
        std::unique_ptr<juce::XEmbedComponent> embedded;
    };

    class MessageView : public PageView
    {
    public:
        void goToURL (const juce::String&) override {}

        void paint (juce::Graphics& g) override
        {
            g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
            g.setColour (getLookAndFeel().findColour (juce::Label::textColourId));
            g.setFont (15.0f);
            g.drawFittedText ("This window needs a graphical display to show its page.",
                              getLocalBounds().reduced (20), juce::Justification::centred, 3);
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
    const auto program = browserProgram();

    if (displayCanBeOpened() && program.existsAsFile())
        return std::make_unique<BrowserView> (program, colours, std::move (pageAboutToLoad));

    return std::make_unique<MessageView>();
}
} // namespace webview
