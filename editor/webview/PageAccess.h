#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/*  Who may use one page server: only a page that was loaded from its root address with the
    secret. The secret in the address opens the page once: an address kept somewhere (a browser's
    disk cache, say) is useless afterwards. The root answer hands the page a cookie of its own, a
    second random value made at that moment and sent only as an HttpOnly cookie named after the
    port (cookies on 127.0.0.1 are shared by every port): knowing the address gives nothing once
    it has been used. Every later request and the bridge's WebSocket handshake must carry that
    cookie. The Host header must name the server itself, so that a foreign name resolving to
    127.0.0.1 cannot reach it, and the bridge's Origin must be its own. */
namespace webview
{
class PageAccess
{
public:
    /** connectionOrigins: the other origins the page may connect to. */
    PageAccess (std::uint16_t port, std::string token, std::vector<std::string> connectionOrigins = {});

    /** An unguessable secret from the system's random source. */
    static std::string newToken();

    std::string origin() const;             // http://127.0.0.1:PORT
    std::string rootAddress() const;        // http://127.0.0.1:PORT/?k=TOKEN
    /** The cookie made when the secret was used; only valid after takeRootSecret succeeded. */
    std::string setCookieHeader() const;

    bool isOwnHost (std::string_view host) const;
    bool isOwnOrigin (std::string_view origin) const;
    /** True for the first request of the root address with the secret, false for every later
        one: the page that used it reloads through its cookie, which this makes anew. */
    bool takeRootSecret (std::string_view path, std::string_view query);
    bool cookieIsCurrent (std::string_view cookieHeader) const;

    /** A new secret for a page loaded afresh (its browser lost the old page and its cookie): the
        old secret and the old cookie open nothing from now on. */
    void renew (std::string newSecret);

    /** The policy for every page answer: scripts and styles from this server alone (no inline
        script), images from it and data: addresses, connections to it and to the origins given. */
    std::string contentSecurityPolicy() const;

private:
    std::string cookieName() const;

    std::uint16_t port;
    std::string token;
    bool rootSecretTaken = false;
    std::string cookie;  // empty until the secret is used
    std::vector<std::string> connectionOrigins;
};
} // namespace webview
