/*
 * Binds the DNS-SD client calls at run time rather than at link time. Each wrapper keeps its entry
 * point in a function-local static, found once through lookUp. lookUp keeps a function-local
 * static ClientLibrary that loads the platform's client library on first use. When the library or
 * the entry point is absent, the wrapper returns a fixed fallback value instead of calling
 * through, and it never retries.
 */
#include "local/DnsSd.h"

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

namespace pondo::dnssd
{
    namespace
    {
        /** kDNSServiceErr_ServiceNotRunning, which not every dns_sd.h declares. */
        constexpr DNSServiceErrorType serviceNotRunning = -65563;

        /** The client library, loaded on first use and released when the plug-in unloads. */
        class ClientLibrary
        {
        public:
            ClientLibrary()
            {
               #if JUCE_WINDOWS
                // A failed load leaves the handle null, and both find and the destructor check for
                // that.
                handle = LoadLibraryA ("dnssd.dll");
               #else
                // Kept mapped after the last release: it brings in libdbus and the Avahi client,
                // whose process-wide allocations unloading would only orphan.
                handle = dlopen ("libdns_sd.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
               #endif
            }

            ~ClientLibrary()
            {
                // A library that never loaded has nothing to release.
                if (handle == nullptr)
                    return;

               #if JUCE_WINDOWS
                FreeLibrary (static_cast<HMODULE> (handle));
               #else
                dlclose (handle);
               #endif
            }

            void* find (const char* entryPoint) const
            {
                // With no library, every entry point reads as missing, so each wrapper takes its
                // fallback path.
                if (handle == nullptr)
                    return nullptr;

               #if JUCE_WINDOWS
                // GetProcAddress returns a function-pointer type, which is cast to void* so that
                // both platforms return the same type.
                return reinterpret_cast<void*> (GetProcAddress (static_cast<HMODULE> (handle), entryPoint));
               #else
                return dlsym (handle, entryPoint);
               #endif
            }

            // A copy would release the same handle a second time in its own destructor.
            ClientLibrary (const ClientLibrary&) = delete;
            ClientLibrary& operator= (const ClientLibrary&) = delete;

        private:
            void* handle = nullptr;
        };

        template <typename Function>
        Function* lookUp (const char* entryPoint)
        {
            // This static sits inside a template, so there is one per Function type, and each
            // distinct signature holds its own handle. The loader counts repeated loads of the
            // same library.
            static const ClientLibrary library;
            return reinterpret_cast<Function*> (library.find (entryPoint));
        }
    }

    DNSServiceErrorType DNSServiceRegister (DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                            const char* name, const char* regtype, const char* domain,
                                            const char* host, uint16_t port, uint16_t txtLen, const void* txtRecord,
                                            DNSServiceRegisterReply callBack, void* context)
    {
        // The lookup runs on the first call only. A missing entry point stays null for the rest of
        // the process, and every later call reports serviceNotRunning without looking again.
        static auto* const entry = lookUp<decltype (::DNSServiceRegister)> ("DNSServiceRegister");

        if (entry == nullptr)
            return serviceNotRunning;

        return entry (sdRef, flags, interfaceIndex, name, regtype, domain, host, port, txtLen, txtRecord, callBack, context);
    }

    int DNSServiceRefSockFD (DNSServiceRef sdRef)
    {
        static auto* const entry = lookUp<decltype (::DNSServiceRefSockFD)> ("DNSServiceRefSockFD");
        // -1 is never a valid descriptor, so a caller waiting on this socket sees a failure rather
        // than polling something unrelated.
        return entry != nullptr ? entry (sdRef) : -1;
    }

    DNSServiceErrorType DNSServiceProcessResult (DNSServiceRef sdRef)
    {
        static auto* const entry = lookUp<decltype (::DNSServiceProcessResult)> ("DNSServiceProcessResult");
        return entry != nullptr ? entry (sdRef) : serviceNotRunning;
    }

    void DNSServiceRefDeallocate (DNSServiceRef sdRef)
    {
        static auto* const entry = lookUp<decltype (::DNSServiceRefDeallocate)> ("DNSServiceRefDeallocate");

        // Without the entry point, the reference is left as it is.
        if (entry != nullptr)
            entry (sdRef);
    }

    void TXTRecordCreate (TXTRecordRef* txtRecord, uint16_t bufferLen, void* buffer)
    {
        static auto* const entry = lookUp<decltype (::TXTRecordCreate)> ("TXTRecordCreate");

        if (entry != nullptr)
            entry (txtRecord, bufferLen, buffer);
    }

    void TXTRecordDeallocate (TXTRecordRef* txtRecord)
    {
        static auto* const entry = lookUp<decltype (::TXTRecordDeallocate)> ("TXTRecordDeallocate");

        if (entry != nullptr)
            entry (txtRecord);
    }

    uint16_t TXTRecordGetLength (const TXTRecordRef* txtRecord)
    {
        static auto* const entry = lookUp<decltype (::TXTRecordGetLength)> ("TXTRecordGetLength");
        // Together with the null pointer from TXTRecordGetBytesPtr, a length of 0 makes a missing
        // library look like an empty TXT record.
        return entry != nullptr ? entry (txtRecord) : 0;
    }

    const void* TXTRecordGetBytesPtr (const TXTRecordRef* txtRecord)
    {
        static auto* const entry = lookUp<decltype (::TXTRecordGetBytesPtr)> ("TXTRecordGetBytesPtr");
        return entry != nullptr ? entry (txtRecord) : nullptr;
    }
}
