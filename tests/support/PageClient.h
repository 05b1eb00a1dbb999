#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/*  A page of the web view, played from C++: loads the root address (taking the secret's cookie)
    and opens the bridge as the page would, so that tests can call native functions by name and
    watch the events. Every wait pumps the message loop, where the native side runs, so use it on
    the message thread. */
namespace testing_support
{
    struct HttpReply
    {
        int status = 0;                              // 0 when the exchange failed
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };

    /** One GET on 127.0.0.1:port, with the given extra headers (a "Host" given here replaces the
        server's own), pumping the message loop until the answer is in. */
    HttpReply httpGet (std::uint16_t port, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {});

    /** Whether the bridge's WebSocket handshake succeeds with these header values (an empty
        value leaves that header out). */
    bool bridgeHandshakeSucceeds (std::uint16_t port, const std::string& cookie, const std::string& origin,
                                  const std::string& host);

    /** The port and target of a root address http://127.0.0.1:PORT/?k=TOKEN. */
    std::pair<std::uint16_t, std::string> splitRootAddress (const juce::String& rootAddress);

    class PageClient
    {
    public:
        /** Loads the root and connects the bridge; throws std::runtime_error when either fails.
            The root's secret opens the page once: a further page of the same server loads
            through the cookie of an earlier one, as a reload does. A receive buffer size fixes the
            bridge socket's buffer, which the system otherwise grows to many megabytes. */
        explicit PageClient (const juce::String& rootAddress, const std::string& cookie = {}, int receiveBufferBytes = 0);
        ~PageClient();

        /** Calls a native function and waits for its completion; nothing when none came in time. */
        std::optional<juce::var> call (const juce::String& name, const juce::Array<juce::var>& params = {},
                                       int timeoutMilliseconds = 5000);

        /** Stops reading the bridge after the message being read, as a busy page does: what the
            server sends then waits in the socket. */
        void pauseReading();
        void resumeReading();

        /** Sends one text message on the bridge as it is. */
        void sendRaw (std::string message);

        struct Event
        {
            juce::String eventId;
            std::string json;   // the text the page would parse
            juce::var payload;  // that text parsed
        };

        /** The events received so far, in order (completions not included). */
        std::vector<Event> events() const;

        /** Pumps until an event with this id has arrived (at least count of them). */
        bool waitForEvent (const juce::String& eventId, int count = 1, int timeoutMilliseconds = 5000);

        /** How many completions have arrived in all. */
        int completionCount() const;

        /** Whether the server has closed the bridge connection. */
        bool isClosed() const;

        std::uint16_t getPort() const;
        const std::string& getCookie() const;
        const HttpReply& getRootReply() const;

    private:
        struct Connection;
        std::unique_ptr<Connection> connection;
    };
}
