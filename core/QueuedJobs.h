#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Waits until every job queued so far on a pool of one thread has run: the thread runs its jobs
    in the order queued, so once a marker job queued now runs, those before it are over. False
    when the time ran out. */
inline bool waitForQueuedJobs (juce::ThreadPool& oneThreadPool, int timeoutMilliseconds)
{
    auto reached = std::make_shared<juce::WaitableEvent>();
    oneThreadPool.addJob ([reached] { reached->signal(); });
    return reached->wait (timeoutMilliseconds);
}
