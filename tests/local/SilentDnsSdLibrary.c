/* A dns_sd client library whose registrations succeed and whose daemon then stays silent: the
   reply socket is a pipe nothing is written to, as while a registration is held and nothing
   happens on the network. */
#include <dns_sd.h>
#include <stdlib.h>
#include <unistd.h>

/* A reference holds only a pipe. Nothing writes to pipe[1], so pipe[0] never has data to read
   while the registration is held. */
struct _DNSServiceRef_t
{
    int pipe[2];
};

/* Every argument is ignored, and the reply callback is never stored, so the caller never gets a
   registration reply. */
DNSServiceErrorType DNSSD_API DNSServiceRegister (DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                  const char* name, const char* regtype, const char* domain,
                                                  const char* host, uint16_t port, uint16_t txtLen,
                                                  const void* txtRecord, DNSServiceRegisterReply callBack, void* context)
{
    (void) flags; (void) interfaceIndex; (void) name; (void) regtype; (void) domain; (void) host;
    (void) port; (void) txtLen; (void) txtRecord; (void) callBack; (void) context;
    DNSServiceRef ref = calloc (1, sizeof (*ref));

    /* On failure the partly made reference is freed (free of NULL does nothing), and sdRef is left
       unset. */
    if (ref == NULL || pipe (ref->pipe) != 0)
    {
        free (ref);
        return kDNSServiceErr_NoMemory;
    }

    *sdRef = ref;
    return kDNSServiceErr_NoError;
}

int DNSSD_API DNSServiceRefSockFD (DNSServiceRef sdRef)
{
    /* The read end of the pipe is what the caller waits on; it stays silent until the reference is
       deallocated. */
    return sdRef->pipe[0];
}

DNSServiceErrorType DNSSD_API DNSServiceProcessResult (DNSServiceRef sdRef)
{
    (void) sdRef;
    /* Reports success without reading anything or calling back. */
    return kDNSServiceErr_NoError;
}

void DNSSD_API DNSServiceRefDeallocate (DNSServiceRef sdRef)
{
    /* Both ends are closed before the reference itself is freed. */
    close (sdRef->pipe[0]);
    close (sdRef->pipe[1]);
    free (sdRef);
}

void DNSSD_API TXTRecordCreate (TXTRecordRef* txtRecord, uint16_t bufferLen, void* buffer)
{
    (void) txtRecord; (void) bufferLen; (void) buffer;
}

void DNSSD_API TXTRecordDeallocate (TXTRecordRef* txtRecord)
{
    (void) txtRecord;
}

uint16_t DNSSD_API TXTRecordGetLength (const TXTRecordRef* txtRecord)
{
    (void) txtRecord;
    /* The TXT record functions keep nothing, so every record has no bytes. */
    return 0;
}

const void* DNSSD_API TXTRecordGetBytesPtr (const TXTRecordRef* txtRecord)
{
    (void) txtRecord;
    return NULL;
}
