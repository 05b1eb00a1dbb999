#include "cloud/WebFetch.h"

#include <atomic>
#include <thread>

namespace
{
    constexpr size_t readStepBytes = 16384;

    /** Cancels a web stream when no read step completes within the time-out, or when the pool
        job running the exchange is told to exit. A transfer that keeps delivering data is not
        cut off: the size cap bounds it. (The framework's read waits for a whole step, so a
        transfer slower than one step per time-out counts as stalled.)
        The framework's stream can be cancelled from another thread only, hence the small thread
        of its own. */
    class ExchangeWatchdog : private juce::Thread::Listener
    {
    public:
        ExchangeWatchdog (juce::WebInputStream& streamToWatch, int timeoutMilliseconds)
            : stream (streamToWatch), job (juce::ThreadPoolJob::getCurrentThreadPoolJob())
        {
            if (job != nullptr)
                job->addListener (this);

            watcher = std::thread ([this, timeoutMilliseconds] { watch (timeoutMilliseconds); });

            if (job != nullptr && job->shouldExit())
                exitSignalSent();
        }

        ~ExchangeWatchdog() override
        {
            if (job != nullptr)
                job->removeListener (this);

            finished = true;
            wake.signal();
            watcher.join();
        }

        /** Data arrived: the silence starts again. */
        void noteProgress() noexcept { ++progress; }

        bool hasFired() const noexcept { return fired.load(); }

    private:
        void watch (int timeoutMilliseconds)
        {
            for (;;)
            {
                const auto progressBefore = progress.load();
                wake.wait (timeoutMilliseconds);

                if (finished.load())
                    return;

                if (! exitRequested.load() && progress.load() != progressBefore)
                    continue;

                fired = true;
                stream.cancel();
                return;
            }
        }

        void exitSignalSent() override
        {
            exitRequested = true;
            wake.signal();
        }

        juce::WebInputStream& stream;
        juce::ThreadPoolJob* const job;
        juce::WaitableEvent wake;
        std::atomic<bool> finished { false }, fired { false }, exitRequested { false };
        std::atomic<unsigned> progress { 0 };
        std::thread watcher;
    };
}

WebFetchResult fetchWebResource (const juce::URL& url, const WebFetchOptions& options)
{
    WebFetchResult result;

    juce::WebInputStream stream (url, false);
    stream.withExtraHeaders (options.extraHeaders)
          .withConnectionTimeout (options.timeoutMilliseconds)
          .withNumRedirectsToFollow (options.maxRedirects);

    if (options.verb.isNotEmpty())
        stream.withCustomRequestCommand (options.verb);

    ExchangeWatchdog watchdog (stream, options.timeoutMilliseconds);

    if (! stream.connect (nullptr) || stream.isError())
        return result;

    if (stream.getTotalLength() > (juce::int64) options.maxBytes)
    {
        result.outcome = WebFetchResult::Outcome::tooLarge;
        return result;
    }

    juce::MemoryOutputStream body;
    char buffer[readStepBytes];

    while (! stream.isExhausted())
    {
        const auto count = stream.read (buffer, (int) sizeof (buffer));

        if (count <= 0)
            break;

        if (body.getDataSize() + (size_t) count > options.maxBytes)
        {
            result.outcome = WebFetchResult::Outcome::tooLarge;
            return result;
        }

        body.write (buffer, (size_t) count);
        watchdog.noteProgress();
    }

    if (stream.isError() || watchdog.hasFired())
        return result;

    result.outcome = WebFetchResult::Outcome::complete;
    result.status = stream.getStatusCode();
    result.headers.addArray (stream.getResponseHeaders());
    result.body.replaceAll (body.getData(), body.getDataSize());
    return result;
}
