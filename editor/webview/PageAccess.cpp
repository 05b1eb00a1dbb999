/*
 * Implements the access rules of one page server. A random hex token opens the root address once,
 * and at that moment a fresh cookie value is made. Every later request is checked against that
 * cookie by name and value. The origin, the Host check and the content security policy all derive
 * from the bound port. renew replaces the token and clears the cookie, so takeRootSecret must
 * succeed again before cookieIsCurrent accepts anything.
 */
#include "editor/webview/PageAccess.h"

#include <array>
#include <stdexcept>

#include <sys/random.h>

namespace webview
{
namespace
{
    // ORs the XOR of every byte pair into one value instead of returning at the first mismatch, so
    // the time taken depends only on the length, not on how many leading characters agree.
    bool equalInConstantTime (std::string_view a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;

        unsigned char difference = 0;

        for (size_t i = 0; i < a.size(); ++i)
            difference |= (unsigned char) (a[i] ^ b[i]);

        return difference == 0;
    }

    std::string_view trimmed (std::string_view text)
    {
        while (! text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix (1);

        while (! text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix (1);

        return text;
    }
}

PageAccess::PageAccess (std::uint16_t p, std::string t, std::vector<std::string> origins)
    : port (p), token (std::move (t)), connectionOrigins (std::move (origins))
{
}

std::string PageAccess::newToken()
{
    std::array<unsigned char, 32> bytes {};
    size_t filled = 0;

    // getrandom may fill fewer bytes than asked or be interrupted by a signal; the loop resumes at
    // the first unfilled byte, retries on EINTR and throws on any other failure.
    while (filled < bytes.size())
    {
        const auto got = getrandom (bytes.data() + filled, bytes.size() - filled, 0);

        if (got < 0)
        {
            if (errno == EINTR)
                continue;

            throw std::runtime_error ("no random source for the page secret");
        }

        filled += (size_t) got;
    }

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;

    // Each byte becomes two lowercase hex digits, high nibble first: 0xA7 gives "a7", so the 32
    // bytes make a 64-character token.
    for (auto byte : bytes)
    {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }

    return text;
}

std::string PageAccess::origin() const       { return "http://127.0.0.1:" + std::to_string (port); }
std::string PageAccess::rootAddress() const  { return origin() + "/?k=" + token; }
std::string PageAccess::cookieName() const   { return "kelvory-page-" + std::to_string (port); }

std::string PageAccess::setCookieHeader() const
{
    return cookieName() + "=" + cookie + "; Path=/; HttpOnly; SameSite=Strict";
}

bool PageAccess::isOwnHost (std::string_view host) const
{
    return host == "127.0.0.1:" + std::to_string (port);
}

bool PageAccess::isOwnOrigin (std::string_view candidate) const
{
    return candidate == origin();
}

bool PageAccess::takeRootSecret (std::string_view path, std::string_view query)
{
    constexpr std::string_view prefix = "k=";

    // Any path but "/" or any query not starting with "k=" fails; for "k=abc&x=1" the whole
    // "abc&x=1" is compared with the token, so extra parameters fail too. Once taken, this returns
    // false until renew.
    if (rootSecretTaken || path != "/" || query.substr (0, prefix.size()) != prefix
        || ! equalInConstantTime (query.substr (prefix.size()), token))
        return false;

    rootSecretTaken = true;
    cookie = newToken();
    return true;
}

void PageAccess::renew (std::string newSecret)
{
    token = std::move (newSecret);
    rootSecretTaken = false;
    cookie.clear();
}

bool PageAccess::cookieIsCurrent (std::string_view header) const
{
    // Until the secret is taken there is no cookie, so every header is refused, even one carrying
    // the right name with an empty value.
    if (cookie.empty())
        return false;

    const auto name = cookieName();

    // Splits at ';' and trims spaces and tabs around each pair: with port 8080, in "a=1;
    // NAME-8080=v" only the second pair's name equals cookieName(), and it matches when v equals
    // the cookie.
    while (! header.empty())
    {
        const auto end = header.find (';');
        const auto pair = trimmed (header.substr (0, end));
        const auto equals = pair.find ('=');

        if (equals != std::string_view::npos && pair.substr (0, equals) == name
            && equalInConstantTime (pair.substr (equals + 1), cookie))
            return true;

        if (end == std::string_view::npos)
            break;

        header.remove_prefix (end + 1);
    }

    return false;
}

std::string PageAccess::contentSecurityPolicy() const
{
    const auto self = origin();
    auto connectSources = self + " ws://127.0.0.1:" + std::to_string (port);

    for (const auto& other : connectionOrigins)
        connectSources += " " + other;

    return "default-src 'none'; script-src " + self + "; style-src " + self
         + "; img-src " + self + " data:; font-src " + self
         + "; connect-src " + connectSources
         + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}
} // namespace webview
