/*  kelvory-browser: the plug-in window's browser, a program of its own so that GTK and WebKit never
    run inside the host's process.

    Started by the plug-in with the two page background colours (light and dark theme) as its
    arguments and a connected socket as its standard input, nothing else inherited. It puts a
    WebKit view into a GtkPlug and talks to the plug-in in lines of text:

      to the plug-in:    "ready WINDOW_ID RRGGBB"   the plug to embed and the background it shows
                         "navigate N ADDRESS"       may the view go to ADDRESS? (answer N pending)
                         "lost"                     WebKit's web process ended (crashed, killed, out
                                                    of memory): the view shows nothing until it is
                                                    told to load again; or its network process
                                                    ended, and the page's cookie with it: the page
                                                    can no longer reach the plug-in until it is
                                                    loaded again
      from the plug-in:  "load ADDRESS"             show this address
                         "allow N" / "deny N"       the answer to navigation N

    The view keeps everything in memory (no cache, cookies or storage on disk). End of file on the
    socket means the plug-in closed the window or its process died: the program ends at once. */

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{
    constexpr size_t longestLine = 64 * 1024;

    struct Child
    {
        int channel = -1;
        WebKitWebView* view = nullptr;
        std::string received;
        std::map<unsigned long, WebKitPolicyDecision*> pending;
        unsigned long nextDecision = 0;
        guint networkProcessWatch = 0;
    };

    void send (const Child& child, const std::string& line)
    {
        const auto text = line + "\n";
        size_t written = 0;

        while (written < text.size())
        {
            const auto result = write (child.channel, text.data() + written, text.size() - written);

            if (result < 0)
                _exit (0);

            written += (size_t) result;
        }
    }

    bool hasSuffix (const char* text, const char* suffix)
    {
        return text != nullptr && g_str_has_suffix (text, suffix);
    }

    bool namesDarkTheme (const char* themeName)
    {
        return hasSuffix (themeName, "-dark") || hasSuffix (themeName, "-Dark") || hasSuffix (themeName, ":dark");
    }

    /** Whether the page will be drawn in its dark theme: WebKit tells the page to prefer dark
        colours when GTK's theme is a dark one, by the same signs as checked here. */
    bool prefersDarkTheme()
    {
        if (const auto* forced = g_getenv ("GTK_THEME"))
            return namesDarkTheme (forced);

        auto* settings = gtk_settings_get_default();
        gboolean preferDark = FALSE;
        gchar* themeName = nullptr;
        g_object_get (settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &themeName, nullptr);
        const auto dark = preferDark || namesDarkTheme (themeName);
        g_free (themeName);
        return dark;
    }

    GdkRGBA colourFromHex (const char* hex)
    {
        GdkRGBA colour { 1.0, 1.0, 1.0, 1.0 };
        const auto text = std::string ("#") + (hex != nullptr ? hex : "");

        if (! gdk_rgba_parse (&colour, text.c_str()))
            colour = { 1.0, 1.0, 1.0, 1.0 };

        colour.alpha = 1.0;
        return colour;
    }

    std::string hexOf (const GdkRGBA& colour)
    {
        char text[8];
        std::snprintf (text, sizeof (text), "%02x%02x%02x",
                       (int) (colour.red * 255.0 + 0.5), (int) (colour.green * 255.0 + 0.5), (int) (colour.blue * 255.0 + 0.5));
        return text;
    }

    /** The plug's own background, painted before the view draws anything. */
    void paintBackground (GtkWidget* widget, const GdkRGBA& colour)
    {
        auto* provider = gtk_css_provider_new();
        const auto css = "* { background-color: #" + hexOf (colour) + "; }";
        gtk_css_provider_load_from_data (provider, css.c_str(), -1, nullptr);
        gtk_style_context_add_provider (gtk_widget_get_style_context (widget), GTK_STYLE_PROVIDER (provider),
                                        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref (provider);
    }

    void answer (Child& child, const std::string& number, bool allow)
    {
        const auto found = child.pending.find (std::strtoul (number.c_str(), nullptr, 10));

        if (found == child.pending.end())
            return;

        if (allow)
            webkit_policy_decision_use (found->second);
        else
            webkit_policy_decision_ignore (found->second);

        g_object_unref (found->second);
        child.pending.erase (found);
    }

    void handleLine (Child& child, const std::string& line)
    {
        const auto space = line.find (' ');
        const auto command = line.substr (0, space);
        const auto argument = space == std::string::npos ? std::string() : line.substr (space + 1);

        if (command == "load")
            webkit_web_view_load_uri (child.view, argument.c_str());
        else if (command == "allow" || command == "deny")
            answer (child, argument, command == "allow");
    }

    gboolean channelReadable (gint fd, GIOCondition, gpointer data)
    {
        auto& child = *static_cast<Child*> (data);
        char buffer[16384];
        const auto count = read (fd, buffer, sizeof (buffer));

        // The plug-in is gone (window closed, or its process ended): nothing here is worth keeping.
        if (count <= 0)
            _exit (0);

        child.received.append (buffer, (size_t) count);

        for (auto end = child.received.find ('\n'); end != std::string::npos; end = child.received.find ('\n'))
        {
            const auto line = child.received.substr (0, end);
            child.received.erase (0, end + 1);
            handleLine (child, line);
        }

        if (child.received.size() > longestLine)
            _exit (1);

        return G_SOURCE_CONTINUE;
    }

    gboolean decidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        auto& child = *static_cast<Child*> (data);

        // The page never opens windows of its own; outside addresses open through the plug-in.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        {
            webkit_policy_decision_ignore (decision);
            return TRUE;
        }

        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
            return FALSE;

        auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        const auto* address = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
        const std::string text = address != nullptr ? address : "";

        if (text.size() > longestLine / 2 || text.find ('\n') != std::string::npos)
        {
            webkit_policy_decision_ignore (decision);
            return TRUE;
        }

        const auto number = child.nextDecision++;
        child.pending[number] = WEBKIT_POLICY_DECISION (g_object_ref (decision));
        send (child, "navigate " + std::to_string (number) + " " + text);
        return TRUE;
    }

    void webProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
    {
        send (*static_cast<Child*> (data), "lost");
    }

    /** The processes started by this program and by those, found through the children lists of
        their threads. */
    std::vector<pid_t> descendants()
    {
        std::vector<pid_t> found;
        std::vector<std::string> parents { "self" };

        while (! parents.empty())
        {
            const auto tasksFolder = "/proc/" + parents.back() + "/task";
            parents.pop_back();

            auto* tasks = opendir (tasksFolder.c_str());

            if (tasks == nullptr)
                continue;

            while (const auto* task = readdir (tasks))
            {
                if (task->d_name[0] == '.')
                    continue;

                std::ifstream children (tasksFolder + "/" + task->d_name + "/children");

                for (long pid = 0; children >> pid;)
                {
                    found.push_back ((pid_t) pid);
                    parents.push_back (std::to_string (pid));
                }
            }

            closedir (tasks);
        }

        return found;
    }

    /** WebKit's network process, which WebKit starts for the first load after none runs. */
    pid_t findNetworkProcess()
    {
        for (const auto pid : descendants())
        {
            std::ifstream comm ("/proc/" + std::to_string (pid) + "/comm");
            std::string name;

            // The kernel keeps the first 15 characters of a process's name.
            if (std::getline (comm, name) && name == std::string ("WebKitNetworkProcess").substr (0, 15))
                return pid;
        }

        return 0;
    }

    gboolean networkProcessEnded (gint fd, GIOCondition, gpointer data)
    {
        auto& child = *static_cast<Child*> (data);
        close (fd);
        child.networkProcessWatch = 0;
        send (child, "lost");
        return G_SOURCE_REMOVE;
    }

    /** The page's cookie lives in WebKit's network process, which WebKit replaces only for the
        next load when it ends: until then the page cannot reach the plug-in, and nothing else
        tells of it. Its end is watched through a descriptor that becomes readable then. */
    void watchNetworkProcess (Child& child)
    {
        if (child.networkProcessWatch != 0)
            return;

        const auto pid = findNetworkProcess();

        if (pid <= 0)
            return;

        const auto fd = (int) syscall (SYS_pidfd_open, pid, 0);

        if (fd < 0)
            return;

        fcntl (fd, F_SETFD, FD_CLOEXEC);
        child.networkProcessWatch = g_unix_fd_add (fd, G_IO_IN, networkProcessEnded, &child);
    }

    void loadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        if (event == WEBKIT_LOAD_COMMITTED)
            watchNetworkProcess (*static_cast<Child*> (data));
    }

}

int main (int argc, char* argv[])
{
    Child child;

    // The socket moves off standard input, so that WebKit's own processes do not inherit it.
    child.channel = fcntl (STDIN_FILENO, F_DUPFD_CLOEXEC, 3);

    if (child.channel < 0 || argc < 3)
        return 2;

    const auto nothing = open ("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2 (nothing, STDIN_FILENO);
    close (nothing);

    // WebKit embedded into an X window needs GTK's X11 back end.
    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (nullptr, nullptr))
        return 3;

    const auto background = colourFromHex (prefersDarkTheme() ? argv[2] : argv[1]);

    // The plug goes on screen first, in the page's background colour, while WebKit starts.
    auto* plug = gtk_plug_new (0);
    paintBackground (plug, background);
    gtk_widget_show (plug);
    send (child, "ready " + std::to_string ((unsigned long) gtk_plug_get_id (GTK_PLUG (plug))) + " " + hexOf (background));

    auto* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    auto* context = webkit_web_context_new_ephemeral();
    child.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref (context);
    g_object_unref (settings);
    webkit_web_view_set_background_color (child.view, &background);

    g_signal_connect (child.view, "decide-policy", G_CALLBACK (decidePolicy), &child);
    g_signal_connect (child.view, "web-process-terminated", G_CALLBACK (webProcessTerminated), &child);
    g_signal_connect (child.view, "load-changed", G_CALLBACK (loadChanged), &child);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (child.view));
    gtk_widget_show (GTK_WIDGET (child.view));

    g_unix_fd_add (child.channel, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), channelReadable, &child);

    gtk_main();
    return 0;
}
