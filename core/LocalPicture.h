#pragma once

#include <juce_core/juce_core.h>
#include <optional>

/** The record of one local picture: when it arrived, its kind, an optional description and its
    place in the instance's order (the page sorts by it). */
struct LocalPicture
{
    juce::String insertedAt;
    juce::String type;
    std::optional<juce::String> description;
    int position = 0;
};
