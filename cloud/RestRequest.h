#pragma once

#include <juce_core/juce_core.h>

/** Outcome of one REST call. */
struct RestResponse
{
    juce::Result result = juce::Result::ok();
    juce::StringPairArray headers { true };
    juce::var body;
    juce::String bodyAsString;
    int status = 0;
};

/** One REST call to the cloud service: verb, address, headers and JSON body fields.
    Callers copy the processor's shared record (which carries the headers), give the copy a verb,
    an address and fields, then run it synchronously with execute(). */
struct RestRequest
{
    RestResponse response;
    juce::StringPairArray headers { true };
    juce::String verb;
    juce::String endpoint;
    juce::DynamicObject fields;

    RestRequest() = default;
    RestRequest (const RestRequest& other);
    RestRequest& operator= (const RestRequest& other);

    RestRequest get (const juce::String& address) const;
    RestRequest post (const juce::String& address) const;
    RestRequest put (const juce::String& address) const;
    RestRequest field (const juce::String& name, const juce::var& value);

    RestResponse execute();
};

/** The header block sent with a request: one "Name: value" line per header. */
juce::String headersToString (const juce::StringPairArray& headers);
