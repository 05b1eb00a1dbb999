#pragma once

#include <juce_graphics/juce_graphics.h>

/** Writes the image as JPEG with quality 0.9; false when the encoder fails. */
bool writeJpeg (const juce::Image& image, juce::OutputStream& stream);

/** "data:image/jpeg;base64," followed by the Base64 text of the image as JPEG with quality 0.9. */
juce::String jpegDataUrl (const juce::Image& image);
