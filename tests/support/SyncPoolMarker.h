#pragma once

#include "core/KelvoryAudioProcessor.h"

#include <memory>

/** Waits, without running the message loop, until every job queued so far on the processor's sync
    pool has run: the pool has one thread, so a marker job queued now runs after them. False when
    the time ran out. */
struct SyncPoolMarker
{
    static bool waitForQueuedJobs (KelvoryAudioProcessor& processor, int timeoutMilliseconds)
    {
        auto reached = std::make_shared<juce::WaitableEvent>();
        processor.syncPool.addJob ([reached] { reached->signal(); });
        return reached->wait (timeoutMilliseconds);
    }
};
