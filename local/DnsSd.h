#pragma once

#include <dns_sd.h>

/** The dns_sd client calls the registration needs, bound at run time: the client library is
    loaded once, and each entry point is looked up on its first use. When the library or an entry
    point is missing, the registration and result calls report -65563
    (service not running), the socket is -1, a TXT record has no length and no bytes, and the other calls do
    nothing, so that a machine without DNS-SD still loads and runs the plug-in. */
namespace pondo::dnssd
{
    DNSServiceErrorType DNSServiceRegister (DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                            const char* name, const char* regtype, const char* domain,
                                            const char* host, uint16_t port, uint16_t txtLen, const void* txtRecord,
                                            DNSServiceRegisterReply callBack, void* context);
    int DNSServiceRefSockFD (DNSServiceRef sdRef);
    DNSServiceErrorType DNSServiceProcessResult (DNSServiceRef sdRef);
    void DNSServiceRefDeallocate (DNSServiceRef sdRef);
    void TXTRecordCreate (TXTRecordRef* txtRecord, uint16_t bufferLen, void* buffer);
    void TXTRecordDeallocate (TXTRecordRef* txtRecord);
    uint16_t TXTRecordGetLength (const TXTRecordRef* txtRecord);
    const void* TXTRecordGetBytesPtr (const TXTRecordRef* txtRecord);
}
