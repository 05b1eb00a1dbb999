#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/** A fake of the cloud service for tests: real HTTP on 127.0.0.1, a small in-memory model of the
    service's data, answers that a test can script per route, and a record of every request.

    The model answers, for a bearer token made known with addUser (every "/api/v1" route but
    downloads answers 401 without one):
    - GET "/"                          200, a small page
    - GET "/api/v1/me"                 200 {"user": ...}
    - GET "/api/v1/projects"           200, the whole projects root
    - GET "/api/v1/projects/<id>"      200 the project, or 404
    - POST "/api/v1/projects/"         201 the new project ({"project": {"title"}}), id "created-project-N"
    - POST "/api/v1/tracks/"           201 the new track ({"version_id", "track": {"title"}}), id
                                       "created-track-N", or 404
    - PUT "/api/v1/pictures/<id>"      201 the updated item ({"project_id", "track_id",
                                       "picture": {"description"}}), or 404
    - GET of a file added by addFile   200 its bytes (picture downloads; no token needed)
    and, for the page (no token needed):
    - POST "/qrtoken/generate"         200 {"qrcode": Base64 PNG of the QR code, "token": pairing code}
                                       for {"request_id"}, else 422
    - POST "/qrtoken/validated"        200 {"jwt"} once confirmPairing() was called for that code and
                                       request id, 401 before
    - GET "/api/plugin-version?os=X"   200 {"version_number", "version_text"} (setPluginVersion), 400
                                       without "os"
    - "/socket/websocket"              the Phoenix Channels v2 socket (see below)
    Anything else is 404.

    Browsers: a request carrying an Origin header is served only when that origin was allowed
    (allowOrigin); its answers then carry Access-Control-Allow-Origin. Preflights (OPTIONS) get
    204 for an allowed origin, 403 otherwise. Requests without an Origin (the plug-in's own) pass.

    The socket speaks JSON arrays [join_ref, ref, topic, event, payload]. Opening needs "token",
    a token made known with addUser, and an allowed Origin (else 403). It answers "phx_join" with
    an ok reply when the topic's account ("local:ACCOUNT" or "local_instance:ACCOUNT_...") is the
    token's "account_id" and an error reply otherwise; "phx_leave" with an ok reply followed by
    "phx_close"; "heartbeat" on "phoenix" and every other push on a joined topic with an ok reply,
    and pushes on other topics with an error reply. Every opening, join, leave, push and close is
    recorded in order. */
namespace fake_cloud
{
    using Headers = std::vector<std::pair<std::string, std::string>>;

    /** One request as the fake received it. */
    struct Request
    {
        std::string method;
        std::string target;     ///< as sent: path and query
        std::string rawHead;    ///< request line and header lines byte for byte, through the blank line
        Headers headers;        ///< in the order received, names as sent
        std::string body;

        std::string path() const;                           ///< the target without its query
        bool hasHeader (const std::string& name) const;     ///< names compared without regard to case
        std::string header (const std::string& name) const; ///< the first value; empty when absent
        int countHeader (const std::string& name) const;
    };

    /** How the fake answers one request. */
    struct Reply
    {
        enum class Action
        {
            answer,     ///< send the status, headers and body
            hangUp,     ///< close the connection without answering
            hang        ///< keep the connection open and never answer
        };

        Action action = Action::answer;
        int status = 200;
        std::string body;
        Headers headers { { "Content-Type", "application/json" } };
        std::chrono::milliseconds delay { 0 };   ///< wait this long before answering
        bool sendContentLength = true;           ///< false: the body ends when the connection closes
        size_t pieceBytes = 0;                   ///< above 0: the answer goes out in pieces of this size...
        std::chrono::milliseconds piecePause { 0 }; ///< ...with this pause after each piece

        static Reply json (int status, std::string body);
        static Reply json (int status, const char* body);
        static Reply json (int status, const nlohmann::json& body);
        static Reply bytes (int status, std::string body, std::string contentType);
        static Reply hangUp();
        static Reply hang();
    };

    /** One thing that happened on the fake's socket. */
    struct SocketEvent
    {
        enum class Kind { open, join, leave, push, close };

        Kind kind;
        int connection = 0;         ///< numbers the sockets in the order they opened, from 1
        std::string topic;
        std::string event;          ///< the pushed event ("update_track", "heartbeat"...)
        nlohmann::json payload;     ///< the join or push payload; for open: {"token", "vsn", "origin"}
    };

    /** A pairing code handed out by "/qrtoken/generate". */
    struct Pairing
    {
        std::string requestId, code;
    };

    /** Base64 text of a PNG picture of the QR code for this text. */
    std::string qrCodePngBase64 (const std::string& text);

    class FakeCloud
    {
    public:
        /** Listens on 127.0.0.1 on a free port and serves on a thread of its own. */
        FakeCloud();
        ~FakeCloud();

        uint16_t port() const;
        std::string origin() const;          ///< "http://127.0.0.1:PORT"
        std::string socketOrigin() const;    ///< "ws://127.0.0.1:PORT"
        std::string url (const std::string& path) const;

        //==============================================================================
        // The model
        void addUser (const std::string& token, nlohmann::json user);
        void setProjects (nlohmann::json root);
        nlohmann::json getProjects() const;
        void addFile (const std::string& path, std::string bytes, std::string contentType);
        void setPluginVersion (double number, std::string text);

        /** Lets browsers on this origin ("http://127.0.0.1:PORT") call the fake and open its socket. */
        void allowOrigin (const std::string& origin);

        //==============================================================================
        // QR pairing
        std::vector<Pairing> pairings() const;
        /** The phone confirmed this code: "/qrtoken/validated" for it now answers this token. */
        void confirmPairing (const std::string& code, const std::string& jwt);

        //==============================================================================
        // The socket
        std::vector<SocketEvent> socketEvents() const;
        /** Waits until this many events of this kind have been recorded in all. */
        bool waitForSocketEvents (SocketEvent::Kind kind, size_t count,
                                  std::chrono::milliseconds timeout = std::chrono::seconds (10)) const;
        /** Sends an event on a topic to every socket that has joined it; returns how many. */
        int pushToChannel (const std::string& topic, const std::string& event, const nlohmann::json& payload);
        /** Closes every open socket without a word, as a dropped connection would. */
        void dropSockets();

        //==============================================================================
        // Scripted answers, which come before the model
        /** Every later request of this method and path (the target without its query) gets this answer. */
        void answer (const std::string& method, const std::string& path, Reply reply);
        /** The next such request gets this answer, before any given by answer(); queues in order. */
        void answerNext (const std::string& method, const std::string& path, Reply reply);
        void clearAnswers();

        //==============================================================================
        // What the fake received
        std::vector<Request> requests() const;
        std::vector<Request> requests (const std::string& method, const std::string& path) const;
        /** Waits until at least this many requests have arrived in all; true when they did. */
        bool waitForRequests (size_t count, std::chrono::milliseconds timeout = std::chrono::seconds (10)) const;
        bool waitForRequests (const std::string& method, const std::string& path, size_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds (10)) const;
        void clearRequests();

        /** Stops listening and drops every open connection; later connections are refused.
            The record stays readable. */
        void stop();

    private:
        /** Runs the job on the server thread, which owns the sockets, and waits for its result. */
        int onServerThread (const std::function<int()>& job);

        struct Impl;
        std::unique_ptr<Impl> impl;
    };
}
