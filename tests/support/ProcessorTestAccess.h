#pragma once

#include "core/KelvoryAudioProcessor.h"

#include <memory>

/** What only the tests need of the processor's inside; the plug-in itself has none of it. */
struct ProcessorTestAccess
{
    /** Waits until every start, stop and renewed announcement of local mode queued so far has run
        or been dropped; false when the time ran out. They run on a thread of their own, so without
        this a test cannot tell a dropped start from one that has not run yet. */
    static bool waitForQueuedLocalModeChanges (KelvoryAudioProcessor& processor, int timeoutMilliseconds)
    {
        // The pool's one thread runs its jobs in the order queued: once this one runs, those before it are over.
        auto reached = std::make_shared<juce::WaitableEvent>();
        processor.localModePool.addJob ([reached] { reached->signal(); });
        return reached->wait (timeoutMilliseconds);
    }

    /** Waits until the full-size reload queued so far has run or been dropped; false when the
        time ran out. */
    static bool waitForFullSizeReload (KelvoryAudioProcessor& processor, int timeoutMilliseconds)
    {
        auto reached = std::make_shared<juce::WaitableEvent>();
        processor.reloadPool.addJob ([reached] { reached->signal(); });
        return reached->wait (timeoutMilliseconds);
    }
};
