#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

/*  What travels over the bridge's WebSocket. From the page: the text that
    window.__JUCE__.postMessage receives, JSON of {eventId, payload}; a native call is the event
    "__juce__invoke" with {name, params, resultId}. To the page: one text frame per event, the
    event id, a line feed, then the JSON text that window.__JUCE__.backend.emitByBackend parses;
    a call completes with the event "__juce__complete" carrying {promiseId, result}. */
namespace webview::protocol
{
    inline constexpr const char* invokeEventId = "__juce__invoke";
    inline constexpr const char* completeEventId = "__juce__complete";

    struct Invocation
    {
        juce::String name;
        juce::Array<juce::var> params;
        juce::var resultId;
    };

    /** The native call a message of the page asks for; nothing when the message is not the
        protocol's JSON (too deeply nested, not an object, a missing or mistyped member) or is
        another event. */
    std::optional<Invocation> parseInvocation (const std::string& message);

    /** The frame that delivers an event; nothing for an id the frame cannot carry. */
    std::optional<std::string> eventFrame (const juce::String& eventId, const juce::var& object);

    std::string completionFrame (const juce::var& resultId, const juce::var& result);
}
