#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cstddef>
#include <cstdint>
#include <optional>

// One decoder per file format, each used through decodePicture.
juce::Image decodeJpegPicture (const uint8_t* bytes, size_t size);
juce::Image decodePngPicture (const uint8_t* bytes, size_t size);
juce::Image decodeGifPicture (const uint8_t* bytes, size_t size);

/** The PNG or GIF as decodePngPicture or decodeGifPicture followed by downscaleToMaxDimension
    would make it, shrunk row by row while it is decoded; a limit below 1 keeps the full size. */
juce::Image decodePngPicture (const uint8_t* bytes, size_t size, int maxDimension);
juce::Image decodeGifPicture (const uint8_t* bytes, size_t size, int maxDimension);

/** The JPEG decoded at the decoder's smallest scale (n/8 of each side) whose result is at least
    minimumWidth x minimumHeight; full size when no smaller scale covers it. */
juce::Image decodeJpegPicture (const uint8_t* bytes, size_t size, int minimumWidth, int minimumHeight);

/** The JPEG at full size turned upright by an EXIF orientation (2 to 8; 1 leaves it as stored) as
    it is decoded: the same pixels as applyOrientation of decodeJpegPicture, without holding the
    picture twice. Written into picture's own pixels when they are unshared RGB of the final size,
    otherwise into a new picture given back in picture; false, with picture null, on failure. */
bool decodeUprightJpegPicture (const uint8_t* bytes, size_t size, int orientation, juce::Image& picture);

/** The size a JPEG's header declares, when it reads and stays within the pixel limit. */
std::optional<juce::Rectangle<int>> readJpegSize (const uint8_t* bytes, size_t size);

/** The JPEG's declared size when its data decodes, checked at an eighth of the size. */
std::optional<juce::Rectangle<int>> checkJpegPicture (const uint8_t* bytes, size_t size);

/** Whether JUCE keeps the colour bytes of its RGB and ARGB pixels in the order blue, green, red
    (alpha last), as on little-endian machines other than macOS and Android; otherwise red,
    green, blue. */
bool pixelsAreStoredAsBgr();
