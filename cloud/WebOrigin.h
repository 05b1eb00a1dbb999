#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** The scheme, host and port of a web address: what decides where a request, and the token it
    carries, goes. */
struct WebOrigin
{
    juce::String scheme, host;
    int port = 0;

    bool operator== (const WebOrigin& other) const
    {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};

/** Scheme, host and port of an absolute http or https address. The authority must be a plain
    host (a name, an IPv4 address or a bracketed IPv6 address) with an optional port: user
    info, escapes and any other character are refused, so that this reading and the network
    layer's can never name two different hosts. */
std::optional<WebOrigin> webOriginOf (const juce::String& address);
