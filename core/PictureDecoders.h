#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cstddef>
#include <cstdint>

// One decoder per file format, each used through decodePicture.
juce::Image decodeJpegPicture (const uint8_t* bytes, size_t size);
juce::Image decodePngPicture (const uint8_t* bytes, size_t size);
juce::Image decodeGifPicture (const uint8_t* bytes, size_t size);

/** Whether JUCE keeps the colour bytes of its RGB and ARGB pixels in the order blue, green, red
    (alpha last), as on little-endian machines other than macOS and Android; otherwise red,
    green, blue. */
bool pixelsAreStoredAsBgr();
