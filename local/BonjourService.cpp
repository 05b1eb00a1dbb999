#include "local/BonjourService.h"
#include "local/DnsSd.h"

#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pondo
{
    namespace
    {
        /** Owns the service reference of one registration and processes its replies. It sleeps
            until the daemon writes or it is asked to stop. */
        class BonjourDnsService : public juce::Thread
        {
        public:
            explicit BonjourDnsService (DNSServiceRef ref)
                : juce::Thread ("pondo_Bonjour"), serviceRef (ref), stopEvent (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
            {
            }

            ~BonjourDnsService() override
            {
                signalThreadShouldExit();

                if (stopEvent >= 0)
                {
                    const uint64_t one = 1;
                    [[maybe_unused]] const auto written = write (stopEvent, &one, sizeof (one));
                }

                stopThread (1000);

                if (serviceRef != nullptr)
                    dnssd::DNSServiceRefDeallocate (serviceRef);

                if (stopEvent >= 0)
                    close (stopEvent);
            }

            void run() override
            {
                const auto socket = dnssd::DNSServiceRefSockFD (serviceRef);

                // Without its stop event the thread still notices a stop request within a tenth of a second.
                const auto timeout = stopEvent >= 0 ? -1 : 100;

                while (! threadShouldExit())
                {
                    // poll rather than select: a host with many open files may hand out socket
                    // numbers beyond what an fd_set can hold.
                    pollfd descriptors[] { { socket, POLLIN, 0 }, { stopEvent, POLLIN, 0 } };

                    if (poll (descriptors, 2, timeout) > 0 && (descriptors[0].revents & POLLIN) != 0 && ! threadShouldExit())
                        dnssd::DNSServiceProcessResult (serviceRef);
                }

                dnssd::DNSServiceRefDeallocate (std::exchange (serviceRef, nullptr));
            }

        private:
            DNSServiceRef serviceRef;
            const int stopEvent;
        };

        void DNSSD_API onRegisterReply (DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode,
                                        const char* name, const char* type, const char* domain, void* context);
    }

    struct BonjourService::Pimpl
    {
        Pimpl()
        {
            dnssd::TXTRecordCreate (&txtRecord, 0, nullptr);
        }

        ~Pimpl()
        {
            serviceThread.reset();
            replyCallback = nullptr;
            dnssd::TXTRecordDeallocate (&txtRecord);
        }

        TXTRecordRef txtRecord {};
        ReplyCallback replyCallback;
        std::unique_ptr<BonjourDnsService> serviceThread;
    };

    namespace
    {
        void DNSSD_API onRegisterReply (DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode,
                                        const char* name, const char* type, const char* domain, void* context)
        {
            if (context == nullptr)
                return;

            auto& service = *static_cast<BonjourService*> (context);
            service.name = juce::String::fromUTF8 (name);
            service.type = juce::String::fromUTF8 (type);
            service.domain = juce::String::fromUTF8 (domain);

            if (service.pimpl->replyCallback)
                service.pimpl->replyCallback (service, bonjourErrorText (errorCode));
        }

        const char* nullWhenEmpty (const juce::String& text)
        {
            return text.isEmpty() ? nullptr : text.toRawUTF8();
        }
    }

    BonjourService::BonjourService (const juce::String& serviceType, const juce::String& serviceName,
                                    const juce::String& serviceDomain)
        : type (serviceType), name (serviceName), domain (serviceDomain), pimpl (std::make_unique<Pimpl>())
    {
    }

    BonjourService::~BonjourService() = default;

    juce::Result BonjourService::registerService (ReplyCallback callback, uint16_t portInNetworkOrder)
    {
        pimpl->replyCallback = std::move (callback);

        DNSServiceRef ref = nullptr;
        const auto errorCode = dnssd::DNSServiceRegister (&ref, 0, 0, nullWhenEmpty (name), type.toRawUTF8(),
                                                          nullWhenEmpty (domain), nullptr, portInNetworkOrder,
                                                          dnssd::TXTRecordGetLength (&pimpl->txtRecord),
                                                          dnssd::TXTRecordGetBytesPtr (&pimpl->txtRecord),
                                                          onRegisterReply, this);
        auto result = bonjourErrorText (errorCode);

        if (result.wasOk())
        {
            auto thread = std::make_unique<BonjourDnsService> (ref);
            thread->startThread();
            std::swap (pimpl->serviceThread, thread);
        }

        return result;
    }

    juce::Result bonjourErrorText (int errorCode)
    {
        if (errorCode == 0)
            return juce::Result::ok();

        static const std::map<int, const char*> texts {
            { -65537, "Unknown" },
            { -65538, "No such name" },
            { -65539, "No memory" },
            { -65540, "Bad parameter" },
            { -65541, "Bad reference" },
            { -65542, "Bad state" },
            { -65543, "Bad flags" },
            { -65544, "Unsupported" },
            { -65545, "Not initialized" },
            { -65547, "Already registered" },
            { -65548, "Name conflict" },
            { -65549, "Invalid" },
            { -65550, "Firewall" },
            { -65551, "Client library incompatible with daemon" },
            { -65552, "Bad interface index" },
            { -65553, "Refused" },
            { -65554, "No such record" },
            { -65555, "No auth" },
            { -65556, "No such key" },
            { -65557, "NAT Traversal" },
            { -65558, "Double NAT" },
            { -65559, "Bad time" },
            { -65560, "Bad signature" },
            { -65561, "Bad key" },
            { -65562, "Transient" },
            { -65563, "Background daemon not running" },
            { -65564, "NAT port mapping unsupported: NAT doesn't support PCP, NAT-PMP or UPnP" },
            { -65565, "NAT port mapping disabled: NAT supports PCP, NAT-PMP or UPnP, but it's disabled by the administrator" },
            { -65566, "No router currently configured (probably no network connectivity)" },
            { -65567, "Polling mode" },
            { -65568, "Timeout" },
        };

        const auto found = texts.find (errorCode);
        return juce::Result::fail (juce::String ("bonjour error: ") + (found != texts.end() ? found->second : "Unhandled"));
    }
}
