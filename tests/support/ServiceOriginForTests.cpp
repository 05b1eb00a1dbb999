#include "tests/support/ServiceOriginForTests.h"
#include "cloud/ServiceOrigin.h"

namespace
{
    struct ReplaceableOrigin
    {
        juce::SpinLock lock;
        juce::String http { juce::String ("https://") + serviceHost };
        juce::String socket { juce::String ("wss://") + serviceHost };
    };

    ReplaceableOrigin& replaceableOrigin()
    {
        static ReplaceableOrigin instance;
        return instance;
    }
}

juce::String serviceHttpOrigin()
{
    auto& o = replaceableOrigin();
    const juce::SpinLock::ScopedLockType sl (o.lock);
    return o.http;
}

juce::String serviceSocketOrigin()
{
    auto& o = replaceableOrigin();
    const juce::SpinLock::ScopedLockType sl (o.lock);
    return o.socket;
}

void overrideServiceOriginForTesting (const juce::String& httpOrigin, const juce::String& socketOrigin)
{
    auto& o = replaceableOrigin();
    const juce::SpinLock::ScopedLockType sl (o.lock);
    // An empty argument restores that origin's built-in default, and each of the two origins is
    // judged on its own.
    o.http = httpOrigin.isNotEmpty() ? httpOrigin : juce::String ("https://") + serviceHost;
    o.socket = socketOrigin.isNotEmpty() ? socketOrigin : juce::String ("wss://") + serviceHost;
}
