#pragma once

#include "core/HeldImage.h"

#include <juce_graphics/juce_graphics.h>

/** Writes the image as JPEG with quality 0.9; false when the encoder fails. */
bool writeJpeg (const juce::Image& image, juce::OutputStream& stream);

/** "data:image/jpeg;base64," followed by the Base64 text of the image as JPEG with quality 0.9. */
juce::String jpegDataUrl (const juce::Image& image);

/** "data:image/jpeg;base64," followed by the Base64 text of the bytes. */
juce::String jpegDataUrl (const void* bytes, size_t size);

/** An image as the picture maps keep it: its JPEG 0.9 bytes, and the data URL of those bytes. */
struct DisplayedPicture
{
    HeldImage image;
    juce::String dataUrl;
};

/** Encodes the image once for both maps; the data URL is jpegDataUrl (image). A picture the user
    turned carries its count of quarter turns (QuarterTurns). */
DisplayedPicture encodeDisplayedPicture (const juce::Image& image, int quarterTurns = 0);
