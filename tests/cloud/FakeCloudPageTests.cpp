// What the fake cloud service offers the page: QR pairing, the plug-in version, the browser
// origin checks and the Phoenix channels socket. Plain sockets on 127.0.0.1, as a browser uses them.
#include "tests/fake-cloud/FakeCloud.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>
#include <qrencode.h>

namespace
{
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    namespace websocket = boost::beast::websocket;
    using tcp = asio::ip::tcp;
    using nlohmann::json;
    using fake_cloud::FakeCloud;
    using Kind = fake_cloud::SocketEvent::Kind;

    // The one origin these tests allow. Any other value, including another port on the same host,
    // is expected to be refused.
    const std::string pageOrigin = "http://127.0.0.1:45001";

    // Sends one HTTP request on a fresh connection and reads one blocking response, so no two
    // calls share connection state. The content type is always set to JSON first, and the extra
    // headers set after it can replace it.
    http::response<http::string_body> exchange (const FakeCloud& cloud, http::verb verb, const std::string& target,
                                                const std::string& body = {}, const fake_cloud::Headers& headers = {})
    {
        asio::io_context context;
        tcp::socket socket (context);
        socket.connect ({ asio::ip::make_address ("127.0.0.1"), cloud.port() });

        // 11 is Beast's encoding of HTTP/1.1.
        http::request<http::string_body> request (verb, target, 11);
        request.set (http::field::host, "127.0.0.1:" + std::to_string (cloud.port()));
        request.set (http::field::content_type, "application/json");

        for (const auto& [name, value] : headers)
            request.set (name, value);

        request.body() = body;
        // prepare_payload sets Content-Length from the body, and does so for an empty body too.
        request.prepare_payload();
        http::write (socket, request);

        boost::beast::flat_buffer buffer;
        http::response<http::string_body> response;
        // If the server closes before sending a full response, read throws and the test fails with
        // that exception.
        http::read (socket, buffer, response);
        return response;
    }

    json bodyOf (const http::response<http::string_body>& response)
    {
        // Exceptions are turned off in the parser, so a body that is not JSON gives a discarded
        // value instead of throwing, and contains("jwt") on it reports false.
        return json::parse (response.body(), nullptr, false);
    }

    /** A page's socket: opens, sends frames and reads them back with a time limit. */
    class PageSocket
    {
    public:
        // Connects the TCP layer, adds the Origin header through a decorator and performs the
        // WebSocket upgrade. A refused upgrade throws boost::system::system_error, which the token
        // and origin tests expect.
        PageSocket (const FakeCloud& cloud, const std::string& target, const std::string& origin)
        {
            boost::beast::get_lowest_layer (stream).connect (tcp::endpoint (asio::ip::make_address ("127.0.0.1"), cloud.port()));
            stream.set_option (websocket::stream_base::decorator ([origin] (websocket::request_type& r) { r.set (http::field::origin, origin); }));
            stream.handshake ("127.0.0.1:" + std::to_string (cloud.port()), target);
        }

        // Each frame goes out as one text message holding the compact JSON dump.
        void send (const json& frame) { stream.write (asio::buffer (frame.dump())); }

        json receive()
        {
            // The ten-second expiry bounds each read, so a frame that never arrives ends in a
            // timeout error instead of a hang.
            boost::beast::get_lowest_layer (stream).expires_after (std::chrono::seconds (10));
            boost::beast::flat_buffer buffer;
            stream.read (buffer);
            // Unlike bodyOf, this parse throws on a frame that is not JSON.
            return json::parse (boost::beast::buffers_to_string (buffer.data()));
        }

        /** True when the peer closed the connection. */
        bool closedByPeer()
        {
            boost::beast::get_lowest_layer (stream).expires_after (std::chrono::seconds (10));
            boost::beast::flat_buffer buffer;
            boost::beast::error_code error;
            stream.read (buffer, error);
            // A timeout means the peer stayed silent, which is not a close. Any other error, such
            // as a close frame or a reset connection, counts as closed.
            return error && error != boost::beast::error::timeout;
        }

    private:
        // The context is declared before the stream, so it is built first and destroyed last,
        // because the stream refers to it.
        asio::io_context context;
        websocket::stream<boost::beast::tcp_stream> stream { context };
    };

    // These match Phoenix channel reply payloads: status ok with an empty response, or status
    // error with a reason.
    json ok()                              { return { { "status", "ok" }, { "response", json::object() } }; }
    json refused (const std::string& why)  { return { { "status", "error" }, { "response", { { "reason", why } } } }; }

    // Copies the recorded events of one kind and keeps their order.
    std::vector<fake_cloud::SocketEvent> eventsOf (const FakeCloud& cloud, Kind kind)
    {
        std::vector<fake_cloud::SocketEvent> result;

        for (auto& e : cloud.socketEvents())
            if (e.kind == kind)
                result.push_back (e);

        return result;
    }
}

TEST (FakeCloudForThePage, PairingHandsOutARealQrCodeAndTheTokenOnlyAfterConfirmation)
{
    FakeCloud cloud;
    // The request id names the pairing attempt. The returned token is the pairing code, and it
    // must be recorded against "r-1".
    const auto generated = exchange (cloud, http::verb::post, "/qrtoken/generate", R"({"request_id":"r-1"})");
    ASSERT_EQ (generated.result_int(), 200);
    const auto code = bodyOf (generated)["token"].get<std::string>();
    ASSERT_EQ (cloud.pairings().size(), 1u);
    EXPECT_EQ (cloud.pairings()[0].requestId, "r-1");
    EXPECT_EQ (cloud.pairings()[0].code, code);

    // The picture decodes as a PNG whose dark squares are exactly the QR code of the pairing code.
    juce::MemoryOutputStream png;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (png, bodyOf (generated)["qrcode"].get<std::string>()));
    const auto picture = juce::PNGImageFormat::loadFrom (png.getData(), png.getDataSize());
    ASSERT_TRUE (picture.isValid());

    auto* expected = QRcode_encodeString (code.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    ASSERT_NE (expected, nullptr);
    // The image is square, with a border of four modules on each side, which gives width + 8
    // modules. For example, a 25-module code at 8 pixels per module is 33 × 8 = 264 pixels.
    // Integer division fixes moduleSize, and the next check proves there is no remainder.
    const int moduleSize = picture.getWidth() / (expected->width + 8);
    EXPECT_EQ (picture.getWidth(), picture.getHeight());
    EXPECT_EQ (picture.getWidth(), moduleSize * (expected->width + 8));

    // Each module is sampled one pixel inside its top-left corner, shifted by the four-module
    // border. A dark pixel (brightness under 0.5) must match libqrencode's lowest data bit, which
    // marks a dark module.
    for (int y = 0; y < expected->width; ++y)
        for (int x = 0; x < expected->width; ++x)
            ASSERT_EQ ((expected->data[y * expected->width + x] & 1) != 0,
                       picture.getPixelAt ((x + 4) * moduleSize + 1, (y + 4) * moduleSize + 1).getBrightness() < 0.5f)
                << "module " << x << "," << y;

    QRcode_free (expected);

    // Each poll sends both the attempt id and the code, as a page does while it waits for
    // confirmation.
    const auto poll = [&] (const std::string& requestId) {
        return exchange (cloud, http::verb::post, "/qrtoken/validated", json { { "request_id", requestId }, { "token", code } }.dump());
    };

    // Before confirmation a poll is refused with 401 and carries no token, and polling again does
    // not change that.
    EXPECT_EQ (poll ("r-1").result_int(), 401);
    EXPECT_FALSE (bodyOf (poll ("r-1")).contains ("jwt"));

    // Marks the code as confirmed with token "jwt-1". Only after this does a poll with the
    // original request id return the token.
    cloud.confirmPairing (code, "jwt-1");
    EXPECT_EQ (bodyOf (poll ("r-1"))["jwt"], "jwt-1");
    EXPECT_FALSE (bodyOf (poll ("r-other")).contains ("jwt")) << "a code is valid only for the attempt it was made for";

    // A body without request_id, or one that is not JSON, is rejected with 422 instead of creating
    // a pairing.
    EXPECT_EQ (exchange (cloud, http::verb::post, "/qrtoken/generate", "{}").result_int(), 422);
    EXPECT_EQ (exchange (cloud, http::verb::post, "/qrtoken/generate", "not json").result_int(), 422);
}

TEST (FakeCloudForThePage, PluginVersionNeedsTheSystemName)
{
    FakeCloud cloud;
    cloud.setPluginVersion (9, "1.0.9");

    // The recorded target shows the os query is passed through as sent. The checks below expect
    // 400 when it is missing or empty.
    const auto answer = exchange (cloud, http::verb::get, "/api/plugin-version?os=linux");
    EXPECT_EQ (answer.result_int(), 200);
    EXPECT_EQ (bodyOf (answer), (json { { "version_number", 9 }, { "version_text", "1.0.9" } }));
    EXPECT_EQ (cloud.requests ("GET", "/api/plugin-version").at (0).target, "/api/plugin-version?os=linux");

    EXPECT_EQ (exchange (cloud, http::verb::get, "/api/plugin-version").result_int(), 400);
    EXPECT_EQ (exchange (cloud, http::verb::get, "/api/plugin-version?os=").result_int(), 400);
}

TEST (FakeCloudForThePage, BrowsersAreServedOnlyFromAllowedOrigins)
{
    FakeCloud cloud;
    cloud.allowOrigin (pageOrigin);

    struct Case
    {
        const char* name;
        http::verb verb;
        std::string target, origin;
        int status;
        bool namesOrigin;
    };

    // Preflights use OPTIONS and succeed with 204, while real calls succeed with 200. An allowed
    // origin is echoed back in Access-Control-Allow-Origin. Refused origins, including the literal
    // "null" of an opaque origin, get 403 without that header. A request with no Origin header
    // counts as the plug-in and is served without the header.
    const std::vector<Case> cases {
        { "preflight from the page",       http::verb::options, "/qrtoken/generate",          pageOrigin,               204, true },
        { "preflight from another origin", http::verb::options, "/qrtoken/generate",          "http://127.0.0.1:45002", 403, false },
        { "call from the page",            http::verb::get,     "/api/plugin-version?os=linux", pageOrigin,             200, true },
        { "call from another site",        http::verb::get,     "/api/plugin-version?os=linux", "http://evil.example",  403, false },
        { "opaque origin",                 http::verb::get,     "/api/plugin-version?os=linux", "null",                 403, false },
        { "no origin: the plug-in itself", http::verb::get,     "/api/plugin-version?os=linux", "",                     200, false },
    };

    for (const auto& c : cases)
    {
        fake_cloud::Headers headers;

        // The empty-origin case sends no Origin header at all, which differs from sending an empty
        // one.
        if (! c.origin.empty())
            headers.emplace_back ("Origin", c.origin);

        if (c.verb == http::verb::options)
        {
            // A browser preflight names the method and headers it means to use, and a successful
            // reply must list POST and content-type as allowed.
            headers.emplace_back ("Access-Control-Request-Method", "POST");
            headers.emplace_back ("Access-Control-Request-Headers", "content-type");
        }

        const auto response = exchange (cloud, c.verb, c.target, {}, headers);
        EXPECT_EQ (response.result_int(), c.status) << c.name;
        EXPECT_EQ (response.count (http::field::access_control_allow_origin) > 0, c.namesOrigin) << c.name;

        if (c.namesOrigin)
            EXPECT_EQ (response[http::field::access_control_allow_origin], c.origin) << c.name;

        if (c.verb == http::verb::options && c.status == 204)
        {
            EXPECT_NE (std::string (response["Access-Control-Allow-Methods"]).find ("POST"), std::string::npos);
            EXPECT_NE (std::string (response["Access-Control-Allow-Headers"]).find ("content-type"), std::string::npos);
        }
    }
}

TEST (FakeCloudForThePage, SocketOpensOnlyWithAKnownTokenFromAnAllowedOrigin)
{
    FakeCloud cloud;
    cloud.allowOrigin (pageOrigin);
    cloud.addUser ("tok", { { "account_id", "acc" } });

    // An unknown token and a foreign origin both make the upgrade itself fail, and neither leaves
    // an open event behind.
    EXPECT_THROW (PageSocket (cloud, "/socket/websocket?token=other&vsn=2.0.0", pageOrigin), boost::system::system_error);
    EXPECT_THROW (PageSocket (cloud, "/socket/websocket?token=tok&vsn=2.0.0", "http://evil.example"), boost::system::system_error);
    EXPECT_TRUE (cloud.socketEvents().empty());

    PageSocket socket (cloud, "/socket/websocket?token=tok&vsn=2.0.0", pageOrigin);
    // The open event may be recorded after the handshake returns, so the test waits for it.
    ASSERT_TRUE (cloud.waitForSocketEvents (Kind::open, 1));
    // The open event's payload holds the query parameters together with the origin header.
    EXPECT_EQ (cloud.socketEvents()[0].payload, (json { { "token", "tok" }, { "vsn", "2.0.0" }, { "origin", pageOrigin } }));
}

TEST (FakeCloudForThePage, ChannelsJoinReplyRelayAndLeaveAsPhoenixDoes)
{
    FakeCloud cloud;
    cloud.allowOrigin (pageOrigin);
    cloud.addUser ("tok", { { "account_id", "acc" } });
    PageSocket socket (cloud, "/socket/websocket?token=tok&vsn=2.0.0", pageOrigin);

    const json joinPayload { { "presence", true }, { "instance_id", "inst" }, { "title", "Track" } };
    // Phoenix frames are arrays of join reference, message reference, topic, event and payload.
    // Replies echo the first three and carry the status.
    socket.send ({ "1", "1", "local:acc", "phx_join", joinPayload });
    EXPECT_EQ (socket.receive(), (json { "1", "1", "local:acc", "phx_reply", ok() }));

    socket.send ({ "2", "2", "local_instance:acc_inst", "phx_join", json::object() });
    EXPECT_EQ (socket.receive(), (json { "2", "2", "local_instance:acc_inst", "phx_reply", ok() }));

    // Joining another account's "local:" topic is refused as "unauthorized", because the token
    // belongs to account "acc".
    socket.send ({ "3", "3", "local:someone-else", "phx_join", json::object() });
    EXPECT_EQ (socket.receive(), (json { "3", "3", "local:someone-else", "phx_reply", refused ("unauthorized") }));

    // Heartbeats go to the "phoenix" topic with a null join reference and are answered without any
    // join.
    socket.send ({ nullptr, "4", "phoenix", "heartbeat", json::object() });
    EXPECT_EQ (socket.receive(), (json { nullptr, "4", "phoenix", "phx_reply", ok() }));

    socket.send ({ "1", "5", "local:acc", "update_track", { { "title", "Vocals" } } });
    EXPECT_EQ (socket.receive(), (json { "1", "5", "local:acc", "phx_reply", ok() }));

    // A push on a topic this socket never joined is refused as "unmatched topic" and is not
    // recorded as a page push.
    socket.send ({ "9", "6", "local:nobody", "update_track", json::object() });
    EXPECT_EQ (socket.receive(), (json { "9", "6", "local:nobody", "phx_reply", refused ("unmatched topic") }));

    const json picture { { "url", "http://127.0.0.1:1/p.jpg" }, { "format", "jpeg" }, { "description", "a" } };
    // pushToChannel returns how many sockets got the frame: one for the joined instance topic, and
    // none for an instance nobody joined. Server pushes carry the join reference and a null
    // message reference.
    EXPECT_EQ (cloud.pushToChannel ("local_instance:acc_inst", "new_picture", picture), 1);
    EXPECT_EQ (socket.receive(), (json { "2", nullptr, "local_instance:acc_inst", "new_picture", picture }));
    EXPECT_EQ (cloud.pushToChannel ("local_instance:acc_other", "new_picture", picture), 0);

    // Leaving gives two frames in order: the reply to phx_leave under reference 7, then phx_close
    // under the original join reference 1. After that the topic has no listeners left.
    socket.send ({ "1", "7", "local:acc", "phx_leave", json::object() });
    EXPECT_EQ (socket.receive(), (json { "1", "7", "local:acc", "phx_reply", ok() }));
    EXPECT_EQ (socket.receive(), (json { "1", "1", "local:acc", "phx_close", json::object() }));
    EXPECT_EQ (cloud.pushToChannel ("local:acc", "anything", json::object()), 0);

    // Only the two accepted joins are recorded, not the refused join of another account's topic.
    const auto joins = eventsOf (cloud, Kind::join);
    ASSERT_EQ (joins.size(), 2u);
    EXPECT_EQ (joins[0].topic, "local:acc");
    EXPECT_EQ (joins[0].payload, joinPayload);
    EXPECT_EQ (joins[1].topic, "local_instance:acc_inst");

    const auto pushes = eventsOf (cloud, Kind::push);
    ASSERT_EQ (pushes.size(), 1u) << "heartbeats and refused pushes are not the page's pushes";
    EXPECT_EQ (pushes[0].event, "update_track");
    EXPECT_EQ (pushes[0].payload, (json { { "title", "Vocals" } }));
    ASSERT_EQ (eventsOf (cloud, Kind::leave).size(), 1u);
}

TEST (FakeCloudForThePage, DroppedSocketsCloseAndAreRecorded)
{
    FakeCloud cloud;
    cloud.allowOrigin (pageOrigin);
    cloud.addUser ("tok", { { "account_id", "acc" } });
    PageSocket first (cloud, "/socket/websocket?token=tok&vsn=2.0.0", pageOrigin);
    PageSocket second (cloud, "/socket/websocket?token=tok&vsn=2.0.0", pageOrigin);
    ASSERT_TRUE (cloud.waitForSocketEvents (Kind::open, 2));

    // Both sockets must see their connection end, and the fake must record a close event for each
    // of them.
    cloud.dropSockets();
    EXPECT_TRUE (first.closedByPeer());
    EXPECT_TRUE (second.closedByPeer());
    ASSERT_TRUE (cloud.waitForSocketEvents (Kind::close, 2));

    const auto opened = eventsOf (cloud, Kind::open);
    // Each socket gets its own connection id, so events can be told apart per connection.
    EXPECT_NE (opened[0].connection, opened[1].connection);
}
