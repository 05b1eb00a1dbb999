#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <optional>

/** Deepest nesting of arrays and objects accepted in an answer of the cloud service. The cache
    format needs about a dozen levels; the JSON readers and writers recurse once per level, so an
    answer nested much deeper could exhaust a thread's stack. */
constexpr int maximumJsonNesting = 256;

/** True when no array or object in the text is nested deeper than the limit and no bracket closes
    more than was opened. Looks at brackets outside strings (double- or single-quoted) only;
    otherwise says nothing about whether the text is valid JSON. */
bool isJsonNestingWithin (const char* text, size_t length, int limit = maximumJsonNesting);

/** Parses text that came from the cloud service; nothing when it is not JSON or nested too deeply. */
std::optional<nlohmann::json> parseServiceJson (const std::string& text);
std::optional<nlohmann::json> parseServiceJson (const juce::String& text);
