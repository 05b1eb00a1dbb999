#pragma once

#include <juce_core/juce_core.h>
#include <string>
#include <string_view>

/** Lower-case base 36 of the UUID's last 64 bits (1 to 13 digits), for short folder names. */
juce::String shortIdFromHex (const juce::Uuid& uuid);

/** The text after the first "," of a data URL; empty when there is none. Nothing before the comma
    is examined. */
std::string dataUrlPayload (const std::string& dataUrl);

/** Decodes Base64 text as juce::Base64::convertFromBase64 does (the same bytes, the same texts
    refused: anything but whole groups of four of the 64 letters with "=" padding), at memory
    speed: a 4 MB photo takes milliseconds instead of about 50. */
bool decodeBase64Text (const char* text, size_t length, juce::MemoryBlock& bytes);

/** The current UTC time as "YYYY-MM-DDTHH:MM:SSZ", whole seconds. */
std::string utcTimestamp();

/** Reads a number the way C's atoi does (leading white space, an optional sign, digits up to the
    first other character, 0 when there are none), saturating at the limits of int instead of
    overflowing. */
int leadingInteger (const juce::String& text);

/** Whether the bytes are strict UTF-8, as the JSON writer requires. The framework's text iteration
    trusts lead bytes and would step past the end of malformed text or over the characters after it;
    texts that end up in JSON must also be valid, because its writer throws on malformed text. */
bool isValidUtf8 (const char* text, size_t size);

/** UTF-8 bytes from the JSON library or the network as a framework string. */
juce::String fromUtf8 (std::string_view text);

/** Whether the text holds a NUL. The framework's text ends at the first one, so an id that holds
    one would be taken cut short, as another, shorter id. */
bool holdsNul (std::string_view text);
