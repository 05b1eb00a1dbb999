/*
 * Builds the service's web, API, base and socket addresses by appending paths to the two origins.
 * It also percent-encodes ids byte by byte so that each id fits in one path segment.
 */
#include "cloud/ServiceAddresses.h"
#include "cloud/ServiceOrigin.h"

juce::String webAddress (const juce::String& path)  { return serviceHttpOrigin() + path; }
juce::String apiAddress (const juce::String& path)  { return webAddress ("/api/v1") + path; }
juce::String baseAddress()                          { return serviceHttpOrigin(); }
juce::String socketAddress()                        { return serviceSocketOrigin() + "/socket"; }

juce::String pathSegment (const juce::String& id)
{
    juce::String encoded;

    for (const auto* c = id.toRawUTF8(); *c != 0; ++c)
    {
        const auto byte = (unsigned char) *c;

        // For example, "a b/é" becomes "a%20b%2F%C3%A9", since a non-ASCII character is encoded
        // per UTF-8 byte.
        if (byte < 0x80 && (juce::CharacterFunctions::isLetterOrDigit ((char) byte) || byte == '-' || byte == '_'))
            encoded << (char) byte;
        else
            encoded << '%' << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
    }

    return encoded;
}
