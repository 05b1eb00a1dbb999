#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <nlohmann/json.hpp>

/*  The texts the page receives. Two layouts:
    - the framework's multi-line layout (the state tree and the settings): every member on its own
      line, two spaces of indentation per level, CR LF line breaks, characters outside ASCII
      written as \u escapes;
    - compact text (everything made from the JSON library's values): no whitespace, object keys
      in ascending byte order, characters outside ASCII written as raw UTF-8. */

/** The tree's properties, in order, then each child under its type (a later child of a type
    replaces an earlier one). */
juce::DynamicObject::Ptr valueTreeToDynamicObject (const juce::ValueTree& tree);

juce::String valueTreeToJson (const juce::ValueTree& tree);

/** One member per key, in the array's order, each value a JSON string. */
juce::String stringPairArrayToJson (const juce::StringPairArray& pairs);

/** A value in the framework's multi-line layout. */
juce::String toMultiLineJson (const juce::var& value);

/** Compact text of a JSON value; bytes of a text that are not valid UTF-8 are written as
    U+FFFD. */
juce::String toCompactJson (const nlohmann::json& value);
