#include "cloud/WebFetch.h"
#include "cloud/WebOrigin.h"

#include <atomic>
#include <optional>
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

    /** The answers that send a request elsewhere, followed as browsers and the HTTP library do. */
    bool isRedirect (int status)
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    /** One request of an exchange: the first one, or one a redirect asked for. */
    struct Request
    {
        juce::URL url;
        juce::String verb, headers;
    };

    /** Runs one request without following redirects. A redirect comes back with its status and
        headers only. */
    WebFetchResult fetchOnce (const Request& request, const WebFetchOptions& options)
    {
        WebFetchResult result;

        juce::WebInputStream stream (request.url, false);
        stream.withExtraHeaders (request.headers)
              .withConnectionTimeout (options.timeoutMilliseconds)
              .withNumRedirectsToFollow (0)
              .withCustomRequestCommand (request.verb);

        ExchangeWatchdog watchdog (stream, options.timeoutMilliseconds);

        if (! stream.connect (nullptr) || stream.isError())
            return result;

        if (isRedirect (stream.getStatusCode()))
        {
            result.outcome = WebFetchResult::Outcome::complete;
            result.status = stream.getStatusCode();
            result.headers.addArray (stream.getResponseHeaders());
            return result;
        }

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

    /** The absolute address a Location names, relative to the address that answered. */
    juce::String resolveLocation (const juce::String& base, juce::String location)
    {
        location = location.trim().upToFirstOccurrenceOf ("#", false, false);

        // A colon before any "/", "?" or "#" ends a scheme: the address is absolute.
        const auto colon = location.indexOfChar (':');
        const auto firstDelimiter = location.indexOfAnyOf ("/?#");

        if (colon > 0 && (firstDelimiter < 0 || colon < firstDelimiter))
            return location;

        const auto authorityStart = base.indexOf ("://") + 3;

        if (location.startsWith ("//"))
            return base.substring (0, authorityStart - 2) + location;

        const auto pathStart = base.indexOfAnyOf ("/?#", authorityStart);
        const auto origin = pathStart < 0 ? base : base.substring (0, pathStart);

        if (location.startsWithChar ('/'))
            return origin + location;

        const auto withoutQuery = base.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);

        if (location.startsWithChar ('?'))
            return withoutQuery + location;

        const auto lastSlash = withoutQuery.lastIndexOfChar ('/');
        return (lastSlash >= authorityStart ? withoutQuery.substring (0, lastSlash + 1) : origin + "/") + location;
    }

    juce::String withoutAuthorization (const juce::String& headers)
    {
        juce::StringArray lines;
        lines.addLines (headers);
        lines.removeEmptyStrings();

        for (int i = lines.size(); --i >= 0;)
            if (lines[i].trimStart().startsWithIgnoreCase ("authorization:"))
                lines.remove (i);

        return lines.joinIntoString ("\n") + (lines.isEmpty() ? "" : "\n");
    }

    /** The request a redirect asks for; nothing when it must not be followed: to anything but a
        plain http or https address, or from https to plain http, which would send the request
        and whatever answers it unprotected. The token only goes to the first request's origin,
        as the HTTP library does when it follows redirects itself. */
    std::optional<Request> redirectedRequest (const Request& request, const WebOrigin& firstOrigin,
                                              int status, const juce::String& location)
    {
        const auto from = request.url.toString (true);
        const auto target = resolveLocation (from, location);
        const auto fromOrigin = webOriginOf (from);
        const auto targetOrigin = webOriginOf (target);

        if (location.trim().isEmpty() || ! fromOrigin || ! targetOrigin
            || (fromOrigin->scheme == "https" && targetOrigin->scheme != "https"))
            return std::nullopt;

        Request next { juce::URL::createWithoutParsing (target), request.verb, request.headers };

        // 303 asks for a GET; 301 and 302 turn a POST into a GET; otherwise the request is repeated.
        if ((status == 303 && request.verb != "HEAD") || ((status == 301 || status == 302) && request.verb == "POST"))
            next.verb = "GET";
        else
            next.url = next.url.withPOSTData (request.url.getPostDataAsMemoryBlock());

        if (! (*targetOrigin == firstOrigin))
            next.headers = withoutAuthorization (request.headers);

        return next;
    }
}

WebFetchResult fetchWebResource (const juce::URL& url, const WebFetchOptions& options)
{
    const auto hasBody = ! url.getPostDataAsMemoryBlock().isEmpty();
    Request request { url, options.verb.isNotEmpty() ? options.verb : juce::String (hasBody ? "POST" : "GET"),
                      options.extraHeaders };
    const auto firstOrigin = webOriginOf (url.toString (true));

    for (int redirects = 0;; ++redirects)
    {
        auto result = fetchOnce (request, options);

        if (result.outcome != WebFetchResult::Outcome::complete || ! isRedirect (result.status))
            return result;

        // A redirect that is not followed, one too many included, is a failed exchange: its
        // answer is never taken for the service's.
        if (redirects >= options.maxRedirects || ! firstOrigin)
            return {};

        auto next = redirectedRequest (request, *firstOrigin, result.status, result.headers["Location"]);

        if (! next)
            return {};

        request = std::move (*next);
    }
}
