/*
 * Exercises RestRequest and fetchWebResource against a local fake service that records every
 * request it receives. A shared record from sharedRecord holds the headers. get, post and put
 * return per-request copies that carry the verb and endpoint, field adds JSON members, and execute
 * sends the exchange and fills a response with status, text, parsed body and result. The tests
 * check bodies and headers as the service saw them, along with failures, size limits, time-outs,
 * redirects and the address helpers, which point at the fake service while a ScopedFakeCloud is
 * alive.
 */
#include "cloud/RestRequest.h"
#include "cloud/WebFetch.h"
#include "tests/support/CloudFixture.h"

using namespace testing_support;
using fake_cloud::Reply;

namespace
{
    // Builds the record every test shares: a JSON content type and the given Authorization value,
    // which may be empty. Its verb and endpoint stay empty, because only the copies made by get,
    // post and put carry them.
    RestRequest sharedRecord (const juce::String& authorization)
    {
        RestRequest record;
        record.headers.set ("Content-Type", "application/json");
        record.headers.set ("Authorization", authorization);
        return record;
    }

    // Wraps the name-value pairs in a new DynamicObject owned by the returned var. A repeated name
    // keeps the later value, since setProperty replaces an existing property.
    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        auto* o = new juce::DynamicObject();

        for (const auto& [name, value] : members)
            o->setProperty (name, value);

        return juce::var (o);
    }

    // Each test gets a fresh fake service, and the address helpers point at it until the fixture
    // is destroyed.
    class RestRequestTest : public ::testing::Test
    {
    protected:
        // Stopped, answered or cleared per test; its request log is what the expectations read.
        ScopedFakeCloud cloud;
    };
}

TEST_F (RestRequestTest, GetCopySendsNoBodyAndLeavesTheSharedRecordUnchanged)
{
    // The record is const, which shows that get works on a copy and leaves the original untouched.
    const auto shared = sharedRecord ("Bearer abc");
    // No reply was set up for /me, so the status seen is the fake service's own answer to this
    // request.
    const auto response = shared.get (apiAddress ("/me")).execute();

    EXPECT_TRUE (shared.verb.isEmpty());
    EXPECT_TRUE (shared.endpoint.isEmpty());
    EXPECT_EQ (response.status, 401);

    const auto seen = cloud.requests();
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].method, "GET");
    EXPECT_EQ (seen[0].target, "/api/v1/me");
    EXPECT_TRUE (seen[0].body.empty());
    // With no body there is no Content-Length either, yet the shared Content-Type still goes out.
    EXPECT_FALSE (seen[0].hasHeader ("Content-Length"));
    // Searching with CRLF on both sides matches a whole header line with exactly this value, not a
    // longer one.
    EXPECT_NE (seen[0].rawHead.find ("\r\nContent-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE (seen[0].rawHead.find ("\r\nAuthorization: Bearer abc\r\n"), std::string::npos);
}

TEST_F (RestRequestTest, FieldsBecomeTheJsonBodyAndTheVerbIsKept)
{
    auto record = sharedRecord ("Bearer abc");

    // The same non-const record then issues a PUT and a field-less POST, so fields given to one
    // call must not carry over to the next.
    record.post (apiAddress ("/projects/")).field ("project", object ({ { "title", "Mix notes" } })).execute();
    // Quotes, a non-ASCII dash and an umlaut test escaping and UTF-8 in the body. The PUT body is
    // compared after parsing, so only its content must match, not its layout.
    const auto description = juce::String::fromUTF8 ("Amp \"A\" – ü");
    record.put (apiAddress ("/pictures/x1")).field ("picture", object ({ { "description", description } })).execute();
    record.post (apiAddress ("/tracks/")).execute();

    const auto seen = cloud.requests();
    ASSERT_EQ (seen.size(), 3u);

    // The framework's multi-line JSON writer, sent as is with the shared content type, once.
    juce::MemoryOutputStream expected;
    // false asks for multi-line output and 20 caps the decimal places; the sent body must equal
    // this text exactly, newlines included.
    juce::JSON::writeToStream (expected, object ({ { "project", object ({ { "title", "Mix notes" } }) } }), false, 20);
    EXPECT_EQ (seen[0].method, "POST");
    EXPECT_EQ (seen[0].body, expected.toString().toStdString());
    EXPECT_NE (seen[0].body.find ('\n'), std::string::npos);
    EXPECT_EQ (seen[0].countHeader ("Content-Type"), 1);
    EXPECT_EQ (seen[0].header ("Content-Type"), "application/json");

    EXPECT_EQ (seen[1].method, "PUT");
    EXPECT_EQ (nlohmann::json::parse (seen[1].body), (nlohmann::json { { "picture", { { "description", description.toStdString() } } } }));

    // No fields, no body, whatever the verb.
    EXPECT_EQ (seen[2].method, "POST");
    EXPECT_TRUE (seen[2].body.empty());
}

TEST_F (RestRequestTest, FieldTwiceKeepsOnlyTheSecondValue)
{
    // An empty authorization is enough here, since the token plays no part in how fields merge.
    auto request = sharedRecord ({}).post (apiAddress ("/projects/"));
    request.field ("title", "first").field ("title", "second").execute();

    // One property, not two: a second field under the same name replaces the first.
    EXPECT_EQ (request.fields.getProperties().size(), 1);
    // Waits until the service has recorded the request before its body is read.
    ASSERT_TRUE (cloud.waitForRequests (1));
    EXPECT_EQ (nlohmann::json::parse (cloud.requests()[0].body), (nlohmann::json { { "title", "second" } }));
}

TEST_F (RestRequestTest, EmptyAuthorizationIsALineOfTheTextButCurlSendsNoSuchHeader)
{
    const auto record = sharedRecord ({});
    // One "name: value" line per header, in insertion order and ending in a newline, even when the
    // value is empty. An empty array gives an empty string.
    EXPECT_EQ (headersToString (record.headers), "Content-Type: application/json\nAuthorization: \n");
    EXPECT_EQ (headersToString (juce::StringPairArray (true)), "");

    record.get (webAddress ("/")).execute();

    // libcurl drops a custom header that has no value, so the service sees no "Authorization".
    const auto seen = cloud.requests();
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_FALSE (seen[0].hasHeader ("Authorization"));
    EXPECT_EQ (seen[0].rawHead.find ("Authorization"), std::string::npos);
    EXPECT_EQ (seen[0].header ("Content-Type"), "application/json");
}

TEST_F (RestRequestTest, SettingAHeaderAgainReplacesItInPlace)
{
    RestRequest record;
    record.headers.set ("Authorization", "");
    record.headers.set ("Content-Type", "application/json");
    // The array compares keys without regard to case, so "authorization" overwrites the first
    // entry in place, keeping its spelling and its first position.
    record.headers.set ("authorization", "Bearer second");

    EXPECT_EQ (headersToString (record.headers), "Authorization: Bearer second\nContent-Type: application/json\n");

    record.get (webAddress ("/")).execute();
    const auto seen = cloud.requests();
    ASSERT_EQ (seen.size(), 1u);
    // Only one Authorization line reaches the service.
    EXPECT_EQ (seen[0].countHeader ("Authorization"), 1);
    EXPECT_EQ (seen[0].header ("Authorization"), "Bearer second");
}

TEST_F (RestRequestTest, NoServiceGivesStatusZeroAndTheFailureText)
{
    // With the fake service stopped nothing listens, so the exchange fails before any status
    // arrives.
    cloud.stop();

    const auto response = sharedRecord ("Bearer abc").get (apiAddress ("/me")).execute();

    EXPECT_EQ (response.status, 0);
    EXPECT_TRUE (response.bodyAsString.isEmpty());
    EXPECT_TRUE (response.body.isVoid());
    EXPECT_TRUE (response.result.failed());
    // Status 0 marks that no answer came at all, and the result carries this fixed message.
    EXPECT_EQ (response.result.getErrorMessage(), "HTTP request failed, check your internet connection");
}

TEST_F (RestRequestTest, ErrorStatusesCarryTheirBodyOrNone)
{
    // Three queued replies for the same request, used in this order by the three executes below.
    cloud.answerNext ("GET", "/api/v1/me", Reply::json (401, R"({"errors":{"detail":"Unauthorized"}})"));
    cloud.answerNext ("GET", "/api/v1/me", Reply::json (401, ""));
    cloud.answerNext ("GET", "/api/v1/me", Reply::bytes (200, "<html>maintenance</html>", "text/html"));

    auto record = sharedRecord ("Bearer abc").get (apiAddress ("/me"));

    const auto withBody = record.execute();
    EXPECT_EQ (withBody.status, 401);
    // A 401 still completes the exchange: the result is ok and the JSON error body is parsed.
    EXPECT_TRUE (withBody.result.wasOk());
    EXPECT_EQ (withBody.body["errors"]["detail"].toString(), "Unauthorized");

    const auto withoutBody = record.execute();
    EXPECT_EQ (withoutBody.status, 401);
    // An empty 401 body leaves the text empty.
    EXPECT_TRUE (withoutBody.bodyAsString.isEmpty());

    // Not JSON: a failed result, but the text and the status are kept.
    const auto notJson = record.execute();
    EXPECT_EQ (notJson.status, 200);
    EXPECT_TRUE (notJson.result.failed());
    EXPECT_EQ (notJson.bodyAsString, "<html>maintenance</html>");
    EXPECT_TRUE (notJson.body.isVoid());
    // The request copy keeps its last response in its own response member, the same one execute
    // returned.
    EXPECT_EQ (record.response.bodyAsString, notJson.bodyAsString);
}

TEST_F (RestRequestTest, BadAnswersNeverCrashOrHang)
{
    struct Case
    {
        const char* name;
        Reply reply;
        int status;
        bool resultOk;
    };

    // Each case gives the status and result expected. An oversized answer or a hang-up gives
    // status 0, while nesting too deep to parse or a UTF-8 sequence cut short keeps the 200 but
    // fails the result. The later nesting cases put a quoted double quote or unbalanced closers
    // ahead of the million openers, and each must still fail without a crash.
    const Case cases[] = {
        { "over the size limit", Reply::json (200, std::string (maximumAnswerBytes + 1, ' ')), 0, false },
        { "nested a million levels deep", Reply::json (200, std::string (1000000, '[')), 200, false },
        { "deep nesting after a single-quoted double quote", Reply::json (200, "['\"'," + std::string (1000000, '[')), 200, false },
        { "deep nesting after stray closers", Reply::json (200, "['" + std::string (1000, ']') + "'," + std::string (1000000, '[')), 200, false },
        { "deep nesting after closers outside strings", Reply::json (200, std::string (1000, ']') + std::string (1000000, '[')), 200, false },
        { "not UTF-8", Reply::json (200, "[\"\xff\xfe\xc3\"]"), 200, true },
        { "cut short in a UTF-8 sequence", Reply::json (200, "\"abc\xe2\x82"), 200, false },
        { "connection closed without an answer", Reply::hangUp(), 0, false },
    };

    // answerNext queues one reply per pass, so each case's request gets exactly its own reply.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cloud.answerNext ("GET", "/api/v1/projects", c.reply);

        const auto response = sharedRecord ("Bearer abc").get (apiAddress ("/projects")).execute();
        EXPECT_EQ (response.status, c.status);
        EXPECT_EQ (response.result.wasOk(), c.resultOk);

        // The text must be empty only when no status arrived; a 200 keeps whatever text it
        // received.
        if (c.status == 0)
        {
            EXPECT_TRUE (response.bodyAsString.isEmpty());
        }
    }
}

TEST_F (RestRequestTest, TheSizeLimitHoldsWhetherOrNotTheLengthIsGiven)
{
    struct Case
    {
        size_t size;
        bool lengthGiven;
        WebFetchResult::Outcome outcome;
    };

    // With maxBytes at 1000, exactly 1000 bytes completes and 1001 is too large whether or not
    // Content-Length announces it. A too-large fetch reports status 0 and an empty body.
    const Case cases[] = {
        { 1000, false, WebFetchResult::Outcome::complete },
        { 1000, true, WebFetchResult::Outcome::complete },
        { 1001, false, WebFetchResult::Outcome::tooLarge },
        { 1001, true, WebFetchResult::Outcome::tooLarge },
        { 100000, false, WebFetchResult::Outcome::tooLarge },
    };

    // fetchWebResource is called directly here with its own options, not through RestRequest.
    WebFetchOptions options;
    options.maxBytes = 1000;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.size) + (c.lengthGiven ? " with length" : " without length"));
        auto reply = Reply::bytes (200, std::string (c.size, 'x'), "application/octet-stream");
        // Without a length the limit must be enforced while reading, since nothing announces the
        // size in advance.
        reply.sendContentLength = c.lengthGiven;
        cloud.answerNext ("GET", "/file", reply);

        const auto result = fetchWebResource (juce::URL (webAddress ("/file")), options);
        EXPECT_EQ (result.outcome, c.outcome);
        EXPECT_EQ (result.status, c.outcome == WebFetchResult::Outcome::complete ? 200 : 0);
        EXPECT_EQ (result.body.getSize(), c.outcome == WebFetchResult::Outcome::complete ? c.size : 0u);
    }
}

TEST_F (RestRequestTest, ASlowAnswerStillArrives)
{
    auto slow = Reply::json (200, R"({"ok":true})");
    // A 1.5 s wait before the reply must not count as no answer under the default options.
    slow.delay = std::chrono::milliseconds (1500);
    cloud.answer ("GET", "/", slow);

    const auto response = sharedRecord ({}).get (webAddress ("/")).execute();
    EXPECT_EQ (response.status, 200);
    EXPECT_TRUE ((bool) response.body["ok"]);
}

TEST_F (RestRequestTest, AnExchangeEndsAtItsTimeOut)
{
    // This reply never comes. The 1000 ms time-out must end the exchange as noAnswer, and the 10 s
    // bound catches a call that ignores it.
    cloud.answer ("GET", "/", Reply::hang());

    WebFetchOptions options;
    options.timeoutMilliseconds = 1000;
    const auto started = juce::Time::getMillisecondCounter();
    const auto result = fetchWebResource (juce::URL (webAddress ("/")), options);

    EXPECT_EQ (result.outcome, WebFetchResult::Outcome::noAnswer);
    EXPECT_EQ (result.status, 0);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u);
}

TEST_F (RestRequestTest, ATransferThatKeepsDeliveringOutlastsTheTimeOut)
{
    // About 3 s of transfer against a 2 s time-out; every read step's worth of data arrives
    // well within the time-out.
    auto trickle = Reply::bytes (200, std::string (6 * 16384, 'x'), "application/octet-stream");
    trickle.pieceBytes = 16384;
    trickle.piecePause = std::chrono::milliseconds (500);
    cloud.answer ("GET", "/file", trickle);

    WebFetchOptions options;
    // 2000 ms is shorter than the whole transfer but far longer than the 500 ms between pieces. A
    // time-out over the whole exchange would end it as incomplete.
    options.timeoutMilliseconds = 2000;
    const auto result = fetchWebResource (juce::URL (webAddress ("/file")), options);

    EXPECT_EQ (result.outcome, WebFetchResult::Outcome::complete);
    EXPECT_EQ (result.body.getSize(), 6u * 16384u);
}

// The job blocks on a reply that never comes. removeAllJobs asks it to stop and waits up to 5000
// ms, and the execute must notice and return status 0.
TEST_F (RestRequestTest, AJobWaitingForAnAnswerStopsWhenItsPoolIsEmptied)
{
    cloud.answer ("GET", "/api/v1/me", Reply::hang());

    // -1 shows the job never stored a status.
    std::atomic<int> status { -1 };
    juce::ThreadPool pool (1);
    pool.addJob (std::function<juce::ThreadPoolJob::JobStatus()> ([&]
    {
        status = sharedRecord ("Bearer abc").get (apiAddress ("/me")).execute().status;
        return juce::ThreadPoolJob::jobHasFinished;
    }));

    // Waiting for the recorded request ensures the job is inside execute, not still queued, when
    // the pool is emptied.
    ASSERT_TRUE (cloud.waitForRequests (1));
    EXPECT_TRUE (pool.removeAllJobs (true, 5000));
    EXPECT_EQ (status.load(), 0);
}

//==============================================================================
namespace
{
    // An empty JSON reply with the given status and a Location header.
    Reply redirect (int status, const std::string& location)
    {
        auto reply = Reply::json (status, "");
        reply.headers.emplace_back ("Location", location);
        return reply;
    }

    // Issues the verb from the shared record. POST and PUT carry one field so a test can see
    // whether the body survives a redirect. Any verb other than GET or POST is sent as PUT.
    RestRequest withVerb (const RestRequest& shared, const std::string& verb, const juce::String& address)
    {
        if (verb == "GET")
            return shared.get (address);

        auto request = verb == "POST" ? shared.post (address) : shared.put (address);
        return request.field ("title", "Mix notes");
    }
}

TEST_F (RestRequestTest, RedirectsAreFollowedAndTheTokenStaysWithItsOrigin)
{
    fake_cloud::FakeCloud other;

    struct Case
    {
        const char* name;
        std::string verb;
        int status;
        std::string location;
        bool sameOrigin;
        std::string method;
        bool bodyKept;
    };

    // Each case gives the verb sent to /start, the redirect status and Location, whether it lands
    // on this service, the method the target must see and whether the body is kept. 302 and 303
    // turn a POST into a bodiless GET, and 307 and 308 keep method and body. "moved" resolves
    // against /api/v1/start to /api/v1/moved.
    const Case cases[] = {
        { "302 to another port", "GET", 302, other.url ("/api/v1/moved"), false, "GET", false },
        { "301 to a path", "GET", 301, "/api/v1/moved", true, "GET", false },
        { "302 relative to the path", "GET", 302, "moved", true, "GET", false },
        { "307 keeps a POST", "POST", 307, "/api/v1/moved", true, "POST", true },
        { "308 keeps a PUT, not the token, elsewhere", "PUT", 308, other.url ("/api/v1/moved"), false, "PUT", true },
        { "303 turns a POST into a GET", "POST", 303, "/api/v1/moved", true, "GET", false },
        { "302 turns a POST into a GET", "POST", 302, "/api/v1/moved", true, "GET", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The cast gives both branches the type FakeCloud& so the conditional yields a reference
        // to the service the redirect should reach.
        auto& target = c.sameOrigin ? static_cast<fake_cloud::FakeCloud&> (cloud) : other;
        // Both logs are cleared so the requests read below belong only to this case.
        cloud.clearRequests();
        other.clearRequests();
        cloud.answerNext (c.verb, "/api/v1/start", redirect (c.status, c.location));
        target.answerNext (c.method, "/api/v1/moved", Reply::json (200, R"({"moved":true})"));

        const auto response = withVerb (sharedRecord ("Bearer abc"), c.verb, apiAddress ("/start")).execute();

        EXPECT_EQ (response.status, 200);
        EXPECT_TRUE ((bool) response.body["moved"]);
        const auto seen = target.requests (c.method, "/api/v1/moved");
        ASSERT_EQ (seen.size(), 1u);
        EXPECT_EQ (seen[0].body.empty(), ! c.bodyKept);
        // The token goes only to the origin it was set for. On another port the Authorization
        // header is absent and header returns empty, while Content-Type is kept.
        EXPECT_EQ (seen[0].header ("Authorization"), c.sameOrigin ? "Bearer abc" : "");
        EXPECT_EQ (seen[0].header ("Content-Type"), "application/json");
    }
}

TEST_F (RestRequestTest, RedirectsThatAreNotFollowedFailTheExchange)
{
    fake_cloud::FakeCloud other;
    // The other service's host and port without the scheme, used to build an ftp address on a live
    // port.
    const auto otherAuthority = other.origin().substr (std::string ("http://").size());

    // Five redirects are followed, the sixth is refused.
    for (int i = 0; i < 5; ++i)
        cloud.answer ("GET", "/api/v1/hop" + std::to_string (i), redirect (302, "/api/v1/hop" + std::to_string (i + 1)));

    // hop0 to hop5 takes five 302s, and the answer at hop5 ends the chain.
    cloud.answer ("GET", "/api/v1/hop5", Reply::json (200, "{}"));
    EXPECT_EQ (sharedRecord ("Bearer abc").get (apiAddress ("/hop0")).execute().status, 200);
    // Now hop5 redirects too, so starting at hop0 takes six redirects. hop6 is set up only to show
    // it is never requested.
    cloud.answer ("GET", "/api/v1/hop5", redirect (307, "/api/v1/hop6"));
    cloud.answer ("GET", "/api/v1/hop6", Reply::json (200, "{}"));

    const std::pair<const char*, std::string> refusals[] = {
        { "a sixth redirect", "/api/v1/hop0" },
        { "to a file", "/api/v1/file" },
        { "to another scheme", "/api/v1/ftp" },
    };

    // Redirects to the file and ftp schemes are refused even on the first hop.
    cloud.answer ("GET", "/api/v1/file", redirect (302, "file:///etc/passwd"));
    cloud.answer ("GET", "/api/v1/ftp", redirect (301, "ftp://" + otherAuthority + "/x"));

    for (const auto& [name, path] : refusals)
    {
        SCOPED_TRACE (name);
        // cloud.url builds the full address from a path that already includes /api/v1.
        const auto response = sharedRecord ("Bearer abc").get (cloud.url (path)).execute();

        EXPECT_EQ (response.status, 0);
        EXPECT_TRUE (response.result.failed());
        EXPECT_TRUE (response.bodyAsString.isEmpty());
    }

    // hop6 was never requested and the other service was never contacted, so refused redirects
    // were not followed.
    EXPECT_TRUE (cloud.requests ("GET", "/api/v1/hop6").empty());
    EXPECT_TRUE (other.requests().empty());
}

TEST (ServiceAddresses, BuiltInOriginAndTheTestOverride)
{
    EXPECT_EQ (webAddress ("/"), "https://cloud.vendrake.com/");
    EXPECT_EQ (apiAddress ("/me"), "https://cloud.vendrake.com/api/v1/me");
    EXPECT_EQ (baseAddress(), "https://cloud.vendrake.com");
    EXPECT_EQ (socketAddress(), "wss://cloud.vendrake.com/socket");

    {
        ScopedFakeCloud cloud;
        const juce::String origin (cloud.origin());
        EXPECT_EQ (apiAddress ("/projects/p1"), origin + "/api/v1/projects/p1");
        EXPECT_EQ (baseAddress(), origin);
        EXPECT_EQ (socketAddress(), juce::String (cloud.socketOrigin()) + "/socket");
        EXPECT_TRUE (socketAddress().startsWith ("ws://127.0.0.1:"));
    }

    EXPECT_EQ (baseAddress(), "https://cloud.vendrake.com");
}

TEST (ServiceAddresses, PathSegmentKeepsIdsInTheirSegment)
{
    EXPECT_EQ (pathSegment ("3f2a-b_9"), "3f2a-b_9");
    // Dots, slashes, question marks, equals signs, hashes, spaces, tildes and the UTF-8 bytes of
    // non-ASCII letters are all percent-encoded, so an id stays within one segment. Letters,
    // digits, '-' and '_' pass through.
    EXPECT_EQ (pathSegment ("../../admin?x=1#y"), "%2E%2E%2F%2E%2E%2Fadmin%3Fx%3D1%23y");
    EXPECT_EQ (pathSegment (juce::String::fromUTF8 ("ü ~")), "%C3%BC%20%7E");
}
