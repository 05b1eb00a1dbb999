#include "cloud/ServiceAddresses.h"

namespace
{
    constexpr const char* serviceHost = "cloud.vendrake.com";

    struct ServiceOrigin
    {
        juce::SpinLock lock;
        juce::String http { juce::String ("https://") + serviceHost };
        juce::String socket { juce::String ("wss://") + serviceHost };
    };

    ServiceOrigin& origin()
    {
        static ServiceOrigin instance;
        return instance;
    }

    juce::String httpOrigin()
    {
        auto& o = origin();
        const juce::SpinLock::ScopedLockType sl (o.lock);
        return o.http;
    }
}

juce::String webAddress (const juce::String& path)  { return httpOrigin() + path; }
juce::String apiAddress (const juce::String& path)  { return webAddress ("/api/v1") + path; }
juce::String baseAddress()                          { return httpOrigin(); }

juce::String socketAddress()
{
    auto& o = origin();
    const juce::SpinLock::ScopedLockType sl (o.lock);
    return o.socket + "/socket";
}

juce::String pathSegment (const juce::String& id)
{
    juce::String encoded;

    for (const auto* c = id.toRawUTF8(); *c != 0; ++c)
    {
        const auto byte = (unsigned char) *c;

        if (byte < 0x80 && (juce::CharacterFunctions::isLetterOrDigit ((char) byte) || byte == '-' || byte == '_'))
            encoded << (char) byte;
        else
            encoded << '%' << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
    }

    return encoded;
}

void overrideServiceOriginForTesting (const juce::String& httpOrigin, const juce::String& socketOrigin)
{
    auto& o = origin();
    const juce::SpinLock::ScopedLockType sl (o.lock);
    o.http = httpOrigin.isNotEmpty() ? httpOrigin : juce::String ("https://") + serviceHost;
    o.socket = socketOrigin.isNotEmpty() ? socketOrigin : juce::String ("wss://") + serviceHost;
}
