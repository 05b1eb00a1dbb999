#include "cloud/WebFetch.h"

#include <atomic>
#include <thread>

namespace
{
    /** Cancels a web stream when its deadline passes or when the pool job running the exchange
        is told to exit. The framework's stream can be cancelled from another thread only, hence
        the small thread of its own. */
    class ExchangeWatchdog : private juce::Thread::Listener
    {
    public:
        ExchangeWatchdog (juce::WebInputStream& streamToWatch, int timeoutMilliseconds)
            : stream (streamToWatch), job (juce::ThreadPoolJob::getCurrentThreadPoolJob())
        {
            if (job != nullptr)
                job->addListener (this);

            watcher = std::thread ([this, timeoutMilliseconds]
            {
                wake.wait (timeoutMilliseconds);

                if (! finished.load())
                {
                    fired = true;
                    stream.cancel();
                }
            });

            if (job != nullptr && job->shouldExit())
                wake.signal();
        }

        ~ExchangeWatchdog() override
        {
            if (job != nullptr)
                job->removeListener (this);

            finished = true;
            wake.signal();
            watcher.join();
        }

        bool hasFired() const noexcept { return fired.load(); }

    private:
        void exitSignalSent() override { wake.signal(); }

        juce::WebInputStream& stream;
        juce::ThreadPoolJob* const job;
        juce::WaitableEvent wake;
        std::atomic<bool> finished { false }, fired { false };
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

    const ExchangeWatchdog watchdog (stream, options.timeoutMilliseconds);

    if (! stream.connect (nullptr) || stream.isError())
        return result;

    if (stream.getTotalLength() > (juce::int64) options.maxBytes)
    {
        result.outcome = WebFetchResult::Outcome::tooLarge;
        return result;
    }

    juce::MemoryOutputStream body;
    char buffer[16384];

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
    }

    if (stream.isError() || watchdog.hasFired())
        return result;

    result.outcome = WebFetchResult::Outcome::complete;
    result.status = stream.getStatusCode();
    result.headers.addArray (stream.getResponseHeaders());
    result.body.replaceAll (body.getData(), body.getDataSize());
    return result;
}
