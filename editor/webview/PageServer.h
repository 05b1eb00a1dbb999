#pragma once

#include "editor/webview/WebViewOptions.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

/*  The page server of one web view: HTTP and the bridge's WebSocket on one port of 127.0.0.1,
    served by a thread of its own from construction until destruction (which stops and joins it).

    Only a page loaded from the root address with the secret gets anything (see PageAccess); a
    refused request gets 403 and reaches no callback. A served HTML page gets the tags of the
    server's own scripts (the initialisation and user scripts). One bridge connection is live at a
    time: a newer one replaces it. A bridge message above the limit ends its connection; the
    server goes on serving. It holds a handful of connections at most: a newcomer beyond them takes
    the place of the one that has waited longest for a request; a bridge is never dropped for it. */
namespace webview
{
class PageServer
{
public:
    /** Answers a resource request once, from any thread; an answer after the server has gone is
        dropped. */
    using Answer = std::function<void (std::optional<Resource>)>;

    struct Callbacks
    {
        /** A request for a page file, on the server thread: the path without its query. */
        std::function<void (const std::string& path, Answer)> resource;

        /** A text message of the bridge's live connection, on the server thread. */
        std::function<void (std::string message)> message;
    };

    /** Told once a frame has been written to the connection, or dropped (no live connection, the
        connection ended, the server gone): on the server thread, or on the sender's thread when
        the server has gone. */
    using Written = std::function<void()>;

    /** Sends one text frame to the live bridge connection; callable from any thread, also after
        the server has gone (then it only tells whenWritten). whenWritten may be empty. */
    using Sender = std::function<void (std::string frame, Written whenWritten)>;

    /** Binds a free port of 127.0.0.1 at once; throws when it cannot. scripts maps the server's
        own script paths to their texts; the page may connect to connectionOrigins besides itself. */
    PageServer (Callbacks callbacks, std::map<std::string, std::string> scripts,
                std::uint64_t messageLimit, int numUserScripts, const juce::StringArray& connectionOrigins = {});
    ~PageServer();

    /** http://127.0.0.1:PORT/?k=TOKEN; callable from any thread. */
    std::string getRootAddress() const;

    /** For a page that is loaded afresh because its browser lost it: a new secret (see
        getRootAddress), the old secret and cookie refused from now on, the old bridge connection
        ended, and the given initialisation script served from now on. Throws when the system
        gives no secret. */
    void renewPage (std::string initialisationScript);

    Sender makeSender() const;

    /** How many bridge connections have gone live so far; callable from any thread. */
    std::uint64_t getConnectionNumber() const noexcept;

    struct Core;  // the server thread's state, shared with its connections

private:

    std::shared_ptr<Core> core;
};
} // namespace webview
