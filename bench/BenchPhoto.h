#pragma once

#include "core/PictureEncoding.h"

#include <juce_graphics/juce_graphics.h>

/** A photo-like 4032 x 3024 picture (smooth gradients with fine noise, so that it compresses
    like a camera file), stored sideways: its EXIF orientation 6 asks for a clockwise turn. The
    benchmarks all time this one file. */
inline juce::MemoryBlock makeTwelveMegapixelJpeg()
{
    juce::Image image (juce::Image::RGB, 4032, 3024, false);
    juce::Random random (12);

    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < data.height; ++y)
        {
            for (int x = 0; x < data.width; ++x)
            {
                const auto noise = random.nextInt (24);
                const auto r = (uint8_t) juce::jlimit (0, 255, x * 200 / data.width + noise);
                const auto g = (uint8_t) juce::jlimit (0, 255, y * 220 / data.height + noise);
                const auto b = (uint8_t) juce::jlimit (0, 255, 128 + (((x / 97) + (y / 61)) % 5) * 20 - noise);
                reinterpret_cast<juce::PixelRGB*> (data.getPixelPointer (x, y))->setARGB (0xff, r, g, b);
            }
        }
    }

    juce::MemoryOutputStream jpeg;
    writeJpeg (image, jpeg);

    // SOI, an APP1 EXIF segment with IFD0 holding orientation 6 (little-endian), then the rest.
    const uint8_t exif[] = { 0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,
                             'I', 'I', 42, 0, 8, 0, 0, 0,
                             1, 0,
                             0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0,
                             0, 0, 0, 0 };
    juce::MemoryBlock file;
    file.append (jpeg.getData(), 2);
    file.append (exif, sizeof (exif));
    file.append (static_cast<const char*> (jpeg.getData()) + 2, jpeg.getDataSize() - 2);
    return file;
}
