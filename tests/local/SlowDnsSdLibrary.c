/* A dns_sd client library whose daemon is slow to let a registration go: releasing a reference
   takes 1.5 s, as it can when the daemon or the bus is busy. A registration answers once, as soon
   as its reply is processed. Counters tell the tests what happened; the daemon can be made to go
   away. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

typedef struct SlowServiceRef
{
    int sockets[2];
    void (*callBack) (struct SlowServiceRef*, uint32_t, int32_t, const char*, const char*, const char*, void*);
    void* context;
} SlowServiceRef;

typedef union { char size[16]; long long forAlignment; } TXTRecordRef;

static volatile int releasedReferences = 0;
static volatile int processedResults = 0;
static SlowServiceRef* lastRegistration = NULL;

/* The names registered, in order: a name is stored before the count that covers it. */
enum { keptNames = 16, nameBytes = 128 };
static char registeredNames[keptNames][nameBytes];
static int registrations = 0;

int slowDnsSdReleasedReferences (void) { return releasedReferences; }
int slowDnsSdProcessedResults (void) { return processedResults; }
int slowDnsSdRegistrations (void) { return __atomic_load_n (&registrations, __ATOMIC_ACQUIRE); }
const char* slowDnsSdRegisteredName (int index) { return registeredNames[index % keptNames]; }

/* The daemon goes away: its end of the latest registration's socket closes. */
void slowDnsSdDaemonHangsUp (void)
{
    if (lastRegistration != NULL)
        shutdown (lastRegistration->sockets[1], SHUT_RDWR);
}

int32_t DNSServiceRegister (SlowServiceRef** sdRef, uint32_t flags, uint32_t interfaceIndex, const char* name,
                            const char* regtype, const char* domain, const char* host, uint16_t port,
                            uint16_t txtLen, const void* txtRecord, void* callBack, void* context)
{
    (void) flags; (void) interfaceIndex; (void) regtype; (void) domain; (void) host;
    (void) port; (void) txtLen; (void) txtRecord;

    SlowServiceRef* ref = calloc (1, sizeof (SlowServiceRef));

    if (ref == NULL || socketpair (AF_UNIX, SOCK_STREAM, 0, ref->sockets) != 0)
    {
        free (ref);
        return -65539;
    }

    ref->callBack = callBack;
    ref->context = context;
    (void) write (ref->sockets[1], "r", 1);
    *sdRef = ref;
    lastRegistration = ref;

    const int index = registrations;
    strncpy (registeredNames[index % keptNames], name != NULL ? name : "", nameBytes - 1);
    registeredNames[index % keptNames][nameBytes - 1] = 0;
    __atomic_store_n (&registrations, index + 1, __ATOMIC_RELEASE);
    return 0;
}

int DNSServiceRefSockFD (SlowServiceRef* ref) { return ref->sockets[0]; }

int32_t DNSServiceProcessResult (SlowServiceRef* ref)
{
    char reply;

    if (read (ref->sockets[0], &reply, 1) != 1)
        return -65537;

    ++processedResults;
    ref->callBack (ref, 0, 0, "Slow Studio", "_kelvory._udp.", "local.", ref->context);
    return 0;
}

void DNSServiceRefDeallocate (SlowServiceRef* ref)
{
    const struct timespec busyDaemon = { 1, 500000000 };
    nanosleep (&busyDaemon, NULL);
    close (ref->sockets[0]);
    close (ref->sockets[1]);
    if (lastRegistration == ref)
        lastRegistration = NULL;

    free (ref);
    ++releasedReferences;
}

void TXTRecordCreate (TXTRecordRef* record, uint16_t bufferLength, void* buffer)
{
    (void) bufferLength; (void) buffer;
    memset (record, 0, sizeof (*record));
}

void TXTRecordDeallocate (TXTRecordRef* record) { (void) record; }
uint16_t TXTRecordGetLength (const TXTRecordRef* record) { (void) record; return 0; }
const void* TXTRecordGetBytesPtr (const TXTRecordRef* record) { (void) record; return ""; }
