/*
 * Registers one DNS-SD service and keeps it registered while the object lives. registerService
 * passes the name, type, domain, port and an empty TXT record to DNSServiceRegister, then hands
 * the new reference to a thread that waits on the daemon's socket and on an eventfd. Each daemon
 * reply is processed on that thread and reaches onRegisterReply, which copies the name, type and
 * domain the daemon settled on into the service and calls the stored callback there. Destruction
 * stops that thread first, then drops the callback and frees the TXT record.
 */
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
        /** Owns the service reference of one registration and processes its replies.

            The thread sleeps until the daemon writes or it is told to end, and is always allowed
            to finish: releasing the reference talks to the daemon and may take longer than any
            fixed wait, and ending the thread by force in the middle of that crashes the host.
        */
        class BonjourDnsService : public juce::Thread
        {
        public:
            // A failed eventfd leaves wakeUp at -1; canRun reports that before the thread is
            // started.
            explicit BonjourDnsService (DNSServiceRef ref)
                : juce::Thread ("pondo_Bonjour"), serviceRef (ref), wakeUp (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
            {
            }

            ~BonjourDnsService() override
            {
                // The exit flag is set before the eventfd is written, so the thread, woken from
                // poll, finds it set and leaves its loop.
                signalThreadShouldExit();

                if (wakeUp >= 0)
                {
                    const uint64_t one = 1;
                    [[maybe_unused]] const auto written = write (wakeUp, &one, sizeof (one));
                }

                // Waits with no time limit, because releasing the reference may take as long as
                // the daemon needs.
                waitForThreadToExit (-1);

                // Still set only when run never reached its end, as when the thread was never
                // started; otherwise run has released it and left null here.
                if (serviceRef != nullptr)
                    dnssd::DNSServiceRefDeallocate (serviceRef);

                if (wakeUp >= 0)
                    close (wakeUp);
            }

            bool canRun() const { return wakeUp >= 0; }

            void run() override
            {
                // poll rather than select: a host with many open files may hand out socket
                // numbers beyond what an fd_set can hold.
                pollfd descriptors[] { { dnssd::DNSServiceRefSockFD (serviceRef), POLLIN, 0 }, { wakeUp, POLLIN, 0 } };
                // A reference into the array, so setting its fd to -1 makes later polls ignore the
                // daemon and wait on the eventfd alone.
                auto& daemon = descriptors[0];

                while (! threadShouldExit())
                {
                    // A poll error or interruption only loops back; a wake-up with the exit flag
                    // set ends the loop.
                    if (poll (descriptors, 2, -1) <= 0 || threadShouldExit())
                        continue;

                    // Error, hang-up or invalid socket, or a reply whose processing returns an
                    // error, all count as a failed daemon.
                    const auto daemonFailed = (daemon.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0
                                           || ((daemon.revents & POLLIN) != 0
                                               && dnssd::DNSServiceProcessResult (serviceRef) != 0);

                    // A daemon that has gone stays readable for ever: stop listening to it rather
                    // than spin, and keep the reference until the registration is withdrawn.
                    if (daemonFailed)
                        daemon.fd = -1;
                }

                // Released on this thread and set to null, so the destructor does not release it a
                // second time.
                dnssd::DNSServiceRefDeallocate (std::exchange (serviceRef, nullptr));
            }

        private:
            DNSServiceRef serviceRef;
            const int wakeUp;
        };

        // Declared before Pimpl and defined after it, since its body reads the service's pimpl.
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
            // The thread goes first: once it has ended, no reply can call the callback or use the
            // TXT record while they are dropped.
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
        // Runs on the service thread, inside DNSServiceProcessResult; context is the
        // BonjourService that registerService passed as this.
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

        // The pointer belongs to text and stays valid only while text is unchanged and alive.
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
        // Stored before registering, so the first reply already finds it.
        pimpl->replyCallback = std::move (callback);

        DNSServiceRef ref = nullptr;
        // Flags and interface index are 0 and host is null; the port must already be in network
        // byte order.
        const auto errorCode = dnssd::DNSServiceRegister (&ref, 0, 0, nullWhenEmpty (name), type.toRawUTF8(),
                                                          nullWhenEmpty (domain), nullptr, portInNetworkOrder,
                                                          dnssd::TXTRecordGetLength (&pimpl->txtRecord),
                                                          dnssd::TXTRecordGetBytesPtr (&pimpl->txtRecord),
                                                          onRegisterReply, this);
        auto result = bonjourErrorText (errorCode);

        if (result.wasOk())
        {
            // The thread takes the reference; when it cannot run, returning destroys it here, and
            // its destructor releases the reference.
            auto thread = std::make_unique<BonjourDnsService> (ref);

            // Without its wake-up descriptor the thread could not be told to end.
            if (! thread->canRun())
                return bonjourErrorText (-65539);

            thread->startThread();
            // Any earlier registration's thread ends up in thread and is destroyed at the end of
            // this scope, withdrawing it only after the new one has started.
            std::swap (pimpl->serviceThread, thread);
        }

        return result;
    }

    // Zero is success; a code in the table gets its text, and any other code gets "Unhandled".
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
        // For example, -65548 gives "bonjour error: Name conflict", and -1 gives "bonjour error:
        // Unhandled".
        return juce::Result::fail (juce::String ("bonjour error: ") + (found != texts.end() ? found->second : "Unhandled"));
    }
}
