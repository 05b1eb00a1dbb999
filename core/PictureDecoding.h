#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cstddef>
#include <optional>

/** The most pixels a picture may declare. A decoder allocates the declared size at once (a small
    JPEG can declare 65500 x 65500 pixels, 12 GB), so each checks its header before allocating.
    2^27 pixels (134 megapixels) takes every camera and phone photo up to 108-megapixel sensors and
    102-megapixel medium format; decoding one needs at most about 1 GB. */
constexpr juce::int64 maximumPicturePixels = (juce::int64) 1 << 27;

/** The most scans a JPEG may hold. Each scan of a progressive file is another pass over all of
    its blocks, so thousands of tiny scans take minutes to decode; camera and phone files hold
    about 10, and no encoder writes more than a few dozen. */
constexpr int maximumJpegScans = 100;

/** Whether a declared picture size has pixels and stays within maximumPicturePixels. */
constexpr bool isAcceptedPictureSize (juce::int64 width, juce::int64 height)
{
    return width > 0 && height > 0 && width <= maximumPicturePixels / height;
}

/** Decodes PNG, JPEG or GIF file bytes (the first frame of a GIF) into the image JUCE's own
    decoders would make: RGB, or premultiplied ARGB where the file has transparency. A null image
    when the bytes are none of these, are damaged beyond reading, or declare too many pixels.
    JUCE 7's decoders carry on after the libraries report damaged data (and crash), so the system
    libraries are driven here with error handling that stops at the first fatal error. */
juce::Image decodePicture (const void* data, size_t size);

/** decodePicture, then turned upright by the EXIF orientation read from the same bytes. */
juce::Image decodeUprightPicture (const void* data, size_t size);

/** decodeUprightPicture into picture. A JPEG is written into the pixels picture holds when they
    are its own (not shared) and of the final size: decoding many photos of one camera one after
    another then reuses one picture's memory instead of taking new memory for each, which the
    system hands out zeroed a page at a time. False, with picture null, when the bytes do not
    decode. */
bool decodeUprightPictureInto (const void* data, size_t size, juce::Image& picture);

/** The picture as decodeUprightPicture followed by downscaleToMaxDimension would make it, with the
    same size and orientation, made at a fraction of the cost: a JPEG is decoded at the smallest
    of the decoder's scales that still covers the final size, shrunk, and only then turned
    upright. PNG and GIF take the full-size path. */
juce::Image decodeUprightThumbnail (const void* data, size_t size, int maxDimension);

/** The picture's size when its bytes would decode (decodePicture gives a valid image), checked
    without making the full-size image: a JPEG is decoded at an eighth of its size, which still
    reads all of its compressed data. */
std::optional<juce::Rectangle<int>> checkPictureDecodes (const void* data, size_t size);
