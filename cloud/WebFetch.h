#pragma once

#include <juce_core/juce_core.h>

/** The time-out of every exchange with the cloud service and of every cloud picture download:
    a connection or a transfer that stays silent this long ends; one that keeps delivering data
    goes on, bounded by the size cap.
    Two unanswered requests (connection check, user check) fit in one 30 s tick of the sync
    timer, so a service that stops answering does not make the sync pool's queue grow. */
constexpr int serviceTimeoutMilliseconds = 15000;

/** Largest answer read from the network; a larger one counts as no answer. */
constexpr size_t maximumAnswerBytes = 16 * 1024 * 1024;

struct WebFetchOptions
{
    juce::String extraHeaders;          ///< "Name: value" lines
    juce::String verb;                  ///< empty: GET, or POST when the address carries POST data
    int maxRedirects = 5;               ///< past these, the exchange fails
    size_t maxBytes = maximumAnswerBytes;
    int timeoutMilliseconds = serviceTimeoutMilliseconds;
};

struct WebFetchResult
{
    enum class Outcome
    {
        noAnswer,   ///< nothing answered, or the exchange broke, timed out or was cancelled
        complete,
        tooLarge
    };

    Outcome outcome = Outcome::noAnswer;
    int status = 0;                     ///< the HTTP status of a complete answer, 0 otherwise
    juce::StringPairArray headers { true };
    juce::MemoryBlock body;
};

/** Runs one HTTP exchange on the calling thread and reads the whole answer.
    It ends after a silence as long as the time-out, and within a second when it runs inside a thread-pool job that is told to
    exit (the owner emptying its pool), so a dead service can neither block a pool for good nor
    make a pool's destructor kill its thread.
    Only http and https are spoken. Redirects are followed as curl follows them (the
    "Authorization" header only to the first request's host and port), except that an exchange
    that began on https never goes on over plain http: such a redirect, like one too many, ends
    the exchange as failed (noAnswer). */
WebFetchResult fetchWebResource (const juce::URL& url, const WebFetchOptions& options);
