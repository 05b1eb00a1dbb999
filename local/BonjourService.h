#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace pondo
{
    /** One DNS-SD service registration. registerService announces the service and starts a thread
        that pumps the DNS-SD replies while the registration is held; destroying the object
        withdraws it. */
    class BonjourService
    {
    public:
        using ReplyCallback = std::function<void (const BonjourService&, const juce::Result&)>;

        BonjourService (const juce::String& type, const juce::String& name, const juce::String& domain);
        ~BonjourService();

        /** Registers the service on the given port (network byte order). The callback is called on
            the service's own thread with the name and domain that the DNS-SD service reports. */
        juce::Result registerService (ReplyCallback callback, uint16_t portInNetworkOrder);

        /** Written by the DNS-SD reply on the service thread; the owner does not read them after
            registering. */
        juce::String type, name, domain;

        struct Pimpl;
        std::unique_ptr<Pimpl> pimpl;

        JUCE_DECLARE_NON_COPYABLE (BonjourService)
    };

    /** A DNS-SD error code as a result: 0 is a success, any other code a failure with its text. */
    juce::Result bonjourErrorText (int errorCode);
}
