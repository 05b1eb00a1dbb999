#pragma once

#include "core/KelvoryAudioProcessor.h"
#include "core/QueuedJobs.h"

/** What only the tests need of the processor's inside; the plug-in itself has none of it. */
struct ProcessorTestAccess
{
    /** Waits until every start, stop and renewed announcement of local mode queued so far has run
        or been dropped; false when the time ran out. They run on a thread of their own, so without
        this a test cannot tell a dropped start from one that has not run yet. */
    static bool waitForQueuedLocalModeChanges (KelvoryAudioProcessor& processor, int timeoutMilliseconds)
    {
        return waitForQueuedJobs (processor.localModePool, timeoutMilliseconds);
    }
};
