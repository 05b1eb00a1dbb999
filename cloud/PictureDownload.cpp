#include "cloud/PictureDownload.h"
#include "cloud/ServiceAddresses.h"
#include "cloud/WebFetch.h"
#include "cloud/WebOrigin.h"

bool isWebAddress (const juce::String& address)
{
    return webOriginOf (address).has_value();
}

bool hasServiceOrigin (const juce::String& address)
{
    const auto origin = webOriginOf (address);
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

    if (answer.outcome != WebFetchResult::Outcome::complete)
        return std::nullopt;

    return std::move (answer.body);
}
