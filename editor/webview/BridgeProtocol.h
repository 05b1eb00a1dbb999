#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>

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

    /** Whether the frame can carry this event id. */
    bool isValidEventId (const juce::String& eventId);

    /** Appends UTF-8 text as the inside of a JSON string, escaped exactly as the framework's JSON
        writer escapes it (characters outside ASCII as \u escapes), so that a frame built from
        pieces is byte for byte the frame of the whole text. A byte that is not valid UTF-8 is
        written as U+FFFD. */
    void appendEscaped (std::string& out, std::string_view text);

    /** Whether appendEscaped writes this text unchanged. */
    bool needsNoEscaping (std::string_view text);

    /** The frame of an event whose payload is one text, the text written once as a JSON string;
        the same bytes as eventFrame of that text. Nothing for an id the frame cannot carry. */
    std::optional<std::string> textEventFrame (const juce::String& eventId, std::string_view text);

    std::string completionFrame (const juce::var& resultId, const juce::var& result);
}
