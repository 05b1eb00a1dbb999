#pragma once

#include <juce_core/juce_core.h>
#include <optional>

/** The record of one local picture: when it arrived, its kind, an optional description and its
    place in the instance's order (the page sorts by it), and the orientation asked for. */
struct LocalPicture
{
    juce::String insertedAt;
    juce::String type;
    std::optional<juce::String> description;
    int position = 0;
    /** The orientation the user asked for, in clockwise quarter turns from the picture as
        received (QuarterTurns); absent until the picture is turned, when the displayed picture's
        own count holds. */
    std::optional<int> turns;
};
