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

    /** The port the LAN server listens on; 0 while none does. */
    static uint16_t localPort (const KelvoryAudioProcessor& processor) noexcept { return processor.localPort.load(); }

    static bool hasSetting (const KelvoryAudioProcessor& processor, const juce::String& key)
    {
        return processor.getAllSettings().containsKey (key);
    }

    static void removeStateProperty (KelvoryAudioProcessor& processor, const juce::Identifier& name)
    {
        const juce::ScopedLock sl (processor.getStateLock());
        processor.getState().removeProperty (name, nullptr);
    }

    /** Reads the full-size pictures of the displayed ones from their saved files, on the calling
        thread. */
    static void loadLocalPicturesHD (KelvoryAudioProcessor& processor)
    {
        processor.loadLocalPicturesHD (processor.copyDisplayedPictures(), {});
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
