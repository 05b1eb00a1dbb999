#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/*  Who may use one page server: only a page that was loaded from its root address with the
    secret. The secret in the address opens the page once: an address kept somewhere (a browser's
    disk cache, say) is useless afterwards. The root answer hands the secret on as an HttpOnly
    cookie named after the port
    (cookies on 127.0.0.1 are shared by every port), which every later request and the bridge's
    WebSocket handshake must carry. The Host header must name the server itself, so that a
    foreign name resolving to 127.0.0.1 cannot reach it, and the bridge's Origin must be its own. */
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
    std::string setCookieHeader() const;

    bool isOwnHost (std::string_view host) const;
    bool isOwnOrigin (std::string_view origin) const;
    /** True for the first request of the root address with the secret, false for every later
        one: the page that used it reloads through its cookie. */
    bool takeRootSecret (std::string_view path, std::string_view query);
    bool cookieCarriesSecret (std::string_view cookieHeader) const;

    /** The policy for every page answer: scripts and styles from this server alone (no inline
        script), images from it and data: addresses, connections to it and to the origins given. */
    std::string contentSecurityPolicy() const;

private:
    std::string cookieName() const;

    std::uint16_t port;
    std::string token;
    bool rootSecretTaken = false;
    std::vector<std::string> connectionOrigins;
};
} // namespace webview
