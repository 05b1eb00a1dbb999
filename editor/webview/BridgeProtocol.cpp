#include "editor/webview/BridgeProtocol.h"

#include "core/JsonNesting.h"

namespace webview::protocol
{
    std::optional<Invocation> parseInvocation (const std::string& message)
    {
        // The framework's reader recurses once per level: refuse deep nesting before reading.
        if (! isJsonNestingWithin (message.data(), message.size()))
            return std::nullopt;

        juce::var parsed;

        if (juce::JSON::parse (juce::String::fromUTF8 (message.data(), (int) message.size()), parsed).failed())
            return std::nullopt;

        if (! parsed.isObject() || parsed["eventId"] != juce::var (invokeEventId))
            return std::nullopt;

        const auto& payload = parsed["payload"];
        const auto& name = payload["name"];
        const auto& params = payload["params"];
        const auto& resultId = payload["resultId"];

        if (! payload.isObject() || ! name.isString() || ! params.isArray()
            || ! (resultId.isInt() || resultId.isInt64() || resultId.isDouble()))
            return std::nullopt;

        return Invocation { name.toString(), *params.getArray(), resultId };
    }

    std::optional<std::string> eventFrame (const juce::String& eventId, const juce::var& object)
    {
        if (eventId.isEmpty() || eventId.containsChar ('\n'))
            return std::nullopt;

        return eventId.toStdString() + "\n" + juce::JSON::toString (object, true).toStdString();
    }

    std::string completionFrame (const juce::var& resultId, const juce::var& result)
    {
        auto completion = std::make_unique<juce::DynamicObject>();
        completion->setProperty ("promiseId", resultId);
        completion->setProperty ("result", result);
        return *eventFrame (completeEventId, juce::var (completion.release()));
    }
}
