/*
 * Checks the nesting depth before parsing, then parses without exceptions and reports a failed
 * parse as nothing.
 */
#include "cloud/ServiceJson.h"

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
