/*
 * Ends every thread of a pool by queuing one retirement job per thread and waiting for each one in
 * turn. Each job tells its own thread to exit and records which thread that was; the caller waits
 * for the job, then for that thread to end.
 */
#include "core/PoolThreads.h"

#include <atomic>
#include <memory>
#include <vector>

namespace
{
    /** Tells the thread that runs it to end once the job is over: that thread takes no other job. */
    class ThreadRetirement : public juce::ThreadPoolJob
    {
    public:
        ThreadRetirement() : juce::ThreadPoolJob ("Thread retirement") {}

        JobStatus runJob() override
        {
            auto* current = juce::Thread::getCurrentThread();
            current->signalThreadShouldExit();
            // Stored atomically, because the caller reads it from another thread once the job has
            // finished.
            thread = current;
            return jobHasFinished;
        }

        std::atomic<juce::Thread*> thread { nullptr };
    };
}

void endPoolThreads (juce::ThreadPool& pool)
{
    std::vector<std::unique_ptr<ThreadRetirement>> retirements;

    for (int i = 0; i < pool.getNumThreads(); ++i)
    {
        retirements.push_back (std::make_unique<ThreadRetirement>());
        pool.addJob (retirements.back().get(), false);
    }

    for (const auto& retirement : retirements)
    {
        pool.waitForJobToFinish (retirement.get(), -1);
        retirement->thread.load()->waitForThreadToExit (-1);
    }
}
