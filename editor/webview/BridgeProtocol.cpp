/*
 * Reads the page's messages and writes the frames sent back over the bridge. parseInvocation
 * checks nesting depth before the framework's JSON reader sees the text, then accepts only an
 * invoke event with a string name, array params and a numeric resultId. eventFrame and
 * completionFrame serialise a var with the framework's writer. textEventFrame writes a string
 * payload by hand through appendEscaped, which escapes as that writer does, so both routes give
 * the same bytes.
 */
#include "editor/webview/BridgeProtocol.h"

#include "core/JsonNesting.h"

#include <algorithm>
#include <cstdio>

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

        // A missing member reads as a void var, so the type checks below also reject absent
        // members.
        const auto& payload = parsed["payload"];
        const auto& name = payload["name"];
        const auto& params = payload["params"];
        const auto& resultId = payload["resultId"];

        // resultId is handed back unchanged as promiseId by completionFrame.
        if (! payload.isObject() || ! name.isString() || ! params.isArray()
            || ! (resultId.isInt() || resultId.isInt64() || resultId.isDouble()))
            return std::nullopt;

        return Invocation { name.toString(), *params.getArray(), resultId };
    }

    std::optional<std::string> eventFrame (const juce::String& eventId, const juce::var& object)
    {
        if (! isValidEventId (eventId))
            return std::nullopt;

        return eventId.toStdString() + "\n" + juce::JSON::toString (object, true).toStdString();
    }

    bool isValidEventId (const juce::String& eventId)
    {
        // The page splits a frame at its first line feed and drops frames where that comes at
        // position 0, so the id must be non-empty and hold no line feed.
        return eventId.isNotEmpty() && ! eventId.containsChar ('\n');
    }

    bool needsNoEscaping (std::string_view text)
    {
        return std::all_of (text.begin(), text.end(), [] (char c)
        {
            return c >= 32 && c < 127 && c != '"' && c != '\\';
        });
    }

    void appendEscaped (std::string& out, std::string_view text)
    {
        const auto writeUnit = [&out] (uint32_t unit)
        {
            char hex[7];
            std::snprintf (hex, sizeof (hex), "\\u%04x", (unsigned int) unit);
            out.append (hex, 6);
        };

        out.reserve (out.size() + text.size());
        const auto* p = reinterpret_cast<const unsigned char*> (text.data());
        const auto* const end = p + text.size();

        while (p < end)
        {
            // Runs of plain characters are copied whole: data URLs are nothing else.
            const auto* run = p;

            while (run < end && *run >= 32 && *run < 127 && *run != '"' && *run != '\\')
                ++run;

            out.append (reinterpret_cast<const char*> (p), (size_t) (run - p));
            p = run;

            if (p == end)
                break;

            const auto c = *p;

            switch (c)
            {
                case '"':  out += "\\\""; ++p; continue;
                case '\\': out += "\\\\"; ++p; continue;
                case '\a': out += "\\a";  ++p; continue;
                case '\b': out += "\\b";  ++p; continue;
                case '\f': out += "\\f";  ++p; continue;
                case '\t': out += "\\t";  ++p; continue;
                case '\r': out += "\\r";  ++p; continue;
                case '\n': out += "\\n";  ++p; continue;
                default: break;
            }

            if (c < 128)
            {
                writeUnit (c);
                ++p;
                continue;
            }

            const auto length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
            uint32_t codePoint = length == 4 ? (c & 0x07u) : length == 3 ? (c & 0x0fu) : (c & 0x1fu);
            auto valid = length > 0 && end - p >= length;

            for (int i = 1; valid && i < length; ++i)
            {
                valid = (p[i] & 0xc0) == 0x80;
                codePoint = (codePoint << 6) | (p[i] & 0x3fu);
            }

            // Only the lead byte is replaced and skipped; the bytes after it are read again as
            // possible starts of characters.
            if (! valid || codePoint > 0x10ffff)
            {
                writeUnit (0xfffd);
                ++p;
                continue;
            }

            if (codePoint > 0xffff)
            {
                codePoint -= 0x10000;
                writeUnit (0xd800 + (codePoint >> 10));
                writeUnit (0xdc00 + (codePoint & 0x3ff));
            }
            else
            {
                writeUnit (codePoint);
            }

            p += length;
        }
    }

    std::optional<std::string> textEventFrame (const juce::String& eventId, std::string_view text)
    {
        if (! isValidEventId (eventId))
            return std::nullopt;

        auto frame = eventId.toStdString();
        // Three more bytes: the line feed and both quotes.
        frame.reserve (frame.size() + text.size() + 3);
        frame += "\n\"";
        appendEscaped (frame, text);
        frame += '"';
        return frame;
    }

    std::string completionFrame (const juce::var& resultId, const juce::var& result)
    {
        auto completion = std::make_unique<juce::DynamicObject>();
        completion->setProperty ("promiseId", resultId);
        completion->setProperty ("result", result);
        // The fixed completion id is non-empty and has no line feed, so eventFrame always returns
        // a frame here.
        return *eventFrame (completeEventId, juce::var (completion.release()));
    }
}
