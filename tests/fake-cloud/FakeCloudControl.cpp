/*
 * Turns JSON commands into calls on a FakeCloud, so a test driver that only speaks JSON can script
 * the fake and read back what it recorded. runCommand takes the command's "op", looks it up in a
 * fixed table of lambdas, and each lambda reads its arguments from that same object and calls one
 * FakeCloud method. The helpers decode Base64 file bytes, build a Reply from a command, and turn
 * the request and socket records into JSON arrays. Each answer echoes the command's "id" and
 * carries either "result" or "error".
 */
#include "tests/fake-cloud/FakeCloudControl.h"

#include <functional>
#include <map>

using fake_cloud::FakeCloud;
using fake_cloud::Reply;
using fake_cloud::SocketEvent;
using nlohmann::json;

namespace
{
    // Characters outside the alphabet, such as "=" padding and line breaks, are skipped. Each kept
    // character adds six bits, and a byte is emitted once eight are pending. For "TWE=", T and W
    // give 12 bits, so the top 8 form 77 ('M'). E brings the pending bits to 10, so the next 8
    // form 97 ('a'). Bits shifted out of the top of the 32-bit group never matter, because at most
    // 14 low bits are read.
    std::string base64Decoded (const std::string& text)
    {
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string bytes;
        uint32_t group = 0;
        int bits = 0;

        for (const auto c : text)
        {
            const auto value = alphabet.find (c);

            if (value == std::string::npos)
                continue;

            group = (group << 6) | (uint32_t) value;
            bits += 6;

            if (bits >= 8)
            {
                bits -= 8;
                bytes += (char) ((group >> bits) & 0xff);
            }
        }

        return bytes;
    }

    // "action" defaults to "answer", and any value other than "hangUp" or "hang" is also treated
    // as an answer. A hang-up or hang ignores every other field.
    Reply replyFrom (const json& command)
    {
        const auto action = command.value ("action", std::string ("answer"));

        if (action == "hangUp")
            return Reply::hangUp();

        if (action == "hang")
            return Reply::hang();

        // For an answer, "body" is required: at() throws when it is missing, and runCommand
        // reports that as an error. A string body is sent as written; other JSON goes through the
        // json overload. "status" defaults to 200 and "delayMs" to 0.
        const auto& body = command.at ("body");
        auto reply = body.is_string() ? Reply::json (command.value ("status", 200), body.get<std::string>())
                                      : Reply::json (command.value ("status", 200), body);
        reply.delay = std::chrono::milliseconds (command.value ("delayMs", 0));
        return reply;
    }

    json requestsAsJson (const std::vector<fake_cloud::Request>& requests)
    {
        auto list = json::array();

        for (const auto& r : requests)
        {
            // Headers become an object keyed by name, so a header sent twice keeps only its last
            // value. rawHead is not included.
            auto headers = json::object();

            for (const auto& [name, value] : r.headers)
                headers[name] = value;

            list.push_back ({ { "method", r.method }, { "target", r.target }, { "headers", headers }, { "body", r.body } });
        }

        return list;
    }

    json socketEventsAsJson (const std::vector<SocketEvent>& events)
    {
        // Indexed by the enum's value, so this order must stay the same as SocketEvent::Kind's.
        static const char* kinds[] = { "open", "join", "leave", "push", "close" };
        auto list = json::array();

        for (const auto& e : events)
            list.push_back ({ { "kind", kinds[(int) e.kind] }, { "connection", e.connection }, { "topic", e.topic },
                              { "event", e.event }, { "payload", e.payload } });

        return list;
    }

    using Command = std::function<json (FakeCloud&, const json&)>;

    const std::map<std::string, Command>& commands()
    {
        // Every argument is read with at(), so a missing or mistyped one throws and comes back as
        // an error answer. Commands with nothing to return give a null result.
        static const std::map<std::string, Command> table {
            { "allowOrigin",      [] (FakeCloud& c, const json& a) { c.allowOrigin (a.at ("origin")); return json(); } },
            { "addUser",          [] (FakeCloud& c, const json& a) { c.addUser (a.at ("token"), a.at ("user")); return json(); } },
            { "setProjects",      [] (FakeCloud& c, const json& a) { c.setProjects (a.at ("projects")); return json(); } },
            { "getProjects",      [] (FakeCloud& c, const json&)   { return c.getProjects(); } },
            { "addFile",          [] (FakeCloud& c, const json& a) { c.addFile (a.at ("path"), base64Decoded (a.at ("base64")), a.at ("contentType")); return json(); } },
            { "answer",           [] (FakeCloud& c, const json& a) { c.answer (a.at ("method"), a.at ("path"), replyFrom (a)); return json(); } },
            { "answerNext",       [] (FakeCloud& c, const json& a) { c.answerNext (a.at ("method"), a.at ("path"), replyFrom (a)); return json(); } },
            { "clearAnswers",     [] (FakeCloud& c, const json&)   { c.clearAnswers(); return json(); } },
            { "setPluginVersion", [] (FakeCloud& c, const json& a) { c.setPluginVersion (a.at ("number"), a.at ("text")); return json(); } },
            { "confirmPairing",   [] (FakeCloud& c, const json& a) { c.confirmPairing (a.at ("code"), a.at ("jwt")); return json(); } },
            { "pairings",         [] (FakeCloud& c, const json&)
                                  {
                                      auto list = json::array();
                                      for (const auto& p : c.pairings())
                                          list.push_back ({ { "requestId", p.requestId }, { "code", p.code } });
                                      return list;
                                  } },
            { "requests",         [] (FakeCloud& c, const json& a)
                                  {
                                      // Only when "path" is given does it filter, and then
                                      // "method" is required as well.
                                      return requestsAsJson (a.contains ("path") ? c.requests (a.at ("method"), a.at ("path")) : c.requests());
                                  } },
            { "clearRequests",    [] (FakeCloud& c, const json&)   { c.clearRequests(); return json(); } },
            { "socketEvents",     [] (FakeCloud& c, const json&)   { return socketEventsAsJson (c.socketEvents()); } },
            { "push",             [] (FakeCloud& c, const json& a) { return json (c.pushToChannel (a.at ("topic"), a.at ("event"), a.at ("payload"))); } },
            { "dropSockets",      [] (FakeCloud& c, const json&)   { c.dropSockets(); return json(); } },
        };

        return table;
    }
}

namespace fake_cloud
{
    json runCommand (FakeCloud& cloud, const json& command)
    {
        // A command that is not an object, or has no "id", gets a null id.
        json answer { { "id", command.is_object() && command.contains ("id") ? command["id"] : json() } };

        try
        {
            // A missing or non-string "op" throws here and is caught below, just like a failure
            // inside a command.
            const auto found = commands().find (command.at ("op").get<std::string>());

            if (found == commands().end())
                answer["error"] = "unknown command";
            else
                answer["result"] = found->second (cloud, command);
        }
        catch (const std::exception& e)
        {
            answer["error"] = e.what();
        }

        return answer;
    }
}
