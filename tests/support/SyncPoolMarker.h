#pragma once

#include "core/KelvoryAudioProcessor.h"
#include "core/QueuedJobs.h"

/** Waits, without running the message loop, until every job queued so far on the processor's sync
    pool (of one thread) has run. False when the time ran out. */
struct SyncPoolMarker
{
    static bool waitForQueuedJobs (KelvoryAudioProcessor& processor, int timeoutMilliseconds)
    {
        return ::waitForQueuedJobs (processor.syncPool, timeoutMilliseconds);
    }
};
