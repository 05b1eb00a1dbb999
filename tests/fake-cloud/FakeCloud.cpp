/*
 * Runs a loopback HTTP and WebSocket server that stands in for the cloud service in tests. One
 * io_context thread accepts connections; each becomes a Session that reads one request, records it
 * and answers it from replies the test queued or fixed per method and path, else from a small
 * in-memory model of users, projects, pairings, plugin version and files. An authorised upgrade on
 * the socket path is handed to a SocketSession that speaks Phoenix Channels frames. Test-facing
 * state sits in Impl behind one mutex, with a condition variable waking waiters on every recorded
 * request or socket event.
 */
#include "tests/fake-cloud/FakeCloud.h"

#include <boost/asio.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace fake_cloud
{
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    namespace websocket = boost::beast::websocket;
    using tcp = asio::ip::tcp;

    namespace
    {
        // Header names are compared without regard to case, so a request's "origin" matches a
        // lookup for "Origin".
        bool sameName (const std::string& a, const std::string& b)
        {
            return a.size() == b.size()
                && std::equal (a.begin(), a.end(), b.begin(), [] (unsigned char x, unsigned char y)
                               { return std::tolower (x) == std::tolower (y); });
        }

        // Replaces each "%" followed by two hex digits with the byte they encode, so "a%2Fb"
        // becomes "a/b"; a "%" without two hex digits after it is copied unchanged, and "+" is not
        // turned into a space.
        std::string percentDecoded (const std::string& text)
        {
            std::string result;

            for (size_t i = 0; i < text.size(); ++i)
            {
                // The test i + 2 < size makes sure both digits exist, so a trailing "%4" is kept
                // as it is.
                if (text[i] == '%' && i + 2 < text.size() && std::isxdigit ((unsigned char) text[i + 1])
                    && std::isxdigit ((unsigned char) text[i + 2]))
                {
                    result += (char) std::stoi (text.substr (i + 1, 2), nullptr, 16);
                    i += 2;
                }
                else
                {
                    result += text[i];
                }
            }

            return result;
        }

        bool startsWith (const std::string& text, const std::string& prefix)
        {
            return text.compare (0, prefix.size(), prefix) == 0;
        }

        /** The decoded value of one query parameter of a target; nullopt when absent. */
        std::optional<std::string> queryValue (const std::string& target, const std::string& name)
        {
            // Everything after the first "?" is treated as the query.
            const auto question = target.find ('?');

            if (question == std::string::npos)
                return std::nullopt;

            size_t start = question + 1;

            // The loop allows start == size so that a trailing "&" still yields a last, empty
            // pair; once no "&" remains, end is the size and start passes the size, which ends the
            // loop.
            while (start <= target.size())
            {
                const auto end = std::min (target.find ('&', start), target.size());
                const auto pair = target.substr (start, end - start);
                const auto equals = pair.find ('=');

                // The first pair whose decoded name matches wins; a name without "=" yields an
                // empty value, so "?os=linux&x" gives "linux" for os and "" for x.
                if (percentDecoded (pair.substr (0, equals)) == name)
                    return equals == std::string::npos ? std::string() : percentDecoded (pair.substr (equals + 1));

                start = end + 1;
            }

            return std::nullopt;
        }

        // A Phoenix message is the five-element array [join_ref, ref, topic, event, payload],
        // which is the shape SocketSession::handle checks for on input.
        nlohmann::json phoenixFrame (const nlohmann::json& joinRef, const nlohmann::json& ref, const std::string& topic,
                                     const std::string& event, nlohmann::json payload)
        {
            return nlohmann::json::array ({ joinRef, ref, topic, event, std::move (payload) });
        }

        nlohmann::json phoenixReply (const std::string& status, nlohmann::json response)
        {
            return { { "status", status }, { "response", std::move (response) } };
        }

        /** The account that a channel topic belongs to: "local:ACCOUNT" or "local_instance:ACCOUNT_INSTANCE". */
        std::string topicAccount (const std::string& topic)
        {
            // "local:" is 6 characters long, so the rest of the topic is the account.
            if (startsWith (topic, "local:"))
                return topic.substr (6);

            if (startsWith (topic, "local_instance:"))
            {
                const auto rest = topic.substr (15);
                // The last underscore separates the instance, so the account itself may contain
                // underscores: "local_instance:acc_1_7" gives "acc_1"; without any underscore the
                // result is empty and matches no signed-in account.
                const auto underscore = rest.rfind ('_');
                return underscore == std::string::npos ? std::string() : rest.substr (0, underscore);
            }

            return {};
        }
    }

    //==============================================================================
    std::string Request::path() const
    {
        // With no "?", find returns npos and substr keeps the whole target.
        return target.substr (0, target.find ('?'));
    }

    bool Request::hasHeader (const std::string& name) const
    {
        return countHeader (name) > 0;
    }

    // Returns the first matching header; absent and empty headers both give an empty string, which
    // is why hasHeader counts instead.
    std::string Request::header (const std::string& name) const
    {
        for (const auto& [key, value] : headers)
            if (sameName (key, name))
                return value;

        return {};
    }

    int Request::countHeader (const std::string& name) const
    {
        return (int) std::count_if (headers.begin(), headers.end(), [&] (const auto& h) { return sameName (h.first, name); });
    }

    Reply Reply::json (int status, std::string body)
    {
        Reply reply;
        reply.status = status;
        reply.body = std::move (body);
        return reply;
    }

    // This overload makes a string literal pick the string form; without it, a const char* would
    // convert equally well to std::string and to nlohmann::json.
    Reply Reply::json (int status, const char* body)
    {
        return json (status, std::string (body));
    }

    Reply Reply::json (int status, const nlohmann::json& body)
    {
        return json (status, body.dump());
    }

    Reply Reply::bytes (int status, std::string body, std::string contentType)
    {
        Reply reply;
        reply.status = status;
        reply.body = std::move (body);
        reply.headers = { { "Content-Type", std::move (contentType) } };
        return reply;
    }

    // Tells the Session to close the connection without answering.
    Reply Reply::hangUp()
    {
        Reply reply;
        reply.action = Action::hangUp;
        return reply;
    }

    // Tells the Session to keep reading and never answer, so the client waits until it gives up.
    Reply Reply::hang()
    {
        Reply reply;
        reply.action = Action::hang;
        return reply;
    }

    //==============================================================================
    struct FakeCloud::Impl
    {
        class Session;
        class SocketSession;
        void acceptNext();

        // Locks the mutex itself, so callers must not hold it; Session::handle calls it directly
        // for socket upgrades.
        bool originAllowed (const std::string& origin) const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return allowedOrigins.count (origin) > 0;
        }

        /** A browser's request is served only for an allowed origin, and its answer names that origin. */
        Reply respond (const Request& request)
        {
            // The value is read before the presence check, so an Origin header that is present but
            // empty is looked up as it stands in allowedOrigins.
            const auto origin = request.header ("Origin");

            if (! request.hasHeader ("Origin"))
                return replyFor (request);

            // A browser request from an origin not on the list is refused before any scripted
            // reply or model route is consulted.
            if (! originAllowed (origin))
                return Reply::json (403, nlohmann::json { { "errors", { { "detail", "Origin not allowed" } } } });

            // An allowed OPTIONS request always gets the fixed preflight answer; other methods go
            // through the scripted replies and the model, and either way the allowed origin is
            // echoed back.
            auto reply = request.method == "OPTIONS" ? preflight() : replyFor (request);
            reply.headers.emplace_back ("Access-Control-Allow-Origin", origin);
            reply.headers.emplace_back ("Vary", "Origin");
            return reply;
        }

        static Reply preflight()
        {
            Reply reply;
            reply.status = 204;
            reply.headers = { { "Access-Control-Allow-Methods", "GET, POST, PUT" },
                              { "Access-Control-Allow-Headers", "content-type, authorization" },
                              { "Access-Control-Max-Age", "600" } };
            return reply;
        }

        // Lookup order: a queued one-shot reply, then a fixed reply, then the model, all under the
        // mutex; keys use the path without its query, so scripting "/x" also covers "/x?a=1".
        Reply replyFor (const Request& request)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto key = std::make_pair (request.method, request.path());

            if (auto queued = next.find (key); queued != next.end() && ! queued->second.empty())
            {
                // Queued replies are used once each, in the order answerNext added them.
                auto reply = std::move (queued->second.front());
                queued->second.pop_front();
                return reply;
            }

            if (auto fixed = scripted.find (key); fixed != scripted.end())
                return fixed->second;

            return modelReply (request);
        }

        void record (Request request)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                recorded.push_back (std::move (request));
            }

            arrived.notify_all();
        }

        // Called with the mutex held.
        Reply modelReply (const Request& request)
        {
            const auto path = request.path();
            const auto& method = request.method;

            if (method == "GET" && path == "/")
                return Reply::bytes (200, "<!doctype html><title>Cloud</title>", "text/html");

            if (auto file = files.find (path); method == "GET" && file != files.end())
                return Reply::bytes (200, file->second.first, file->second.second);

            if (method == "POST" && path == "/qrtoken/generate")
                return generatePairing (request.body);

            if (method == "POST" && path == "/qrtoken/validated")
                return validatePairing (request.body);

            // The version route needs a non-empty "os" query value; without it the answer is 400.
            if (method == "GET" && path == "/api/plugin-version")
                return queryValue (request.target, "os").value_or ("").empty()
                           ? Reply::json (400, nlohmann::json { { "errors", { { "detail", "Bad Request" } } } })
                           : Reply::json (200, pluginVersion);

            if (! startsWith (path, "/api/v1/"))
                return notFound();

            const auto authorization = request.header ("Authorization");
            // Only an "Authorization: Bearer <token>" header selects a user; any other form is
            // looked up as an empty token.
            const auto user = users.find (startsWith (authorization, "Bearer ") ? authorization.substr (7) : std::string());

            if (user == users.end())
                return Reply::json (401, nlohmann::json { { "errors", { { "detail", "Unauthorized" } } } });

            nlohmann::json body;

            if (! request.body.empty())
            {
                // Parsing with exceptions off turns malformed JSON into a discarded value,
                // answered with 400 instead of throwing on the server thread.
                body = nlohmann::json::parse (request.body, nullptr, false);

                if (body.is_discarded())
                    return Reply::json (400, nlohmann::json { { "errors", { { "detail", "Bad Request" } } } });
            }

            const std::string projectPrefix = "/api/v1/projects/", picturePrefix = "/api/v1/pictures/";

            if (method == "GET" && path == "/api/v1/me")
                return Reply::json (200, nlohmann::json { { "user", user->second } });

            if (method == "GET" && path == "/api/v1/projects")
                return Reply::json (200, projects);

            // The id after the prefix is percent-decoded, so an id containing "/" can be requested
            // as "%2F".
            if (method == "GET" && startsWith (path, projectPrefix) && path.size() > projectPrefix.size())
            {
                const auto id = percentDecoded (path.substr (projectPrefix.size()));
                auto& all = projects["projects"];

                // The is_object check covers a root set by setProjects whose "projects" member is
                // not an object.
                if (all.is_object() && all.contains (id))
                    return Reply::json (200, all[id]);

                return notFound();
            }

            // Creation answers only on the exact prefix with its trailing slash.
            if (method == "POST" && path == projectPrefix)
                return createProject (body);

            if (method == "POST" && path == "/api/v1/tracks/")
                return createTrack (body);

            if (method == "PUT" && startsWith (path, picturePrefix) && path.size() > picturePrefix.size())
                return editPicture (percentDecoded (path.substr (picturePrefix.size())), body);

            return notFound();
        }

        static Reply notFound()
        {
            return Reply::json (404, nlohmann::json { { "errors", { { "detail", "Not Found" } } } });
        }

        static Reply unprocessable()
        {
            return Reply::json (422, nlohmann::json { { "errors", { { "detail", "Unprocessable Entity" } } } });
        }

        // Yields only string values; a missing member, a non-object body or a value of another
        // type gives nullopt, which the handlers answer with 422.
        static std::optional<std::string> textAt (const nlohmann::json& body, const nlohmann::json::json_pointer& pointer)
        {
            if (body.is_object() && body.contains (pointer) && body[pointer].is_string())
                return body[pointer].get<std::string>();

            return std::nullopt;
        }

        Reply generatePairing (const std::string& text)
        {
            // Pairing routes lie outside "/api/v1/", where the body has not been parsed yet, so
            // the raw text is parsed here.
            const auto body = nlohmann::json::parse (text, nullptr, false);
            const auto requestId = textAt (body, nlohmann::json::json_pointer ("/request_id"));

            if (! requestId || requestId->empty())
                return unprocessable();

            // nextId is shared with created projects and tracks, so with nextId at 1 the code is
            // "PAIR1001" and the next created id uses 2.
            const auto code = "PAIR" + std::to_string (1000 + nextId++);
            pairings.push_back ({ *requestId, code });
            return Reply::json (200, nlohmann::json { { "qrcode", qrCodePngBase64 (code) }, { "token", code } });
        }

        Reply validatePairing (const std::string& text)
        {
            const auto body = nlohmann::json::parse (text, nullptr, false);
            const auto requestId = textAt (body, nlohmann::json::json_pointer ("/request_id"));
            const auto code = textAt (body, nlohmann::json::json_pointer ("/token"));
            // A pairing counts only when both request_id and token are present and match the same
            // issued pairing.
            const auto issued = std::find_if (pairings.begin(), pairings.end(), [&] (const Pairing& p)
                                              { return requestId && code && p.requestId == *requestId && p.code == *code; });

            // An issued pairing yields its jwt only after confirmPairing has stored one for that
            // code; until then the answer stays 401.
            if (issued != pairings.end())
                if (auto jwt = confirmed.find (*code); jwt != confirmed.end())
                    return Reply::json (200, nlohmann::json { { "jwt", jwt->second } });

            return Reply::json (401, nlohmann::json { { "errors", { { "detail", "Not validated" } } } });
        }

        // Events are appended under the mutex and waiters are woken after it is released, the same
        // as record.
        void recordSocketEvent (SocketEvent event)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                socketEvents.push_back (std::move (event));
            }

            arrived.notify_all();
        }

        /** The account of a known user token; nullopt for an unknown token. */
        std::optional<std::string> accountOf (const std::string& token) const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto user = users.find (token);

            if (user == users.end())
                return std::nullopt;

            // A user without "account_id" gets an empty account; the socket still opens, but every
            // join is refused.
            return user->second.value ("account_id", std::string());
        }

        // Needs a string at /project/title; the project starts with an empty versions object and
        // is answered with 201.
        Reply createProject (const nlohmann::json& body)
        {
            const auto title = textAt (body, nlohmann::json::json_pointer ("/project/title"));

            if (! title)
                return unprocessable();

            const auto id = "created-project-" + std::to_string (nextId++);
            nlohmann::json project { { "id", id }, { "title", *title }, { "versions", nlohmann::json::object() } };
            projects["projects"][id] = project;
            return Reply::json (201, project);
        }

        Reply createTrack (const nlohmann::json& body)
        {
            const auto versionId = textAt (body, nlohmann::json::json_pointer ("/version_id"));
            const auto title = textAt (body, nlohmann::json::json_pointer ("/track/title"));

            if (! versionId || ! title)
                return unprocessable();

            // The version id is searched across all projects, and the first project that has it
            // gets the new track, with an empty items object, under that version's tracks.
            for (auto& [projectId, project] : projects["projects"].items())
            {
                if (project.contains ("versions") && project["versions"].contains (*versionId))
                {
                    const auto id = "created-track-" + std::to_string (nextId++);
                    nlohmann::json track { { "id", id }, { "title", *title }, { "items", nlohmann::json::object() } };
                    project["versions"][*versionId]["tracks"][id] = track;
                    return Reply::json (201, track);
                }
            }

            return notFound();
        }

        // Only the description of an existing item changes: the project, a version holding the
        // track and the picture must all exist, otherwise the answer is 404.
        Reply editPicture (const std::string& pictureId, const nlohmann::json& body)
        {
            const auto projectId = textAt (body, nlohmann::json::json_pointer ("/project_id"));
            const auto trackId = textAt (body, nlohmann::json::json_pointer ("/track_id"));
            const auto description = textAt (body, nlohmann::json::json_pointer ("/picture/description"));

            if (! projectId || ! trackId || ! description)
                return unprocessable();

            auto& all = projects["projects"];

            if (! all.contains (*projectId) || ! all[*projectId].contains ("versions"))
                return notFound();

            // The first version holding the track decides; if the picture is missing there, no
            // other version is tried.
            for (auto& [versionId, version] : all[*projectId]["versions"].items())
            {
                if (version.contains ("tracks") && version["tracks"].contains (*trackId))
                {
                    auto& items = version["tracks"][*trackId]["items"];

                    if (! items.is_object() || ! items.contains (pictureId))
                        return notFound();

                    items[pictureId]["description"] = *description;
                    return Reply::json (201, items[pictureId]);
                }
            }

            return notFound();
        }

        // Guards every member below except sockets and server, which only the server thread or the
        // controlling thread touch.
        mutable std::mutex mutex;
        // Signalled whenever a request or socket event is recorded, waking waitForRequests and
        // waitForSocketEvents.
        mutable std::condition_variable arrived;
        std::vector<Request> recorded;
        std::map<std::string, nlohmann::json> users;
        nlohmann::json projects { { "projects", nlohmann::json::object() } };
        // Path to a pair of body bytes and content type, served for GET.
        std::map<std::string, std::pair<std::string, std::string>> files;
        std::map<std::pair<std::string, std::string>, Reply> scripted;
        // One-shot replies per method and path, consumed ahead of scripted ones.
        std::map<std::pair<std::string, std::string>, std::deque<Reply>> next;
        int nextId = 1;
        std::set<std::string> allowedOrigins;
        nlohmann::json pluginVersion { { "version_number", 1 }, { "version_text", "1.0.0" } };
        std::vector<Pairing> pairings;
        // Pairing code to the jwt that validatePairing returns for it.
        std::map<std::string, std::string> confirmed;
        std::vector<SocketEvent> socketEvents;
        // Counter that gives each socket its connection number, starting at 1.
        int openedSockets = 0;

        /** The open sockets; touched only on the server thread. */
        std::vector<std::weak_ptr<SocketSession>> sockets;

        /** The network side; destroying it closes the listener and every connection. */
        struct Server
        {
            asio::io_context context;
            // Declared after the context, so it is destroyed first, while the context still
            // exists.
            tcp::acceptor acceptor { context };
            std::thread thread;
        };

        std::unique_ptr<Server> server;
        // Set before the server thread starts and never changed, so port() reads it without the
        // lock.
        uint16_t boundPort = 0;
    };

    //==============================================================================
    /** One Phoenix Channels socket: answers the client's frames and carries the fake's pushes. */
    class FakeCloud::Impl::SocketSession : public std::enable_shared_from_this<SocketSession>
    {
    public:
        // The connection number is taken under the mutex, because sessions are created on the
        // server thread while tests read events on others.
        SocketSession (tcp::socket s, FakeCloud::Impl& o, std::string accountId)
            : stream (std::move (s)), owner (o), account (std::move (accountId))
        {
            const std::lock_guard<std::mutex> lock (owner.mutex);
            connection = ++owner.openedSockets;
        }

        // The upgrade request is kept as a member so it stays alive for as long as async_accept
        // may use it.
        void start (http::request<http::string_body> request, nlohmann::json opening)
        {
            upgrade = std::move (request);
            // Incoming messages are limited to 1 MiB (1 << 20 bytes).
            stream.read_message_max (1 << 20);
            stream.async_accept (upgrade, [self = shared_from_this(), opening = std::move (opening)] (boost::system::error_code error)
            {
                if (error)
                    return;

                // The socket is listed and its open event recorded only after the handshake
                // succeeds, so a failed upgrade leaves no trace here.
                self->owner.sockets.push_back (self);
                self->owner.recordSocketEvent ({ SocketEvent::Kind::open, self->connection, {}, {}, opening });
                self->readNext();
            });
        }

        /** Sends the event when this socket has joined the topic; true when it did. */
        bool pushToTopic (const std::string& topic, const std::string& event, const nlohmann::json& payload)
        {
            // A server push carries the channel's join reference and a null ref, so a socket that
            // has not joined the topic is skipped.
            const auto joinedTopic = joined.find (topic);

            if (joinedTopic == joined.end())
                return false;

            send (phoenixFrame (joinedTopic->second, nullptr, topic, event, payload));
            return true;
        }

        // Closing the TCP socket makes the pending read fail, and readNext then records a close
        // event.
        void drop()
        {
            boost::system::error_code ignored;
            boost::beast::get_lowest_layer (stream).close (ignored);
        }

    private:
        void readNext()
        {
            // The handler's copy of self keeps the session alive across reads; after an error no
            // read is started again, so the session is released once its last handler ends.
            stream.async_read (incoming, [self = shared_from_this()] (boost::system::error_code error, size_t)
            {
                if (error)
                {
                    self->owner.recordSocketEvent ({ SocketEvent::Kind::close, self->connection, {}, {}, nullptr });
                    return;
                }

                const auto text = boost::beast::buffers_to_string (self->incoming.data());
                // The whole buffer is consumed so the next read starts empty, and unparsable text
                // becomes a discarded value that handle ignores.
                self->incoming.consume (self->incoming.size());
                self->handle (nlohmann::json::parse (text, nullptr, false));
                self->readNext();
            });
        }

        void handle (const nlohmann::json& frame)
        {
            // Anything but a five-element array with string topic and event is dropped without a
            // reply.
            if (! frame.is_array() || frame.size() != 5 || ! frame[2].is_string() || ! frame[3].is_string())
                return;

            const auto& joinRef = frame[0];
            const auto& ref = frame[1];
            const auto topic = frame[2].get<std::string>();
            const auto event = frame[3].get<std::string>();
            const auto& payload = frame[4];
            const auto ok = phoenixReply ("ok", nlohmann::json::object());

            // Heartbeats are answered on the "phoenix" topic without a join, with a null join ref.
            if (topic == "phoenix" && event == "heartbeat")
            {
                send (phoenixFrame (nullptr, ref, topic, "phx_reply", ok));
                return;
            }

            if (event == "phx_join")
            {
                // A join is accepted only for a topic whose account matches the token's account;
                // joining again overwrites the stored join ref.
                if (account.empty() || topicAccount (topic) != account)
                {
                    send (phoenixFrame (joinRef, ref, topic, "phx_reply", phoenixReply ("error", { { "reason", "unauthorized" } })));
                    return;
                }

                joined[topic] = joinRef;
                owner.recordSocketEvent ({ SocketEvent::Kind::join, connection, topic, event, payload });
                send (phoenixFrame (joinRef, ref, topic, "phx_reply", ok));
                return;
            }

            const auto joinedTopic = joined.find (topic);

            // Any other event on a topic this socket has not joined gets an "unmatched topic"
            // error.
            if (joinedTopic == joined.end())
            {
                send (phoenixFrame (joinRef, ref, topic, "phx_reply", phoenixReply ("error", { { "reason", "unmatched topic" } })));
                return;
            }

            if (event == "phx_leave")
            {
                // The reference is copied before erase, because the phx_close frame sent after the
                // reply needs it.
                const auto channelRef = joinedTopic->second;
                joined.erase (joinedTopic);
                owner.recordSocketEvent ({ SocketEvent::Kind::leave, connection, topic, event, payload });
                send (phoenixFrame (joinRef, ref, topic, "phx_reply", ok));
                send (phoenixFrame (channelRef, channelRef, topic, "phx_close", nlohmann::json::object()));
                return;
            }

            // Every other event on a joined topic is recorded as a push and acknowledged with ok.
            owner.recordSocketEvent ({ SocketEvent::Kind::push, connection, topic, event, payload });
            send (phoenixFrame (joinRef, ref, topic, "phx_reply", ok));
        }

        // Frames are queued so that only one async_write is in flight; writing starts only when
        // the queue was empty before this frame.
        void send (const nlohmann::json& frame)
        {
            outgoing.push_back (frame.dump());

            if (outgoing.size() == 1)
                writeNext();
        }

        // Writes the front frame as a text frame and pops it only on completion, then writes the
        // next one if more were queued meanwhile.
        void writeNext()
        {
            stream.text (true);
            stream.async_write (asio::buffer (outgoing.front()), [self = shared_from_this()] (boost::system::error_code error, size_t)
            {
                if (error)
                    return;

                self->outgoing.pop_front();

                if (! self->outgoing.empty())
                    self->writeNext();
            });
        }

        websocket::stream<tcp::socket> stream;
        FakeCloud::Impl& owner;
        const std::string account;
        int connection = 0;
        http::request<http::string_body> upgrade;
        boost::beast::flat_buffer incoming;
        std::deque<std::string> outgoing;
        // Only topics with an accepted join appear here, and each keeps the join ref to put on
        // pushes and on phx_close.
        std::map<std::string, nlohmann::json> joined;   ///< topic to its join reference
    };

    //==============================================================================
    /** One connection: reads one request, records it, answers as told, closes. */
    class FakeCloud::Impl::Session : public std::enable_shared_from_this<Session>
    {
    public:
        // The timer shares the socket's executor, so delays and paced writes run on the server
        // thread as well.
        Session (tcp::socket s, FakeCloud::Impl& o) : socket (std::move (s)), timer (socket.get_executor()), owner (o) {}

        void start() { readMore(); }

    private:
        // Reads at most the 16 KiB chunk per call; onRead gathers the pieces in pending.
        void readMore()
        {
            socket.async_read_some (asio::buffer (chunk),
                                    [self = shared_from_this()] (boost::system::error_code error, size_t count)
                                    { self->onRead (error, count); });
        }

        void onRead (boost::system::error_code error, size_t count)
        {
            if (error)
                return;

            // A hanging session reads and discards everything, never answering, until the client
            // closes or an error ends it.
            if (hanging)
            {
                // Drain until the client goes away; the connection then closes.
                readMore();
                return;
            }

            pending.append (chunk.data(), count);

            if (! parser.has_value())
            {
                // The head is collected first so that rawHead keeps the exact bytes the client
                // sent.
                const auto headEnd = pending.find ("\r\n\r\n");

                if (headEnd == std::string::npos)
                {
                    // A head that grows past 64 KiB without its blank line stops reading, and the
                    // session is released along with the connection.
                    if (pending.size() < 65536)
                        readMore();

                    return;
                }

                rawHead = pending.substr (0, headEnd + 4);
                parser.emplace();
                // Eager parsing reads body bytes in the same put call as the head; the body is
                // limited to 64 MiB.
                parser->eager (true);
                parser->body_limit (64 * 1024 * 1024);
            }

            boost::beast::error_code parseError;

            // pending still holds the head bytes at this point; the parser consumes them as well
            // as the body, and each consumed part is erased.
            while (! pending.empty() && ! parser->is_done())
            {
                const auto used = parser->put (asio::buffer (pending), parseError);
                pending.erase (0, used);

                // need_more only means more bytes are required, so it is cleared and reading
                // continues; any other parse error drops the connection without an answer.
                if (parseError == http::error::need_more)
                {
                    parseError = {};
                    break;
                }

                if (parseError)
                    return;

                if (used == 0)
                    break;
            }

            if (! parser->is_done())
            {
                readMore();
                return;
            }

            handle();
        }

        void handle()
        {
            const auto& message = parser->get();

            Request request;
            request.method = std::string (message.method_string());
            request.target = std::string (message.target());
            request.rawHead = rawHead;
            request.body = message.body();

            for (const auto& field : message)
                request.headers.emplace_back (std::string (field.name_string()), std::string (field.value()));

            Reply reply;

            // Only an upgrade on the socket path becomes a WebSocket; upgrades on other paths go
            // through respond like ordinary requests.
            if (websocket::is_upgrade (message) && request.path() == "/socket/websocket")
            {
                const auto token = queryValue (request.target, "token").value_or ("");
                const auto account = owner.accountOf (token);
                const auto origin = request.header ("Origin");

                // The token must belong to a known user, and a browser Origin, when sent, must be
                // allowed, as for HTTP requests.
                if (account && (! request.hasHeader ("Origin") || owner.originAllowed (origin)))
                {
                    nlohmann::json opening { { "token", token }, { "vsn", queryValue (request.target, "vsn").value_or ("") },
                                             { "origin", origin } };
                    owner.record (std::move (request));
                    // The socket and the parsed upgrade request move to the new SocketSession, so
                    // this Session has nothing left to do.
                    std::make_shared<SocketSession> (std::move (socket), owner, *account)
                        ->start (parser->release(), std::move (opening));
                    return;
                }

                reply = Reply::json (403, nlohmann::json { { "errors", { { "detail", "Forbidden" } } } });
            }
            else
            {
                reply = owner.respond (request);
            }

            // The request is recorded before any answer is written, so a test waiting on it can
            // still observe a delayed or hanging reply.
            owner.record (std::move (request));

            switch (reply.action)
            {
                case Reply::Action::hangUp:
                {
                    boost::system::error_code ignored;
                    socket.close (ignored);
                    return;
                }

                case Reply::Action::hang:
                    hanging = true;
                    readMore();
                    return;

                case Reply::Action::answer:
                    break;
            }

            // The whole response is formatted up front; pieceBytes and piecePause then decide how
            // it is paced on the wire.
            answer = format (reply);
            pieceBytes = reply.pieceBytes;
            piecePause = reply.piecePause;

            // A delay postpones the first byte; if the timer is cancelled, nothing is written.
            if (reply.delay.count() > 0)
            {
                timer.expires_after (reply.delay);
                timer.async_wait ([self = shared_from_this()] (boost::system::error_code error)
                                  {
                                      if (! error)
                                          self->write();
                                  });
            }
            else
            {
                write();
            }
        }

        static std::string format (const Reply& reply)
        {
            std::string text = "HTTP/1.1 " + std::to_string (reply.status) + " "
                             + std::string (http::obsolete_reason (static_cast<http::status> (reply.status))) + "\r\n";

            for (const auto& [name, value] : reply.headers)
                text += name + ": " + value + "\r\n";

            // Content-Length can be left out, and with "Connection: close" the client then finds
            // the end of the body when the connection closes.
            if (reply.sendContentLength)
                text += "Content-Length: " + std::to_string (reply.body.size()) + "\r\n";

            text += "Connection: close\r\n\r\n" + reply.body;
            return text;
        }

        void write()
        {
            writeFrom (0);
        }

        // With pieceBytes 0 the rest is written at once; otherwise a 10-byte answer with
        // pieceBytes 4 goes out as 4, 4 and 2 bytes with a pause after each of the first two.
        void writeFrom (size_t offset)
        {
            const auto remaining = answer.size() - offset;
            const auto size = pieceBytes == 0 ? remaining : std::min (pieceBytes, remaining);

            asio::async_write (socket, asio::buffer (answer.data() + offset, size),
                               [self = shared_from_this(), end = offset + size] (boost::system::error_code error, size_t)
                               {
                                   if (! error && end < self->answer.size())
                                   {
                                       self->timer.expires_after (self->piecePause);
                                       self->timer.async_wait ([self, end] (boost::system::error_code timerError)
                                                               {
                                                                   if (! timerError)
                                                                       self->writeFrom (end);
                                                               });
                                       return;
                                   }

                                   // After the last piece, or after a write error, sending is shut
                                   // down and the socket closed.
                                   boost::system::error_code ignored;
                                   self->socket.shutdown (tcp::socket::shutdown_send, ignored);
                                   self->socket.close (ignored);
                               });
        }

        tcp::socket socket;
        asio::steady_timer timer;
        FakeCloud::Impl& owner;
        std::array<char, 16384> chunk {};
        std::string pending, rawHead, answer;
        size_t pieceBytes = 0;
        std::chrono::milliseconds piecePause { 0 };
        std::optional<http::request_parser<http::string_body>> parser;
        bool hanging = false;
    };

    // Each accepted socket gets its own Session before accepting is rearmed; an accept error, such
    // as the acceptor closing, ends the loop.
    void FakeCloud::Impl::acceptNext()
    {
        server->acceptor.async_accept ([this] (boost::system::error_code error, tcp::socket socket)
        {
            if (error)
                return;

            std::make_shared<Session> (std::move (socket), *this)->start();
            acceptNext();
        });
    }

    //==============================================================================
    FakeCloud::FakeCloud() : impl (std::make_unique<Impl>())
    {
        impl->server = std::make_unique<Impl::Server>();
        auto& server = *impl->server;

        // Port 0 lets the system choose a free port on the loopback address, which is read back
        // just below.
        const tcp::endpoint endpoint (asio::ip::make_address ("127.0.0.1"), 0);
        server.acceptor.open (endpoint.protocol());
        server.acceptor.bind (endpoint);
        server.acceptor.listen();
        impl->boundPort = server.acceptor.local_endpoint().port();

        // Accepting is armed before run starts, so the context has work and run does not return at
        // once.
        impl->acceptNext();
        // The thread captures the Server by reference; the object sits behind a unique_ptr, so its
        // address stays fixed until stop.
        server.thread = std::thread ([&server] { server.context.run(); });
    }

    FakeCloud::~FakeCloud()
    {
        stop();
    }

    // Safe to call twice: once the server is gone, stop returns at once.
    void FakeCloud::stop()
    {
        if (impl->server == nullptr)
            return;

        // Stopping the context makes run return, the join waits for the thread, and destroying the
        // Server then closes the acceptor and frees the sessions still held by pending handlers.
        impl->server->context.stop();
        impl->server->thread.join();
        impl->server.reset();
    }

    uint16_t FakeCloud::port() const                          { return impl->boundPort; }
    std::string FakeCloud::origin() const                     { return "http://127.0.0.1:" + std::to_string (port()); }
    std::string FakeCloud::socketOrigin() const               { return "ws://127.0.0.1:" + std::to_string (port()); }
    std::string FakeCloud::url (const std::string& path) const { return origin() + path; }

    void FakeCloud::addUser (const std::string& token, nlohmann::json user)
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        impl->users[token] = std::move (user);
    }

    void FakeCloud::setProjects (nlohmann::json root)
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        impl->projects = std::move (root);
    }

    nlohmann::json FakeCloud::getProjects() const
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        return impl->projects;
    }

    void FakeCloud::addFile (const std::string& path, std::string bytes, std::string contentType)
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        impl->files[path] = { std::move (bytes), std::move (contentType) };
    }

    void FakeCloud::setPluginVersion (double number, std::string text)
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        impl->pluginVersion = { { "version_number", number }, { "version_text", std::move (text) } };
    }

    void FakeCloud::allowOrigin (const std::string& origin)
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        impl->allowedOrigins.insert (origin);
    }

    std::vector<Pairing> FakeCloud::pairings() const
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        return impl->pairings;
    }

    void FakeCloud::confirmPairing (const std::string& code, const std::string& jwt)
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        impl->confirmed[code] = jwt;
    }

    std::vector<SocketEvent> FakeCloud::socketEvents() const
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        return impl->socketEvents;
    }

    // Counts only events of the given kind and returns false if fewer than count arrived before
    // the timeout.
    bool FakeCloud::waitForSocketEvents (SocketEvent::Kind kind, size_t count, std::chrono::milliseconds timeout) const
    {
        std::unique_lock<std::mutex> lock (impl->mutex);
        return impl->arrived.wait_for (lock, timeout, [&]
        {
            return (size_t) std::count_if (impl->socketEvents.begin(), impl->socketEvents.end(),
                                           [&] (const SocketEvent& e) { return e.kind == kind; }) >= count;
        });
    }

    // Runs on the server thread, because the socket list and each session's joins are touched only
    // there; returns how many sockets had joined the topic.
    int FakeCloud::pushToChannel (const std::string& topic, const std::string& event, const nlohmann::json& payload)
    {
        return onServerThread ([&]
        {
            int reached = 0;

            for (auto& weak : impl->sockets)
                if (auto socket = weak.lock())
                    reached += socket->pushToTopic (topic, event, payload) ? 1 : 0;

            return reached;
        });
    }

    void FakeCloud::dropSockets()
    {
        onServerThread ([&]
        {
            for (auto& weak : impl->sockets)
                if (auto socket = weak.lock())
                    socket->drop();

            // The list is cleared so later pushes reach only sockets opened after this call.
            impl->sockets.clear();
            return 0;
        });
    }

    // Posts the job to the server thread and blocks until it returns its result; once the server
    // is stopped, 0 is returned without running it.
    int FakeCloud::onServerThread (const std::function<int()>& job)
    {
        if (impl->server == nullptr)
            return 0;

        std::packaged_task<int()> task (job);
        auto result = task.get_future();
        // The task is captured by reference, which holds because result.get() waits here until it
        // has run.
        asio::post (impl->server->context, [&task] { task(); });
        return result.get();
    }

    void FakeCloud::answer (const std::string& method, const std::string& path, Reply reply)
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        // A fixed reply replaces any earlier one for the same method and path, and is used for
        // every request until clearAnswers.
        impl->scripted[{ method, path }] = std::move (reply);
    }

    void FakeCloud::answerNext (const std::string& method, const std::string& path, Reply reply)
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        // Replies queued here are used once each, in order, ahead of any fixed reply.
        impl->next[{ method, path }].push_back (std::move (reply));
    }

    void FakeCloud::clearAnswers()
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        impl->scripted.clear();
        impl->next.clear();
    }

    std::vector<Request> FakeCloud::requests() const
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        return impl->recorded;
    }

    std::vector<Request> FakeCloud::requests (const std::string& method, const std::string& path) const
    {
        std::vector<Request> result;

        // Filters a copy taken under the lock, so entries can be moved out without touching the
        // recorded list.
        for (auto& request : requests())
            if (request.method == method && request.path() == path)
                result.push_back (std::move (request));

        return result;
    }

    bool FakeCloud::waitForRequests (size_t count, std::chrono::milliseconds timeout) const
    {
        std::unique_lock<std::mutex> lock (impl->mutex);
        // Waits until at least count requests have been recorded since the last clearRequests, or
        // until the timeout; the result says which happened first.
        return impl->arrived.wait_for (lock, timeout, [&] { return impl->recorded.size() >= count; });
    }

    bool FakeCloud::waitForRequests (const std::string& method, const std::string& path, size_t count,
                                     std::chrono::milliseconds timeout) const
    {
        std::unique_lock<std::mutex> lock (impl->mutex);
        return impl->arrived.wait_for (lock, timeout, [&]
        {
            return (size_t) std::count_if (impl->recorded.begin(), impl->recorded.end(), [&] (const Request& r)
                                           { return r.method == method && r.path() == path; }) >= count;
        });
    }

    void FakeCloud::clearRequests()
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        impl->recorded.clear();
    }
}
