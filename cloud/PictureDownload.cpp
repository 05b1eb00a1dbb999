/*
 * Reads the scheme, host and port of an address with a strict parser. That parser decides which
 * addresses a picture download may fetch, and it compares an address's origin with the service's.
 * downloadPictureBytes checks the address first. It then fetches with a byte cap and a time-out,
 * and keeps the body only when the fetch completed.
 */
#include "cloud/PictureDownload.h"
#include "cloud/ServiceAddresses.h"
#include "cloud/WebFetch.h"

namespace
{
    struct WebOrigin
    {
        juce::String scheme, host;
        int port = 0;

        bool operator== (const WebOrigin& other) const
        {
            return scheme == other.scheme && host == other.host && port == other.port;
        }
    };

    bool isHostCharacter (juce::juce_wchar c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_';
    }

    /** Scheme, host and port of an absolute http or https address. The authority must be a plain
        host (a name, an IPv4 address or a bracketed IPv6 address) with an optional port: user
        info, escapes and any other character are refused, so that this reading and the network
        layer's can never name two different hosts. */
    std::optional<WebOrigin> webOriginOf (const juce::String& address)
    {
        // Any control character, space or DEL anywhere in the address refuses it, before any
        // splitting.
        for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p <= ' ' || *p == 0x7f)
                return std::nullopt;

        const auto separator = address.indexOf ("://");

        // A result of -1 means there is no "://". A result of 0 means the scheme is empty, as in
        // "://host".
        if (separator <= 0)
            return std::nullopt;

        WebOrigin origin;
        origin.scheme = address.substring (0, separator).toLowerCase();

        if (origin.scheme == "http")
            origin.port = 80;
        else if (origin.scheme == "https")
            origin.port = 443;
        else
            return std::nullopt;

        const auto rest = address.substring (separator + 3);
        const auto authorityEnd = rest.indexOfAnyOf ("/?#");
        const auto authority = authorityEnd >= 0 ? rest.substring (0, authorityEnd) : rest;
        int hostEnd = 0;

        if (authority.startsWithChar ('['))
        {
            // When there is no "]", indexOfChar gives -1 and hostEnd becomes 0. The "<= 2" check
            // below refuses that, and it also refuses an empty "[]" (hostEnd 2).
            hostEnd = authority.indexOfChar (']') + 1;

            if (hostEnd <= 2 || ! authority.substring (1, hostEnd - 1).containsOnly ("0123456789abcdefABCDEF:."))
                return std::nullopt;
        }
        else
        {
            // The host is the longest run of host characters, and what follows must be a port. So
            // "user@host" stops at "@" and is refused below.
            while (hostEnd < authority.length() && isHostCharacter (authority[hostEnd]))
                ++hostEnd;

            if (hostEnd == 0)
                return std::nullopt;
        }

        origin.host = authority.substring (0, hostEnd).toLowerCase();
        const auto portText = authority.substring (hostEnd);

        if (portText.isEmpty())
            return origin;

        const auto digits = portText.substring (1);

        // "a.b:" gives empty digits, which keeps the default port. "a.b:99999" passes the digit
        // check and is refused by the range check, and ":0" is refused the same way.
        if (! portText.startsWithChar (':') || digits.length() > 5 || ! digits.containsOnly ("0123456789"))
            return std::nullopt;

        if (digits.isNotEmpty())
            origin.port = digits.getIntValue();

        if (origin.port < 1 || origin.port > 65535)
            return std::nullopt;

        return origin;
    }
}

bool isWebAddress (const juce::String& address)
{
    return webOriginOf (address).has_value();
}

bool hasServiceOrigin (const juce::String& address)
{
    const auto origin = webOriginOf (address);
    // The service origin is parsed again on each call. If it does not parse, no address matches.
    const auto service = webOriginOf (baseAddress());
    return origin && service && *origin == *service;
}

std::optional<juce::MemoryBlock> downloadPictureBytes (const juce::String& address,
                                                       const juce::String& extraHeaders,
                                                       int timeoutMilliseconds)
{
    if (! isWebAddress (address))
        return std::nullopt;

    WebFetchOptions options;
    options.extraHeaders = extraHeaders;
    options.maxBytes = maximumPictureBytes;
    options.timeoutMilliseconds = timeoutMilliseconds;

    auto answer = fetchWebResource (juce::URL (address), options);

    // Both a noAnswer and a tooLarge outcome give nothing.
    if (answer.outcome != WebFetchResult::Outcome::complete)
        return std::nullopt;

    return std::move (answer.body);
}
