/*
 * Runs one blocking HTTP exchange through libcurl on a handle made for that call alone.
 * fetchWebResource makes an Exchange, and run sets curl up, sets its options and performs the
 * transfer. While the transfer runs, three static callbacks get the Exchange through their user
 * pointer. write gathers the body under the size cap, header keeps the headers of the latest
 * answer, and progress ends the transfer after a silence or when the pool job exits. A result
 * counts as complete only when curl succeeds and reports a nonzero HTTP status.
 */
#include "cloud/WebFetch.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace
{
    using Clock = std::chrono::steady_clock;

    /** One exchange on a curl handle of its own. The framework's curl stream gives no hold on how
        redirects are followed (it would follow one from https to plain http) and loses the first
        header of every answer, so the exchange talks to curl directly, as the framework does. */
    class Exchange
    {
    public:
        // The job is the pool job of the calling thread, null when the call is made outside any
        // pool, and progress asks it whether to stop.
        Exchange (const WebFetchOptions& o) : options (o), job (juce::ThreadPoolJob::getCurrentThreadPoolJob()) {}

        // Frees only what run managed to create; both stay null when curl could not be set up.
        ~Exchange()
        {
            if (headerList != nullptr)
                curl_slist_free_all (headerList);

            if (curl != nullptr)
                curl_easy_cleanup (curl);
        }

        WebFetchResult run (const juce::URL& url)
        {
            // The result starts as noAnswer with status 0, so every early return reports no
            // answer.
            WebFetchResult result;

            // The first use of curl sets it up for the whole process, once.
            static const auto setUp = curl_global_init (CURL_GLOBAL_DEFAULT);
            // setUp is a static, so a failed global init is never retried and every later exchange
            // ends with noAnswer.
            curl = setUp == CURLE_OK ? curl_easy_init() : nullptr;

            if (curl == nullptr || ! setOptions (url))
                return result;

            const auto code = curl_easy_perform (curl);

            // This is checked before the curl code: a write callback that returns 0 makes
            // curl_easy_perform fail, and the size cap would otherwise read as noAnswer.
            if (tooLarge)
            {
                result.outcome = WebFetchResult::Outcome::tooLarge;
                return result;
            }

            long status = 0;

            // A status of 0 means no HTTP answer arrived.
            if (code != CURLE_OK || curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0)
                return result;

            result.outcome = WebFetchResult::Outcome::complete;
            result.status = (int) status;
            // Only the final answer's headers are here, because header clears the list at each
            // status line.
            result.headers.addArray (answerHeaders);
            result.body.replaceAll (body.getData(), body.getDataSize());
            return result;
        }

    private:
        bool setOptions (const juce::URL& url)
        {
            const auto address = url.toString (true);
            const auto& postData = url.getPostDataAsMemoryBlock();
            // For example, an empty verb with POST data gives "POST", and without POST data it
            // gives "GET".
            const auto verb = options.verb.isNotEmpty() ? options.verb : juce::String (postData.isEmpty() ? "GET" : "POST");

            // Redirects stay on https once there: a plain http answer could be anyone's.
            const auto* redirectProtocols = address.startsWithIgnoreCase ("https:") ? "https" : "http,https";

            // Each non-empty line of extraHeaders becomes one request header.
            for (const auto& line : juce::StringArray::fromLines (options.extraHeaders))
                if (line.isNotEmpty())
                    headerList = curl_slist_append (headerList, line.toRawUTF8());

            // The same value serves as the connect time-out and, through progress, as the silence
            // limit; no total time limit is set.
            const auto timeout = (long) options.timeoutMilliseconds;

            // The chain stops at the first option curl rejects. NOSIGNAL keeps curl's time-outs
            // off signals on pool threads, and NOPROGRESS 0 turns the progress callback on. With
            // maxRedirects 0 a 3xx answer comes back as complete.
            auto ok = curl_easy_setopt (curl, CURLOPT_URL, address.toRawUTF8()) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_MAXREDIRS, (long) options.maxRedirects) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_USERAGENT, (juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version).toRawUTF8()) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, timeout) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headerList) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, &Exchange::write) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_WRITEDATA, this) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_HEADERFUNCTION, &Exchange::header) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_HEADERDATA, this) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_XFERINFOFUNCTION, &Exchange::progress) == CURLE_OK
                   && curl_easy_setopt (curl, CURLOPT_XFERINFODATA, this) == CURLE_OK;

            // The size is set before COPYPOSTFIELDS, so binary data holding zero bytes is sent
            // whole; curl keeps its own copy of the data.
            if (ok && ! postData.isEmpty())
                ok = curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) postData.getSize()) == CURLE_OK
                  && curl_easy_setopt (curl, CURLOPT_COPYPOSTFIELDS, postData.getData()) == CURLE_OK;

            // A custom method is set only when the verb differs from the one curl picks on its
            // own. For example, "PUT" with a body sends that body under PUT.
            if (ok && verb != (postData.isEmpty() ? "GET" : "POST"))
                ok = curl_easy_setopt (curl, CURLOPT_CUSTOMREQUEST, verb.toRawUTF8()) == CURLE_OK;

            return ok;
        }

        // Returning a count other than bytes makes curl abort. For example, with a 16 MiB cap, a
        // body 10 bytes short of it and a 100-byte chunk, the chunk is refused and the answer
        // counts as tooLarge.
        static size_t write (char* data, size_t size, size_t count, void* self)
        {
            auto& exchange = *static_cast<Exchange*> (self);
            const auto bytes = size * count;

            if (exchange.body.getDataSize() + bytes > exchange.options.maxBytes)
            {
                exchange.tooLarge = true;
                return 0;
            }

            exchange.body.write (data, bytes);
            exchange.lastProgress = Clock::now();
            return bytes;
        }

        /** Keeps the headers of the last answer (each redirect starts a new one). */
        static size_t header (char* data, size_t size, size_t count, void* self)
        {
            auto& exchange = *static_cast<Exchange*> (self);
            const auto bytes = size * count;
            // trimEnd drops the CRLF that ends each header line.
            const auto line = juce::String::fromUTF8 (data, (int) bytes).trimEnd();

            // Each status line starts a new answer: the answer after a redirect, or the final
            // answer after an interim one.
            if (line.startsWithIgnoreCase ("HTTP/"))
                exchange.answerHeaders.clear();
            else if (const auto colon = line.indexOfChar (':'); colon > 0)
                exchange.answerHeaders.set (line.substring (0, colon).trim(), line.substring (colon + 1).trim());

            exchange.lastProgress = Clock::now();
            return bytes;
        }

        /** Ends the exchange after a silence as long as the time-out, or when the pool job running
            it is told to exit. A transfer that keeps delivering data goes on: the size cap bounds it. */
        static int progress (void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
        {
            // The silence counts from the last data or header, or from construction, so a slow
            // connect counts as well.
            const auto& exchange = *static_cast<Exchange*> (self);
            const auto silence = Clock::now() - exchange.lastProgress;

            // The exit request is checked first, so stopping does not wait for the silence limit.
            if (exchange.job != nullptr && exchange.job->shouldExit())
                return 1;

            // A time-out of 0 or less turns the silence check off.
            return exchange.options.timeoutMilliseconds > 0
                && silence > std::chrono::milliseconds (exchange.options.timeoutMilliseconds) ? 1 : 0;
        }

        // Held by reference: the options must outlive the Exchange, which the temporary in
        // fetchWebResource does.
        const WebFetchOptions& options;
        juce::ThreadPoolJob* const job;
        CURL* curl = nullptr;
        curl_slist* headerList = nullptr;
        juce::MemoryOutputStream body;
        // The true flag makes header names compare without regard to case.
        juce::StringPairArray answerHeaders { true };
        Clock::time_point lastProgress = Clock::now();
        bool tooLarge = false;
    };
}

WebFetchResult fetchWebResource (const juce::URL& url, const WebFetchOptions& options)
{
    // A fresh Exchange per call, so no handle or state is shared between calls or threads.
    return Exchange (options).run (url);
}
