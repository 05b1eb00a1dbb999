/*
 * Tests the access rules of the local page server. These cover the single-use secret in the root
 * address, the per-page cookie the secret is exchanged for, Host and Origin checks on requests and
 * on the bridge handshake, the content security policy header, size limits, and renewing the page.
 * Some tests build a WebBrowser through the fixture. Others build a PageServer directly with stub
 * callbacks that answer resources and count messages. Requests are made with raw HTTP and
 * handshake helpers, and the fixture's resource and call counters show whether a refused request
 * reached anything.
 */
#include "tests/webview/BridgeFixture.h"

#include "editor/webview/InitialisationScript.h"
#include "editor/webview/PageServer.h"

#include <gmock/gmock.h>

using testing_support::httpGet;
using testing_support::PageClient;
using Headers = std::vector<std::pair<std::string, std::string>>;

namespace
{
    // Takes everything after the first "?k=". For example, ".../?k=abc" gives "abc". An address
    // without "?k=" gives an empty string.
    std::string tokenOf (const juce::String& root) { return root.fromFirstOccurrenceOf ("?k=", false, false).toStdString(); }
}

TEST_F (BridgeTest, RequestsWithoutTheSecretOrTheCookieAreRefusedAndReachNothing)
{
    int resourceRequests = 0;
    // Counts each time the resource provider is reached, so the test can show that refused
    // requests never get that far.
    auto o = options().withResourceProvider ([&] (const juce::String& path) { ++resourceRequests; return serveWebResource (path); });
    webview::WebBrowser browser (o);
    browser.setVisible (true);

    const auto root = browser.getResourceProviderRoot();
    const auto [rootPort, rootTarget] = testing_support::splitRootAddress (root);
    const auto port = rootPort;
    const auto token = tokenOf (root);
    const auto cookieName = "kelvory-page-" + std::to_string (port);
    const auto secretAsCookie = cookieName + "=" + token;
    const auto wrongToken = std::string (token.size(), '0');

    // The root address has an exact form: loopback IP, the port, "/" and a secret of 64
    // characters.
    ASSERT_EQ (root.toStdString(), "http://127.0.0.1:" + std::to_string (port) + "/?k=" + token);
    ASSERT_EQ (token.size(), 64u);

    // A refusal is a 403 with no cookie set and no HTML in its body.
    const auto expectRefused = [&] (const char* what, const std::string& target, const Headers& headers)
    {
        SCOPED_TRACE (what);
        const auto reply = httpGet (port, target, headers);
        EXPECT_EQ (reply.status, 403);
        EXPECT_EQ (reply.headers.count ("set-cookie"), 0u);
        EXPECT_EQ (reply.body.find ("<html"), std::string::npos);
    };

    const struct { const char* what; std::string target; Headers headers; } refusedBeforeUse[] = {
        { "root without secret", "/", {} },
        { "root with a wrong secret", "/?k=" + wrongToken, {} },
        { "root with a shortened secret", "/?k=" + token.substr (1), {} },
        { "root with the secret and more", "/?k=" + token + "0", {} },
        { "the secret on another path", "/index.html?k=" + token, {} },
        { "page file without cookie", "/assets/bridge-page.js", {} },
        { "initialisation script without cookie", "/__juce__/initialisation.js", {} },
        { "the secret as the cookie", "/assets/bridge-page.js", { { "Cookie", secretAsCookie } } },
        { "root with a foreign host name", rootTarget, { { "Host", "attacker.example:" + std::to_string (port) } } },
        { "root with localhost as host", rootTarget, { { "Host", "localhost:" + std::to_string (port) } } },
    };

    for (const auto& c : refusedBeforeUse)
        expectRefused (c.what, c.target, c.headers);

    // Pumping lets any provider work that was queued run before the counter is read.
    testing_support::pumpMessages (50);
    EXPECT_EQ (resourceRequests, 0);

    // The secret gives the page a cookie of its own, never the secret itself.
    const auto withSecret = httpGet (port, rootTarget);
    ASSERT_EQ (withSecret.status, 200);
    const auto setCookie = withSecret.headers.at ("set-cookie");
    // The cookie's name carries the port, and its value is 64 hex digits. It is limited to
    // HttpOnly and SameSite=Strict.
    EXPECT_THAT (setCookie, ::testing::MatchesRegex (cookieName + "=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict"));
    EXPECT_EQ (setCookie.find (token), std::string::npos);
    // ownCookie is the "name=value" text before the first ';'. cookieValue is what follows
    // "name=".
    const auto ownCookie = setCookie.substr (0, setCookie.find (';'));
    const auto cookieValue = ownCookie.substr (cookieName.size() + 1);

    // Once the secret has been used, it opens nothing more. The cookie's value does not work as a
    // secret. The cookie needs the name for this port, the exact value and the right Host.
    const struct { const char* what; std::string target; Headers headers; } refusedAfterUse[] = {
        { "the root address again", rootTarget, {} },
        { "the secret as the cookie", "/assets/bridge-page.js", { { "Cookie", secretAsCookie } } },
        { "the root with the secret as the cookie", rootTarget, { { "Cookie", secretAsCookie } } },
        { "the cookie's value as the secret", "/?k=" + cookieValue, {} },
        { "cookie named for another port", "/assets/bridge-page.js", { { "Cookie", "kelvory-page-" + std::to_string (port + 1) + "=" + cookieValue } } },
        { "cookie with a wrong value", "/assets/bridge-page.js", { { "Cookie", cookieName + "=" + wrongToken } } },
        { "page file with the cookie but another host", "/assets/bridge-page.js", { { "Host", "127.0.0.1" }, { "Cookie", ownCookie } } },
    };

    for (const auto& c : refusedAfterUse)
        expectRefused (c.what, c.target, c.headers);

    testing_support::pumpMessages (50);
    // Of all the requests so far, only the accepted root reached the provider.
    EXPECT_EQ (resourceRequests, 1);

    // The cookie among others, and the page with it.
    const auto page = httpGet (port, "/assets/bridge-page.js", { { "Cookie", "a=b; " + ownCookie + "; c=d" } });
    EXPECT_EQ (page.status, 200);
    EXPECT_EQ (resourceRequests, 2);
}

TEST_F (BridgeTest, TheSecretOpensThePageOnceAndTheRealPageReloadsThroughItsCookie)
{
    auto browser = makeBrowser();
    const auto [port, rootTarget] = testing_support::splitRootAddress (browser->getResourceProviderRoot());

    // A refused attempt (wrong host) does not use the secret up.
    EXPECT_EQ (httpGet (port, rootTarget, { { "Host", "localhost:" + std::to_string (port) } }).status, 403);

    PageClient realPage (browser->getResourceProviderRoot());
    EXPECT_EQ (realPage.getRootReply().status, 200);

    // The same address read later (from a browser cache, say): refused, and it gets no cookie.
    const auto secondUse = httpGet (port, rootTarget);
    EXPECT_EQ (secondUse.status, 403);
    EXPECT_EQ (secondUse.headers.count ("set-cookie"), 0u);
    EXPECT_EQ (secondUse.body.find ("<html"), std::string::npos);

    // The real page's reload carries its cookie: the page and the bridge go on working.
    const auto reload = httpGet (port, rootTarget, { { "Cookie", realPage.getCookie() } });
    EXPECT_EQ (reload.status, 200);
    EXPECT_NE (reload.body.find ("<html"), std::string::npos);

    // Reconnecting with the old cookie gives a working bridge, as after a reload.
    PageClient reloaded (browser->getResourceProviderRoot(), realPage.getCookie());
    EXPECT_EQ (reloaded.call ("add", { 1, 2 }), juce::var (3.0));
}

TEST_F (BridgeTest, TheBridgeHandshakeNeedsTheCookieTheOriginAndTheHost)
{
    auto browser = makeBrowser();
    PageClient page (browser->getResourceProviderRoot());
    const auto port = page.getPort();
    const auto host = "127.0.0.1:" + std::to_string (port);
    const auto origin = "http://" + host;
    const auto cookie = page.getCookie();
    // This is the secret placed under the page's cookie name. Holding the root address must not be
    // enough to open the bridge.
    const auto secretAsCookie = "kelvory-page-" + std::to_string (port) + "=" + tokenOf (browser->getResourceProviderRoot());

    // Whoever knows the root address cannot take the page's bridge over.
    EXPECT_FALSE (testing_support::bridgeHandshakeSucceeds (port, secretAsCookie, origin, host));
    EXPECT_FALSE (page.isClosed());
    EXPECT_EQ (page.call ("add", { 2, 3 }), juce::var (5.0));

    EXPECT_FALSE (testing_support::bridgeHandshakeSucceeds (port, "", origin, host));
    EXPECT_FALSE (testing_support::bridgeHandshakeSucceeds (port, cookie.substr (0, cookie.size() - 1) + "x", origin, host));
    EXPECT_FALSE (testing_support::bridgeHandshakeSucceeds (port, cookie, "", host));
    EXPECT_FALSE (testing_support::bridgeHandshakeSucceeds (port, cookie, "http://localhost:5173", host));
    EXPECT_FALSE (testing_support::bridgeHandshakeSucceeds (port, cookie, "http://127.0.0.1:" + std::to_string (port + 1), host));
    EXPECT_FALSE (testing_support::bridgeHandshakeSucceeds (port, cookie, "null", host));
    EXPECT_FALSE (testing_support::bridgeHandshakeSucceeds (port, cookie, origin, "localhost:" + std::to_string (port)));
    EXPECT_TRUE (testing_support::bridgeHandshakeSucceeds (port, cookie, origin, host));

    // None of the refused handshakes replaced the page's own connection; the accepted one did.
    // Only the real page's own call reached a native function.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return page.isClosed(); }));
    // None of the handshakes sent a call; only the page's own add is recorded.
    EXPECT_EQ (calls, std::vector<juce::String> { "add" });
}

TEST_F (BridgeTest, EveryAnswerCarriesThePagePolicy)
{
    // The allowed origins given here are appended to connect-src, after the page's own http and ws
    // origins.
    auto browser = std::make_unique<webview::WebBrowser> (options().withAllowedConnectionOrigins ({ "https://service.test", "wss://service.test" }));
    browser->setVisible (true);
    PageClient page (browser->getResourceProviderRoot());

    const auto origin = "http://127.0.0.1:" + std::to_string (page.getPort());
    EXPECT_EQ (page.getRootReply().headers.at ("content-security-policy"),
               "default-src 'none'; script-src " + origin + "; style-src " + origin + "; img-src " + origin
                   + " data:; font-src " + origin + "; connect-src " + origin + " ws://127.0.0.1:"
                   + std::to_string (page.getPort()) + " https://service.test wss://service.test"
                   + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    EXPECT_EQ (page.getRootReply().headers.at ("x-content-type-options"), "nosniff");
    // Even a bare "/" without the secret, which the server refuses, carries the policy, and
    // carries it just once.
    EXPECT_EQ (httpGet (page.getPort(), "/").headers.count ("content-security-policy"), 1u);
}

TEST (PageServerLimits, AMessageOverTheLimitEndsItsConnectionAndTheServerServesOn)
{
    std::atomic<int> messages { 0 };
    webview::PageServer::Callbacks callbacks;
    callbacks.resource = [] (const std::string&, webview::PageServer::Answer answer)
    {
        answer (webview::Resource { { std::byte ('o'), std::byte ('k') }, "text/html" });
    };
    callbacks.message = [&] (std::string) { ++messages; };

    // This server has no initial files and a message limit of 1024.
    webview::PageServer server (callbacks, {}, 1024, 0);

    PageClient first (server.getRootAddress());
    // 1000 bytes is within 1024, so the message is delivered.
    first.sendRaw (std::string (1000, 'x'));
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return messages == 1; }));

    // 1025 bytes is over the limit, so the connection closes and the message is not delivered.
    first.sendRaw (std::string (1025, 'x'));
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return first.isClosed(); }));
    EXPECT_EQ (messages, 1);

    // The cookie stays valid after its connection was dropped, so a new connection with it works.
    PageClient second (server.getRootAddress(), first.getCookie());
    second.sendRaw ("small");
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return messages == 2; }));
}

TEST (PageServerLimits, OversizedAndMalformedRequestsAreRefusedWithoutHarm)
{
    webview::PageServer::Callbacks callbacks;
    callbacks.resource = [] (const std::string&, webview::PageServer::Answer answer) { answer (std::nullopt); };
    callbacks.message = [] (std::string) {};
    webview::PageServer server (callbacks, {}, 1024, 0);
    const auto [port, target] = testing_support::splitRootAddress (server.getRootAddress());

    // An oversized header gets no HTTP reply at all; the helper reports that as status 0.
    EXPECT_EQ (httpGet (port, target, { { "X-Padding", std::string (20000, 'p') } }).status, 0);
    EXPECT_EQ (httpGet (port, "/nothing-here").status, 403);
    // The root passes every check and the provider answers with nothing, so the reply is 404
    // rather than 403.
    EXPECT_EQ (httpGet (port, target).status, 404);  // the provider has no page
}

TEST (PageServerRenewal, APageLoadedAfreshGetsANewSecretAndCookieAndTheOldOnesOpenNothing)
{
    std::atomic<int> messages { 0 };
    webview::PageServer::Callbacks callbacks;
    callbacks.resource = [] (const std::string&, webview::PageServer::Answer answer)
    {
        answer (webview::Resource { { std::byte ('o'), std::byte ('k') }, "text/html" });
    };
    callbacks.message = [&] (std::string) { ++messages; };

    // The initial files map the initialisation script path to "old state".
    webview::PageServer server (callbacks, { { webview::initialisationScriptPath, "old state" } }, 1024, 0);
    const auto oldRoot = juce::String (server.getRootAddress());
    PageClient oldPage (oldRoot);
    const auto port = oldPage.getPort();
    const auto host = "127.0.0.1:" + std::to_string (port);
    const auto origin = "http://" + host;

    // The old page's bridge is open (its message arrived) before the page is renewed.
    oldPage.sendRaw ("hello");
    // Waiting for the message proves the old bridge is open, so the test can show that renewal
    // closes it.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return messages == 1; }));

    server.renewPage ("new state");
    const auto newRoot = juce::String (server.getRootAddress());
    const auto [newPort, newTarget] = testing_support::splitRootAddress (newRoot);
    // Renewal keeps the port but issues a new secret, so the root address changes.
    EXPECT_EQ (newPort, port);
    EXPECT_NE (newRoot, oldRoot);

    // What is left of the old page's bridge ends; its secret and cookie open nothing any more.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return oldPage.isClosed(); }));
    const auto oldTarget = testing_support::splitRootAddress (oldRoot).second;
    EXPECT_EQ (httpGet (port, oldTarget).status, 403);
    EXPECT_EQ (httpGet (port, oldTarget, { { "Cookie", oldPage.getCookie() } }).status, 403);
    // The old cookie no longer opens the initialisation script either.
    EXPECT_EQ (httpGet (port, webview::initialisationScriptPath, { { "Cookie", oldPage.getCookie() } }).status, 403);
    EXPECT_FALSE (testing_support::bridgeHandshakeSucceeds (port, oldPage.getCookie(), origin, host));

    // The new address opens the page once, with a cookie of its own and the new state.
    PageClient newPage (newRoot);
    EXPECT_NE (newPage.getCookie(), oldPage.getCookie());
    // The new secret is also used up by its first accepted request.
    EXPECT_EQ (httpGet (port, newTarget).status, 403);
    // The renewed page's initialisation script holds the state passed to renewPage.
    EXPECT_EQ (httpGet (port, webview::initialisationScriptPath, { { "Cookie", newPage.getCookie() } }).body, "new state");
    newPage.sendRaw ("hello");
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return messages == 2; }));
}
