/*
 * Tests the web-view bridge end to end, through a PageClient connected to the browser's local
 * resource root. The tests cover page serving and the injected scripts, native calls and their
 * completions, refusal of malformed bridge messages, event delivery tied to visibility, a newer
 * connection replacing a live one, teardown with calls in flight, and keeping listening sockets
 * out of forked children. Each test builds a browser through the fixture and opens the page. The
 * PageClient keeps the root reply and the cookie that reply set. Later HTTP requests and
 * reconnections present that cookie.
 */
#include "tests/webview/BridgeFixture.h"
#include "tests/support/BrowserEvents.h"

#include "editor/webview/PageServer.h"
#include "core/ForkedChildSockets.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

using testing_support::PageClient;

// Pins the order of the page: both bridge scripts come after <head> opens and before the page's
// own bundle is referenced.
TEST_F (BridgeTest, TheRootServesThePageWithTheScriptsBeforeItsOwn)
{
    auto browser = makeBrowser();
    PageClient page (browser->getResourceProviderRoot());
    const auto& root = page.getRootReply();

    EXPECT_EQ (root.headers.at ("content-type"), "text/html");
    // The two script tags must be emitted back to back, with nothing between them, or this search
    // fails.
    const auto initialisation = root.body.find ("<script src=\"/__juce__/initialisation.js\"></script><script src=\"/__juce__/user-0.js\"></script>");
    ASSERT_NE (initialisation, std::string::npos);
    EXPECT_LT (initialisation, root.body.find ("/assets/bridge-page.js"));
    EXPECT_GT (initialisation, root.body.find ("<head>"));

    // Every request after the root one carries the page's cookie, because the server refuses
    // requests without it (see PageSecurityTests).
    const auto cookie = std::vector<std::pair<std::string, std::string>> { { "Cookie", page.getCookie() } };
    const auto script = testing_support::httpGet (page.getPort(), "/__juce__/initialisation.js", cookie);
    EXPECT_EQ (script.status, 200);
    EXPECT_EQ (script.headers.at ("content-type"), "text/javascript");
    // The registered native functions are listed in the order they were registered, starting with
    // add and echo.
    EXPECT_NE (script.body.find ("\"__juce__functions\": [\"add\", \"echo\""), std::string::npos) << script.body;
    EXPECT_NE (script.body.find ("\"status\": [\"{\\\"status\\\":{}}\", 2]"), std::string::npos);
    EXPECT_NE (script.body.find ("\"__juce__sliders\": []"), std::string::npos);
    // Outside text cannot end the script or break a line of it.
    EXPECT_EQ (script.body.find ("\xe2\x80\xa8"), std::string::npos);

    // The user script is served byte for byte as it was given.
    EXPECT_EQ (testing_support::httpGet (page.getPort(), "/__juce__/user-0.js", cookie).body, "window.userScriptRan = true;");
    EXPECT_EQ (testing_support::httpGet (page.getPort(), "/assets/bridge-page.css", cookie).headers.at ("content-type"), "text/css");
    // A missing asset requested with a valid cookie gets 404, not the 403 given to refused
    // requests.
    EXPECT_EQ (testing_support::httpGet (page.getPort(), "/assets/missing.js", cookie).status, 404);
}

TEST_F (BridgeTest, NativeCallsRunOnTheMessageThreadAndCompleteOnce)
{
    auto browser = makeBrowser();
    PageClient page (browser->getResourceProviderRoot());

    // Results come back as doubles: 2 + 3.5 gives 5.5, and 1 + 1 below gives 2.0.
    EXPECT_EQ (page.call ("add", { 2, 3.5 }), juce::var (5.5));
    EXPECT_EQ (page.call ("onMessageThread"), juce::var (true));
    // A function that completes on another thread still has its result delivered to the page.
    EXPECT_EQ (page.call ("fromAnotherThread"), juce::var ("done elsewhere"));

    // Echo returns its parameters unchanged: three elements, non-ASCII text that survives the
    // round trip, and a void value that stays void.
    const auto echoed = page.call ("echo", { "text", juce::String::fromUTF8 ("\xc3\xa9\xe2\x80\xa8"), juce::var() });
    ASSERT_TRUE (echoed.has_value() && echoed->isArray());
    EXPECT_EQ (echoed->size(), 3);
    EXPECT_EQ ((*echoed)[1].toString(), juce::String::fromUTF8 ("\xc3\xa9\xe2\x80\xa8"));
    EXPECT_TRUE ((*echoed)[2].isVoid());

    EXPECT_EQ (page.call ("twice"), juce::var ("first"));
    EXPECT_EQ (page.call ("add", { 1, 1 }), juce::var (2.0));
    // There are six calls (add, onMessageThread, fromAnotherThread, echo, twice, add), so six
    // completions. Any second completion from "twice" must have been dropped.
    EXPECT_EQ (page.completionCount(), 6) << "a completion arrived twice";
}

TEST_F (BridgeTest, BadCallsAreIgnoredAndTheBridgeServesOn)
{
    auto browser = makeBrowser();
    PageClient page (browser->getResourceProviderRoot());

    // An unknown function and one that throws give no result, so each of these calls ends by its
    // 300 ms timeout.
    EXPECT_FALSE (page.call ("missing", {}, 300).has_value());
    EXPECT_FALSE (page.call ("throws", {}, 300).has_value());

    // Each message is broken in one way: not JSON, an array, an empty object, an invoke without a
    // payload, params that are not an array, a name that is not a string, a resultId that is not a
    // number, or an unknown event id.
    for (const auto* message : {
             "not json", "[]", "{}", "{\"eventId\":\"__juce__invoke\"}",
             "{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"add\",\"params\":5,\"resultId\":1}}",
             "{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":7,\"params\":[],\"resultId\":1}}",
             "{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"add\",\"params\":[1,2],\"resultId\":\"x\"}}",
             "{\"eventId\":\"somethingElse\",\"payload\":{}}" })
        page.sendRaw (message);

    // Nesting 100,000 levels deep must neither close the bridge nor stop it answering.
    page.sendRaw (std::string (100000, '[') + std::string (100000, ']'));

    EXPECT_EQ (page.call ("add", { 1, 1 }), juce::var (2.0));
    // The fixture's record of calls holds only the final valid add.
    EXPECT_EQ (calls, (std::vector<juce::String> { "add" }));
    EXPECT_FALSE (page.isClosed());
}

TEST_F (BridgeTest, EventsReachThePageOnlyWhileTheComponentIsVisible)
{
    auto browser = makeBrowser();
    PageClient page (browser->getResourceProviderRoot());
    // A round-trip call first makes sure the bridge is open before any event is emitted.
    ASSERT_TRUE (page.call ("add", { 0, 0 }).has_value());

    testing_support::emitEvent (*browser, "statusUpdate", juce::String ("{\"status\":{\"mode\":2}}"));
    browser->setVisible (false);
    testing_support::emitEvent (*browser, "statusUpdate", juce::String ("dropped"));
    browser->setVisible (true);

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("count", 3);
    testing_support::emitEvent (*browser, "other", juce::var (object.release()));

    // Waiting for the last event is enough because events arrive in order. Exactly two arrivals
    // means the one emitted while hidden was dropped.
    ASSERT_TRUE (page.waitForEvent ("other"));
    const auto events = page.events();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].eventId, "statusUpdate");
    // A string payload is JSON-encoded on the wire, so json holds the quoted, escaped string and
    // payload parses back to the original text.
    EXPECT_EQ (events[0].json, "\"{\\\"status\\\":{\\\"mode\\\":2}}\"");
    EXPECT_EQ (events[0].payload.toString(), "{\"status\":{\"mode\":2}}");
    EXPECT_EQ ((int) events[1].payload["count"], 3);
}

TEST_F (BridgeTest, ANewerConnectionReplacesTheLiveOne)
{
    auto browser = makeBrowser();
    PageClient first (browser->getResourceProviderRoot());
    // The second client presents the first client's cookie, as a reloaded page would.
    PageClient second (browser->getResourceProviderRoot(), first.getCookie());

    // Opening the newer connection closes the older one; events then go only to the newer one.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return first.isClosed(); }));
    EXPECT_EQ (second.call ("add", { 1, 2 }), juce::var (3.0));

    testing_support::emitEvent (*browser, "ping", 1);
    EXPECT_TRUE (second.waitForEvent ("ping"));
}

TEST_F (BridgeTest, DestroyingTheBrowserWithCallsInFlightRunsNothingLater)
{
    auto browser = makeBrowser();
    PageClient page (browser->getResourceProviderRoot());

    // Twenty invoke messages are queued, with resultIds 100 to 119.
    for (int i = 0; i < 20; ++i)
        page.sendRaw ("{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"add\",\"params\":[1,2],\"resultId\":" + std::to_string (100 + i) + "}}");

    testing_support::pumpMessages (5);
    const auto callsBefore = calls.size();
    // Destroying the browser after only a few pumps must keep every still-queued call from
    // reaching native code during the 100 pumps that follow.
    browser.reset();
    testing_support::pumpMessages (100);
    EXPECT_EQ (calls.size(), callsBefore);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return page.isClosed(); }));
}

namespace
{
    // Tests descriptors 0 to 4095 for an IPv4 socket bound to the port. getsockname fails on
    // closed descriptors and on non-sockets, so those are skipped. Any descriptor above 4095 is
    // not seen.
    bool processHoldsListenerOn (std::uint16_t port)
    {
        for (int fd = 0; fd < 4096; ++fd)
        {
            sockaddr_in address {};
            socklen_t length = sizeof (address);

            if (getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0
                && address.sin_family == AF_INET && ntohs (address.sin_port) == port)
                return true;
        }

        return false;
    }
}

TEST_F (BridgeTest, AForkedChildHoldsNoneOfTheRegisteredSockets)
{
    auto browser = makeBrowser();
    PageClient page (browser->getResourceProviderRoot());
    const auto port = page.getPort();
    ASSERT_TRUE (processHoldsListenerOn (port));

    // The LAN server's listener is kept from children the same way.
    const auto other = socket (AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 on loopback lets the system pick a free port; getsockname then reads that
    // port back.
    sockaddr_in loopback {};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (bind (other, reinterpret_cast<sockaddr*> (&loopback), sizeof (loopback)), 0);
    socklen_t length = sizeof (loopback);
    getsockname (other, reinterpret_cast<sockaddr*> (&loopback), &length);
    const auto otherPort = ntohs (loopback.sin_port);
    // While the guard lives, the socket is registered to be kept out of forked children.
    auto guard = std::make_unique<forkedChildSockets::Guard> (other);

    const auto child = fork();

    // The child checks its own descriptors and reports through its exit status. _exit skips the
    // atexit handlers and test teardown that were copied from the parent.
    if (child == 0)
        _exit (processHoldsListenerOn (port) || processHoldsListenerOn (otherPort) ? 1 : 0);

    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "the child kept a listening socket of the plug-in";

    // Once its guard has ended, a socket is the process's own business again.
    guard.reset();
    const auto secondChild = fork();

    if (secondChild == 0)
        _exit (processHoldsListenerOn (otherPort) ? 0 : 1);

    ASSERT_EQ (waitpid (secondChild, &status, 0), secondChild);
    EXPECT_EQ (WEXITSTATUS (status), 0);
    close (other);
}
