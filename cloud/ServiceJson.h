#pragma once

#include "core/JsonNesting.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <optional>

/** Parses text that came from the cloud service; nothing when it is not JSON or nested too deeply. */
std::optional<nlohmann::json> parseServiceJson (const std::string& text);
std::optional<nlohmann::json> parseServiceJson (const juce::String& text);
