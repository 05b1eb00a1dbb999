#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>
#include <jpeglib.h>
#include <limits>

/** Generated stand-ins for phone photos, for the tests and benchmarks of the picture path: sharp
    edges, fine text and noise are where two ways of shrinking a picture differ most. */
namespace photo_fixtures
{
    enum class Content { edges, text, noise };

    inline juce::Image makePhoto (Content content, int width, int height, int seed)
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        juce::Random random (seed);
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3060a0), 0.0f, 0.0f,
                                                 juce::Colour (0xffe0c080), (float) width, (float) height, false));
        g.fillAll();

        if (content == Content::edges)
        {
            for (int i = 0; i < 60; ++i)
            {
                g.setColour (juce::Colour ((juce::uint32) random.nextInt() | 0xff000000u));
                g.fillRect (random.nextInt (width), random.nextInt (height), 1 + random.nextInt (width / 4), 1 + random.nextInt (height / 4));
            }
        }
        else if (content == Content::text)
        {
            g.setColour (juce::Colours::black);
            g.setFont ((float) juce::jmax (8, height / 60));

            for (int y = 0; y < height; y += juce::jmax (10, height / 50))
                g.drawSingleLineText ("Take 3, bar 17: mic 2 off-axis, gain -6 dB, the quick brown fox " + juce::String (y), 4, y);
        }
        else
        {
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

            for (int y = 0; y < height; ++y)
            {
                for (int x = 0; x < width; ++x)
                {
                    auto* p = reinterpret_cast<juce::PixelRGB*> (pixels.getPixelPointer (x, y));
                    const auto grain = random.nextInt (48) - 24;
                    p->setARGB (0xff, (juce::uint8) juce::jlimit (0, 255, p->getRed() + grain),
                                (juce::uint8) juce::jlimit (0, 255, p->getGreen() + grain),
                                (juce::uint8) juce::jlimit (0, 255, p->getBlue() - grain));
                }
            }
        }

        return image;
    }

    /** The peak signal-to-noise ratio of b against a over all colour channels, in dB; 0 when the
        sizes differ, infinity when the pixels are the same. */
    inline double psnr (const juce::Image& a, const juce::Image& b)
    {
        if (a.isNull() || b.isNull() || a.getBounds() != b.getBounds())
            return 0.0;

        const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);
        double sum = 0.0;

        for (int y = 0; y < pa.height; ++y)
        {
            for (int x = 0; x < pa.width; ++x)
            {
                const auto ca = pa.getPixelColour (x, y);
                const auto cb = pb.getPixelColour (x, y);
                const double dr = ca.getRed() - cb.getRed(), dg = ca.getGreen() - cb.getGreen(), db = ca.getBlue() - cb.getBlue();
                sum += dr * dr + dg * dg + db * db;
            }
        }

        const auto meanSquare = sum / (3.0 * pa.width * pa.height);
        return meanSquare == 0.0 ? std::numeric_limits<double>::infinity() : 10.0 * std::log10 (255.0 * 255.0 / meanSquare);
    }

    /** Encodes rows of 8-bit samples, `components` per pixel (1: grey, 3: RGB), as a baseline or
        progressive JPEG; `fillRow (y, row)` writes row y. `scansWritten`, if given, receives the
        number of scans the encoder wrote. */
    inline std::vector<uint8_t> encodeJpeg (int width, int height, int components, bool progressive,
                                            const std::function<void (int, JSAMPLE*)>& fillRow,
                                            int* scansWritten = nullptr)
    {
        jpeg_compress_struct info {};
        jpeg_error_mgr error {};
        info.err = jpeg_std_error (&error);
        jpeg_create_compress (&info);

        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest (&info, &buffer, &size);
        info.image_width = (JDIMENSION) width;
        info.image_height = (JDIMENSION) height;
        info.input_components = components;
        info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults (&info);

        if (progressive)
            jpeg_simple_progression (&info);

        jpeg_start_compress (&info, TRUE);
        std::vector<JSAMPLE> row ((size_t) width * (size_t) components);

        while (info.next_scanline < info.image_height)
        {
            fillRow ((int) info.next_scanline, row.data());
            auto* pointer = row.data();
            jpeg_write_scanlines (&info, &pointer, 1);
        }

        jpeg_finish_compress (&info);

        if (scansWritten != nullptr)
            *scansWritten = info.num_scans;

        jpeg_destroy_compress (&info);
        std::vector<uint8_t> file (buffer, buffer + size);
        std::free (buffer);
        return file;
    }

    /** A progressive JPEG whose shortest AC scan is repeated until the file holds the given number of
        scans: every one of them is another pass over all blocks. */
    inline std::vector<uint8_t> progressiveJpeg (const juce::Image& image, int scans)
    {
        int simpleScans = 0;
        const auto file = encodeJpeg (image.getWidth(), image.getHeight(), 3, true, [&] (int y, JSAMPLE* row)
        {
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                row[(size_t) x * 3] = c.getRed();
                row[(size_t) x * 3 + 1] = c.getGreen();
                row[(size_t) x * 3 + 2] = c.getBlue();
            }
        }, &simpleScans);

        // Each scan runs from its start-of-scan marker to the next one or to the end-of-image
        // marker; the shortest scan of AC coefficients (each one a pass over all blocks of its
        // component) is repeated, as in a small hostile file.
        std::vector<size_t> starts;

        for (size_t i = 0; i + 1 < file.size(); ++i)
            if (file[i] == 0xFF && file[i + 1] == 0xDA)
                starts.push_back (i);

        starts.push_back (file.size() - 2);
        const auto firstCoefficient = [&] (size_t start) { return file[start + 5 + 2 * (size_t) file[start + 4]]; };
        size_t shortest = starts.size();

        for (size_t i = 0; i + 1 < starts.size(); ++i)
            if (firstCoefficient (starts[i]) > 0
                 && (shortest == starts.size() || starts[i + 1] - starts[i] < starts[shortest + 1] - starts[shortest]))
                shortest = i;

        const std::vector<uint8_t> scan (file.begin() + (ptrdiff_t) starts[shortest], file.begin() + (ptrdiff_t) starts[shortest + 1]);
        std::vector<uint8_t> result (file.begin(), file.end() - 2);

        for (int i = simpleScans; i < scans; ++i)
            result.insert (result.end(), scan.begin(), scan.end());

        result.push_back (0xFF);
        result.push_back (0xD9);
        return result;
    }

}
