/*
 * Checks that an editor whose page server cannot bind a port becomes a PageUnavailableEditor, not
 * an exception. NoFreePort moves the calling thread into a new network namespace where the only
 * local port is already taken, and LogRecorder captures what gets logged. The editor is created
 * inside that scope; once the scope ends, the thread is back in its original namespace. The next
 * editor there must show the page again.
 */
#include "editor/PageUnavailableEditor.h"
#include "tests/editor/EditorFixture.h"

#include <cstring>
#include <fstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace testing_support;

namespace
{
    /** Puts the calling thread into a network namespace of its own whose only free port for
        binding is taken, so that a page server cannot bind 127.0.0.1, and back into the original
        namespace when it goes. */
    class NoFreePort
    {
    public:
        // The descriptor of the thread's current namespace is opened before unshare, so the
        // destructor can return to it. If either step fails, active stays false and the test
        // skips.
        NoFreePort() : original (open (("/proc/self/task/" + std::to_string (gettid()) + "/ns/net").c_str(), O_RDONLY))
        {
            if (original < 0 || unshare (CLONE_NEWNET) != 0)
                return;

            active = true;
            bringLoopbackUp();

            // The range holds one port, 47001, so a bind that lets the system pick the port can
            // only try that one.
            std::ofstream ("/proc/sys/net/ipv4/ip_local_port_range") << port << " " << port;

            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons (port);
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            taken = socket (AF_INET, SOCK_STREAM, 0);
            // True only if socket, bind and listen all succeed, so the lone port is held for the
            // object's lifetime.
            portTaken = taken >= 0 && bind (taken, (sockaddr*) &address, sizeof (address)) == 0 && listen (taken, 1) == 0;
        }

        // The socket is closed while still in the new namespace; only then does the thread rejoin
        // the original one.
        ~NoFreePort()
        {
            if (taken >= 0)
                close (taken);

            if (active)
                setns (original, CLONE_NEWNET);

            if (original >= 0)
                close (original);
        }

        bool active = false, portTaken = false;

    private:
        // Reads the loopback's flags, adds IFF_UP and writes them back through a throwaway
        // datagram socket.
        static void bringLoopbackUp()
        {
            const auto control = socket (AF_INET, SOCK_DGRAM, 0);
            ifreq request {};
            std::strncpy (request.ifr_name, "lo", IFNAMSIZ - 1);
            ioctl (control, SIOCGIFFLAGS, &request);
            request.ifr_flags |= IFF_UP;
            ioctl (control, SIOCSIFFLAGS, &request);
            close (control);
        }

        static constexpr std::uint16_t port = 47001;
        int original, taken = -1;
    };

    // Installs itself as the process's logger for its lifetime and keeps each message as a line.
    class LogRecorder : public juce::Logger
    {
    public:
        LogRecorder()  { juce::Logger::setCurrentLogger (this); }
        ~LogRecorder() override { juce::Logger::setCurrentLogger (nullptr); }

        void logMessage (const juce::String& message) override { lines.add (message); }

        juce::StringArray lines;
    };
}

TEST (EditorStart, APageServerThatCannotBindGivesAWindowWithAMessageNotAnException)
{
    ScopedTemporaryHome home;
    KelvoryAudioProcessor processor;
    LogRecorder log;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    {
        // The braces end this object's life before the second editor, so that editor is built on
        // the original network.
        NoFreePort noFreePort;

        if (! noFreePort.active)
            GTEST_SKIP() << "no network namespace of its own";

        ASSERT_TRUE (noFreePort.portTaken);

        // The editor takes ownership of whatever window the processor hands back.
        EXPECT_NO_THROW (editor.reset (processor.createEditorIfNeeded()));
    }

    ASSERT_NE (editor, nullptr);
    EXPECT_NE (dynamic_cast<PageUnavailableEditor*> (editor.get()), nullptr);
    // The fallback window still takes the editor's default width.
    EXPECT_EQ (editor->getWidth(), KelvoryAudioProcessorEditor::defaultWidth);
    // On failure, the message prints every logged line.
    EXPECT_TRUE (log.lines.joinIntoString ("\n").contains ("The plug-in's page could not start: ")) << log.lines.joinIntoString ("\n");

    // Back on a working network, the next window shows the page again.
    editor.reset();
    // createEditorIfNeeded hands back the active editor if one exists, so the failed window is
    // destroyed first.
    editor.reset (processor.createEditorIfNeeded());
    EXPECT_NE (dynamic_cast<KelvoryAudioProcessorEditor*> (editor.get()), nullptr);
    editor.reset();
}
