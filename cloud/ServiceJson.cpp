#include "cloud/ServiceJson.h"

bool isJsonNestingWithin (const char* text, size_t length, int limit)
{
    int depth = 0;
    bool inString = false, escaped = false;

    for (size_t i = 0; i < length; ++i)
    {
        const auto c = text[i];

        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }

    return true;
}

std::optional<nlohmann::json> parseServiceJson (const std::string& text)
{
    if (! isJsonNestingWithin (text.data(), text.size()))
        return std::nullopt;

    auto parsed = nlohmann::json::parse (text, nullptr, false);

    if (parsed.is_discarded())
        return std::nullopt;

    return parsed;
}

std::optional<nlohmann::json> parseServiceJson (const juce::String& text)
{
    return parseServiceJson (text.toStdString());
}
