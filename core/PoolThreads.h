#pragma once

#include <juce_core/juce_core.h>

/** Ends every thread of the pool, waiting as long as that takes, so that the pool's destructor
    finds none running. That destructor kills a thread still running 500 ms after it was told to
    stop, and a killed thread crashes the host; on a busy machine a thread can take longer than
    that to start, or to be scheduled again. Jobs still queued run first; a job added afterwards
    never runs. */
void endPoolThreads (juce::ThreadPool& pool);
