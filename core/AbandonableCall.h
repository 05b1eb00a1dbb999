#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

/** Calls that touch a disk that may stop answering (a network share gone away), where a kernel
    call can block for as long as it is gone: each runs on a thread of its own while the caller
    waits, and a caller told to stop returns at once, leaving the call behind to end by itself.
    A call left behind owns everything it touches (what it captured, by value); the code it runs
    stays loaded until the process ends. */
namespace abandonableCall
{
    /** How many calls left behind may still be running before new calls are refused, so that a
        share that never answers holds a few threads, not one per attempt. */
    constexpr int maximumLeftBehind = 4;

    /** False while too many calls left behind still run. */
    bool mayStart();

    /** Notes that the caller stopped waiting for a running call. */
    void leftBehind();

    /** Notes that a call left behind has ended. */
    void leftBehindEnded();

    /** Runs work on a thread of its own and returns its result, or nothing once shouldStop (when
        given, asked every few milliseconds) says so before the work is done, or when the work
        cannot start (too many calls left behind, no thread to be had). An exception thrown by the
        work is thrown again here. */
    template <typename Result>
    std::optional<Result> callUnlessStopped (std::function<Result()> work, const std::function<bool()>& shouldStop)
    {
        struct Call
        {
            std::mutex lock;
            std::condition_variable ended;
            std::optional<Result> result;
            std::exception_ptr failure;
            bool done = false, abandoned = false;
        };

        if (! mayStart())
            return {};

        auto call = std::make_shared<Call>();

        try
        {
            std::thread ([call, work = std::move (work)]
            {
                std::optional<Result> result;
                std::exception_ptr failure;

                try
                {
                    result.emplace (work());
                }
                catch (...)
                {
                    failure = std::current_exception();
                }

                const std::lock_guard guard (call->lock);

                if (call->abandoned)
                    return leftBehindEnded();

                call->result = std::move (result);
                call->failure = failure;
                call->done = true;
                call->ended.notify_one();
            }).detach();
        }
        catch (const std::system_error&)
        {
            return {};
        }

        std::unique_lock guard (call->lock);

        while (! call->done)
        {
            if (shouldStop == nullptr)
            {
                call->ended.wait (guard);
                continue;
            }

            if (shouldStop())
            {
                call->abandoned = true;
                leftBehind();
                return {};
            }

            call->ended.wait_for (guard, std::chrono::milliseconds (20));
        }

        if (call->failure != nullptr)
            std::rethrow_exception (call->failure);

        return std::move (call->result);
    }
}
