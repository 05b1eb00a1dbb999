/*
 * Tests the picture decoder against JUCE's own readers and against pictures whose pixels are
 * known. Files are built in memory with libpng, giflib and a libjpeg fixture, then may be
 * rewritten to declare other sizes, cut short or randomly damaged, and handed to decodePicture,
 * decodeUprightThumbnail or decodeUprightPictureInto. Helpers in the first anonymous namespace
 * make and alter files; those in the second build gradients and compare per-byte means, so
 * shrinking decodes are judged by averages rather than exact pixels. Further tests compare
 * writeJpeg's output byte for byte with JUCE's JPEG writer and check that decoding into an Image
 * leaves copies shared elsewhere untouched.
 */
#include "core/PictureDecoding.h"
#include "core/ImageHelpers.h"
#include "core/PictureEncoding.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/PictureFixtures.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <gif_lib.h>
#include <png.h>
#include <cstdio>
#include <jpeglib.h>
#include <random>

using namespace testing_support;

namespace
{
    // Lets each test pass a Bytes buffer straight to decodePicture.
    juce::Image decode (const Bytes& bytes)
    {
        return decodePicture (bytes.data(), bytes.size());
    }

    // The reference result: JUCE's format detection and reader run over the same bytes.
    juce::Image decodeWithJuce (const Bytes& bytes)
    {
        return juce::ImageFileFormat::loadFrom (bytes.data(), bytes.size());
    }

    ::testing::AssertionResult samePixels (const juce::Image& a, const juce::Image& b)
    {
        // Pixel rows are compared only after format and bounds agree, since the row length used
        // below comes from a alone.
        if (a.getFormat() != b.getFormat() || a.getBounds() != b.getBounds())
            return ::testing::AssertionFailure() << "format or size differ: " << a.getWidth() << "x" << a.getHeight()
                                                 << " (" << (int) a.getFormat() << ") and " << b.getWidth() << "x"
                                                 << b.getHeight() << " (" << (int) b.getFormat() << ")";

        // Only width * pixelStride bytes of each row are compared, so padding past the last pixel
        // of a line never counts.
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < a.getHeight(); ++y)
            if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
                return ::testing::AssertionFailure() << "pixels differ in row " << y;

        return ::testing::AssertionSuccess();
    }

    // Takes the vector by value, so the caller's bytes stay whole; the tests only use it to cut
    // bytes off the end.
    Bytes prefix (Bytes bytes, size_t count)
    {
        bytes.resize (count);
        return bytes;
    }

    // A seeded mt19937 gives the same bytes on every run; each output keeps only its low 8 bits.
    Bytes randomBytes (size_t count, unsigned seed)
    {
        std::mt19937 random (seed);
        Bytes b (count);

        for (auto& v : b)
            v = (uint8_t) random();

        return b;
    }

    /** A PNG of any colour type and depth, written by libpng. */
    Bytes pngFile (int colourType, int bitDepth, bool interlaced, bool transparentColour, int w = 37, int h = 23)
    {
        Bytes out;
        auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        auto* info = png_create_info_struct (png);
        // libpng writes through this callback, which appends each block to out, found again
        // through the io pointer.
        png_set_write_fn (png, &out, [] (png_structp p, png_bytep data, png_size_t n)
        {
            auto& o = *static_cast<Bytes*> (png_get_io_ptr (p));
            o.insert (o.end(), data, data + n);
        }, nullptr);
        png_set_IHDR (png, info, (png_uint_32) w, (png_uint_32) h, bitDepth, colourType,
                      interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

        // Sixteen entries cover every 4-bit index; 8-bit palette pixels are masked to 0..15 below
        // so each one names an entry.
        const auto paletteSize = 16;
        png_color palette[paletteSize];
        png_byte paletteAlpha[paletteSize];
        png_color_16 transparent {};

        for (int i = 0; i < paletteSize; ++i)
        {
            // Entry i is (16i, 255 - 9i, 5i); entry 3, for example, is (48, 228, 15).
            palette[i] = { (png_byte) (i * 16), (png_byte) (255 - i * 9), (png_byte) (i * 5) };
            // Alphas run 0, 17, ..., 255, so a palette PNG with alpha spans fully transparent to
            // opaque.
            paletteAlpha[i] = (png_byte) (i * 17);
        }

        // Only palette images get a PLTE chunk.
        if (colourType == PNG_COLOR_TYPE_PALETTE)
            png_set_PLTE (png, info, palette, paletteSize);

        if (transparentColour)
        {
            transparent.gray = 1;
            transparent.red = 1;
            // Palette images get all 16 alphas in tRNS; other types pass a count of 0, so only the
            // transparent grey or colour value applies, with grey or red set to 1 and the other
            // fields 0.
            png_set_tRNS (png, info, paletteAlpha, colourType == PNG_COLOR_TYPE_PALETTE ? paletteSize : 0, &transparent);
        }

        png_write_info (png, info);

        // Samples per pixel by colour type; palette and plain grey store one.
        const auto channels = colourType == PNG_COLOR_TYPE_RGB ? 3 : colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                            : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
        // Bits are rounded up to whole bytes: 37 pixels of 4-bit grey are 148 bits, (148 + 7) / 8
        // = 19 bytes; 16-bit RGB needs 37 * 3 * 16 / 8 = 222.
        const auto rowBytes = (size_t) (w * channels * bitDepth + 7) / 8;
        // Seed 7 on every call, so equal arguments give identical files.
        auto pixels = randomBytes (rowBytes * (size_t) h, 7);

        if (colourType == PNG_COLOR_TYPE_PALETTE)
            for (auto& v : pixels)
                v &= 0x0f;

        // Some pixels take the transparent grey or colour value 1.
        if (transparentColour && colourType != PNG_COLOR_TYPE_PALETTE && bitDepth == 8)
            for (size_t i = 0; i + (size_t) channels <= pixels.size(); i += (size_t) channels * 5)
                std::fill (pixels.begin() + (long) i, pixels.begin() + (long) i + channels, (uint8_t) 1);

        // libpng takes one pointer per row, all pointing into the single pixel buffer.
        std::vector<png_bytep> rows ((size_t) h);

        for (int y = 0; y < h; ++y)
            rows[(size_t) y] = pixels.data() + rowBytes * (size_t) y;

        // With ADAM7 set, png_write_image makes the interlace passes itself from the full rows.
        png_write_image (png, rows.data());
        png_write_end (png, nullptr);
        // Frees both libpng structs; the encoded bytes stay in out.
        png_destroy_write_struct (&png, &info);
        return out;
    }

    /** A GIF written by giflib: 256 colours, optionally a transparent index and interlacing. */
    Bytes gifFile (int w, int h, bool interlaced, int transparentIndex)
    {
        Bytes out;
        int error = 0;
        // giflib hands written bytes to this callback with out as UserData; returning n reports
        // that every byte was taken.
        auto* gif = EGifOpen (&out, [] (GifFileType* g, const GifByteType* data, int n)
        {
            auto& o = *static_cast<Bytes*> (g->UserData);
            o.insert (o.end(), data, data + n);
            return n;
        }, &error);

        GifColorType colours[256];

        // Colour i is (i, 255 - i, 7i cut to a byte), the same formula the GIF test recomputes to
        // check each pixel.
        for (int i = 0; i < 256; ++i)
            colours[i] = { (GifByteType) i, (GifByteType) (255 - i), (GifByteType) (i * 7) };

        auto* map = GifMakeMapObject (256, colours);
        // Requests GIF89, the version that carries the graphics control extension written below.
        EGifSetGifVersion (gif, true);
        // A global map of 256 colours, 8 bits of colour resolution and background index 0.
        EGifPutScreenDesc (gif, w, h, 8, 0, map);

        if (transparentIndex >= 0)
        {
            // Only TransparentColor is set; EGifGCBToExtension packs the control block into the
            // 4-byte extension body.
            GraphicsControlBlock control {};
            control.TransparentColor = transparentIndex;
            GifByteType extension[4];
            const auto length = EGifGCBToExtension (&control, extension);
            EGifPutExtension (gif, GRAPHICS_EXT_FUNC_CODE, (int) length, extension);
        }

        // The frame fills the whole screen at (0, 0) and uses the global map, as nullptr gives it
        // no local one.
        EGifPutImageDesc (gif, 0, 0, w, h, interlaced, nullptr);
        std::vector<GifPixelType> line ((size_t) w);
        std::vector<int> order;

        if (interlaced)
        {
            // An interlaced frame's rows go out in four passes: every 8th from 0, every 8th from
            // 4, every 4th from 2, every 2nd from 1; for h = 5 the order is 0, 4, 2, 1, 3.
            for (auto [start, step] : { std::pair { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } })
                for (int y = start; y < h; y += step)
                    order.push_back (y);
        }
        else
        {
            for (int y = 0; y < h; ++y)
                order.push_back (y);
        }

        for (auto y : order)
        {
            // Each pixel's index depends on its true row y, not on its place in the pass order, so
            // a decoder that misplaces interlaced rows fails the pixel check; x = 2, y = 1 gives
            // index 17.
            for (int x = 0; x < w; ++x)
                line[(size_t) x] = (GifPixelType) ((x * 3 + y * 11) & 0xff);

            EGifPutLine (gif, line.data(), w);
        }

        // Closing writes the trailer and frees gif; the colour map is freed separately afterwards.
        EGifCloseFile (gif, &error);
        GifFreeMapObject (map);
        return out;
    }

    /** A greyscale or progressive JPEG, which JUCE's own encoder does not write. */
    Bytes jpegFile (bool greyscale, bool progressive, int w = 45, int h = 29)
    {
        // One byte per pixel for greyscale, three for RGB.
        const auto rowSize = (size_t) w * (greyscale ? 1u : 3u);
        const auto pixels = randomBytes (rowSize * (size_t) h, 3);
        // encodeJpeg asks for each row by index, and the callback copies that row out of the
        // seeded random buffer.
        return photo_fixtures::encodeJpeg (w, h, greyscale ? 1 : 3, progressive, [&] (int y, JSAMPLE* row)
        {
            std::copy_n (pixels.data() + (size_t) y * rowSize, rowSize, row);
        });
    }

    // PNG chunks end in the CRC-32 of their type and data.
    uint32_t crc32Of (const uint8_t* data, size_t size)
    {
        // Bitwise CRC-32: start at all ones, xor each byte in, take eight shift steps in which 0u
        // - (crc & 1) is all ones only when the low bit is set, so the polynomial is applied just
        // then, and invert at the end.
        uint32_t crc = 0xffffffff;

        for (size_t i = 0; i < size; ++i)
        {
            crc ^= data[i];

            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
        }

        return ~crc;
    }

    // Writes the low byteCount bytes of value most significant first into bytes that already
    // exist; 60000 with two bytes gives 0xEA, 0x60.
    void putBigEndian (Bytes& b, size_t offset, uint32_t value, int byteCount)
    {
        for (int i = 0; i < byteCount; ++i)
            b[offset + (size_t) i] = (uint8_t) (value >> (8 * (byteCount - 1 - i)));
    }

    /** The JPEG with the size in its start-of-frame segment replaced. */
    Bytes jpegDeclaring (Bytes jpeg, int w, int h)
    {
        // Starting past the two-byte start-of-image marker, finds the first baseline (C0) or
        // progressive (C2) start-of-frame marker; i + 9 < size keeps bytes up to i + 8 inside the
        // buffer.
        for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        {
            if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2))
            {
                // After the marker come a 2-byte length and a 1-byte precision, so height sits at
                // i + 5 and width at i + 7.
                putBigEndian (jpeg, i + 5, (uint32_t) h, 2);
                putBigEndian (jpeg, i + 7, (uint32_t) w, 2);
                return jpeg;
            }
        }

        // ADD_FAILURE records the failure without ending the test; the bytes come back unchanged.
        ADD_FAILURE() << "no start-of-frame segment";
        return jpeg;
    }

    // A PNG opens with an 8-byte signature and the IHDR chunk: length at 8, type at 12, width at
    // 16, height at 20, and its CRC over the 17 bytes of type and data at 29. Recomputing that CRC
    // keeps the header well formed, so only the declared size can make the decoder refuse it.
    Bytes pngDeclaring (Bytes png, uint32_t w, uint32_t h)
    {
        putBigEndian (png, 16, w, 4);
        putBigEndian (png, 20, h, 4);
        putBigEndian (png, 29, crc32Of (png.data() + 12, 17), 4);
        return png;
    }

    /** A GIF whose one frame declares the given size and carries a few LZW codes. */
    Bytes gifDeclaring (int w, int h)
    {
        // The frame's width and height go into the image descriptor low byte first, so 65535
        // becomes 0xFF, 0xFF.
        Bytes b { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255, ',', 0, 0, 0, 0,
                  (uint8_t) w, (uint8_t) (w >> 8), (uint8_t) h, (uint8_t) (h >> 8), 0, 2, 4, 0x84, 0xFF, 0xFF, 0x05, 0, ';' };
        return b;
    }
}

// Valid files across JPEG variants and PNG colour types, depths, interlacing and transparency must
// decode to exactly JUCE's image, pixel format included.
TEST (DecodePicture, MakesExactlyWhatJuceMakesOfValidFiles)
{
    // The gradient runs from alpha 0.2 to 0.9, giving the PNG partial transparency that varies
    // across the picture.
    juce::Image translucent (juce::Image::ARGB, 33, 21, true);
    {
        juce::Graphics g (translucent);
        g.setGradientFill (juce::ColourGradient (juce::Colours::red.withAlpha (0.2f), 0, 0,
                                                 juce::Colours::blue.withAlpha (0.9f), 33, 21, false));
        g.fillAll();
    }

    const std::pair<const char*, Bytes> files[] = {
        { "JPEG", jpegBytes (cornerImage (70, 45, 2)) },
        { "JPEG 1x1", jpegBytes (cornerImage (1, 1, 0)) },
        { "JPEG with EXIF", jpegWithOrientation (cornerImage (64, 48, 1), 6) },
        { "greyscale JPEG", jpegFile (true, false) },
        { "progressive JPEG", jpegFile (false, true) },
        { "PNG", pngBytes (cornerImage (70, 45, 3)) },
        { "translucent PNG", pngBytes (translucent) },
        { "grey PNG", pngFile (PNG_COLOR_TYPE_GRAY, 8, false, false) },
        { "4-bit grey PNG, interlaced", pngFile (PNG_COLOR_TYPE_GRAY, 4, true, false) },
        { "grey PNG with transparent grey", pngFile (PNG_COLOR_TYPE_GRAY, 8, false, true) },
        { "16-bit grey and alpha PNG", pngFile (PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false) },
        { "16-bit RGB PNG, interlaced", pngFile (PNG_COLOR_TYPE_RGB, 16, true, false) },
        { "RGB PNG with transparent colour", pngFile (PNG_COLOR_TYPE_RGB, 8, false, true) },
        { "palette PNG", pngFile (PNG_COLOR_TYPE_PALETTE, 8, false, false) },
        { "palette PNG with alpha", pngFile (PNG_COLOR_TYPE_PALETTE, 8, false, true) },
    };

    for (const auto& [name, bytes] : files)
    {
        const auto ours = decode (bytes);
        // Stops at the first file that fails to decode, naming it, before any pixel comparison.
        ASSERT_TRUE (ours.isValid()) << name;
        EXPECT_TRUE (samePixels (ours, decodeWithJuce (bytes))) << name;
    }
}

TEST (DecodePicture, GivesTheColoursOfTheFirstGifFrame)
{
    // JUCE's own GIF reader indexes outside its buffer even on valid files, so the pixels are
    // checked against the colours the file was written with.
    struct Case { int w, h; bool interlaced; int transparentIndex; };

    // A plain frame, an interlaced frame with transparent index 3, and a single pixel.
    for (const auto& c : { Case { 41, 19, false, -1 }, Case { 41, 19, true, 3 }, Case { 1, 1, false, -1 } })
    {
        const auto image = decode (gifFile (c.w, c.h, c.interlaced, c.transparentIndex));
        ASSERT_TRUE (image.isValid());
        // A transparent index must give ARGB; without one the picture is RGB.
        EXPECT_EQ (image.getFormat(), c.transparentIndex >= 0 ? juce::Image::ARGB : juce::Image::RGB);
        EXPECT_EQ (image.getWidth(), c.w);
        EXPECT_EQ (image.getHeight(), c.h);

        for (int y = 0; y < c.h; ++y)
        {
            for (int x = 0; x < c.w; ++x)
            {
                const auto index = (x * 3 + y * 11) & 0xff;
                // Pixels holding the transparent index must come out as the default juce::Colour,
                // transparent black.
                const auto expected = index == c.transparentIndex ? juce::Colour()
                                                                  : juce::Colour ((uint8_t) index, (uint8_t) (255 - index), (uint8_t) (index * 7));
                ASSERT_EQ (image.getPixelAt (x, y), expected) << x << "," << y << (c.interlaced ? " interlaced" : "");
            }
        }
    }
}

TEST (DecodePicture, RefusesWhatIsNoPicture)
{
    auto damagedPng = pngBytes (cornerImage (40, 40, 0));
    damagedPng[40] ^= 0x5a;   // inside the image data: its CRC no longer matches

    // Each case must give a null image, not a partial or empty-sized one.
    const std::pair<const char*, Bytes> cases[] = {
        { "empty", Bytes() },
        { "text", Bytes ({ 'h', 'e', 'l', 'l', 'o' }) },
        { "JPEG start only", Bytes ({ 0xFF, 0xD8, 0xFF }) },
        { "PNG signature only", Bytes ({ 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A }) },
        { "GIF signature only", Bytes ({ 'G', 'I', 'F', '8', '9', 'a' }) },
        { "JPEG cut inside its header", prefix (jpegBytes (cornerImage (40, 40, 0)), 100) },
        { "PNG cut in half", prefix (pngBytes (cornerImage (40, 40, 0)), 120) },
        { "damaged PNG", damagedPng },
        { "GIF cut inside its frame", prefix (gifFile (40, 40, false, -1), 900) },
        { "GIF frame without width", gifDeclaring (0, 5) },
        { "JPEG without height", jpegDeclaring (jpegBytes (cornerImage (16, 16, 0)), 16, 0) },
    };

    for (const auto& [name, bytes] : cases)
        EXPECT_TRUE (decode (bytes).isNull()) << name;

    // A null data pointer with a non-zero size must also give a null image.
    EXPECT_TRUE (decodePicture (nullptr, 10).isNull());
}

TEST (DecodePicture, RefusesDeclaredSizesBeyondTheLimitBeforeDecoding)
{
    // Small files declaring 3.6 gigapixels: decoding them would allocate over 10 GB.
    EXPECT_TRUE (decode (jpegDeclaring (jpegBytes (cornerImage (16, 16, 0)), 60000, 60000)).isNull());
    // The IHDR is rewritten with its CRC recomputed, so the header itself stays valid.
    EXPECT_TRUE (decode (pngDeclaring (pngBytes (cornerImage (16, 16, 0)), 60000, 60000)).isNull());
    // The GIF frame declares 65535 by 65535 while holding only a few bytes of LZW data.
    EXPECT_TRUE (decode (gifDeclaring (65535, 65535)).isNull());

    // Just over the limit in one long side.
    EXPECT_TRUE (decode (pngDeclaring (pngBytes (cornerImage (16, 16, 0)), 1000000, 135)).isNull());
}

TEST (DecodePicture, ATruncatedJpegStillGivesAPictureOfItsSize)
{
    auto bytes = jpegBytes (cornerImage (160, 120, 0));
    // Keeps the first 60 percent of the bytes; the decoder must still give the full declared 160
    // by 120.
    bytes.resize (bytes.size() * 6 / 10);

    const auto image = decode (bytes);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 160);
    EXPECT_EQ (image.getHeight(), 120);
    EXPECT_EQ (redCornerOf (image), 0);
}

TEST (DecodePicture, SurvivesDamagedFiles)
{
    // JUCE's own decoders crash on some of these within a few hundred tries.
    const Bytes originals[] = { jpegBytes (cornerImage (60, 40, 0)), jpegFile (false, true),
                                pngBytes (cornerImage (60, 40, 0)), pngFile (PNG_COLOR_TYPE_PALETTE, 8, true, true),
                                gifFile (60, 40, true, 3) };
    // A fixed seed makes every damaged file the same on each run, so a failure can be repeated.
    std::mt19937 random (2024);

    for (const auto& original : originals)
    {
        for (int round = 0; round < 400; ++round)
        {
            auto bytes = original;

            // One round in three cuts the file to a random length below its full size, possibly
            // zero; the others replace 1 to 6 bytes.
            if (round % 3 == 0)
            {
                bytes.resize (random() % bytes.size());
            }
            else
            {
                // Rounds with round % 3 == 1 hit only the first 200 bytes, where the headers are;
                // the rest may hit any byte.
                const auto range = round % 3 == 1 ? std::min<size_t> (bytes.size(), 200) : bytes.size();

                for (int flips = 1 + (int) (random() % 6); --flips >= 0;)
                    bytes[random() % range] = (uint8_t) random();
            }

            const auto image = decode (bytes);

            // Any picture that does come back must stay within maximumPicturePixels; the product
            // is taken in 64 bits so it cannot overflow int.
            if (image.isValid())
                ASSERT_LE ((juce::int64) image.getWidth() * image.getHeight(), maximumPicturePixels);
        }
    }
}

namespace
{
    /** The picture as an 8-bit RGB or RGBA PNG, optionally interlaced, written by libpng. */
    Bytes pngOf (const juce::Image& image, bool interlaced)
    {
        const auto hasAlpha = image.hasAlphaChannel();
        const auto channels = hasAlpha ? 4 : 3;
        Bytes pixels;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto colour = image.getPixelAt (x, y);
                // Pixels are packed tightly as 3 or 4 bytes each, matching the width * channels
                // stride of the row pointers below.
                pixels.insert (pixels.end(), { colour.getRed(), colour.getGreen(), colour.getBlue() });

                if (hasAlpha)
                    pixels.push_back (colour.getAlpha());
            }

        Bytes out;
        auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        auto* info = png_create_info_struct (png);
        png_set_write_fn (png, &out, [] (png_structp p, png_bytep data, png_size_t n)
        {
            auto& o = *static_cast<Bytes*> (png_get_io_ptr (p));
            o.insert (o.end(), data, data + n);
        }, nullptr);
        png_set_IHDR (png, info, (png_uint_32) image.getWidth(), (png_uint_32) image.getHeight(), 8,
                      hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                      interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info (png, info);
        std::vector<png_bytep> rows ((size_t) image.getHeight());

        for (size_t y = 0; y < rows.size(); ++y)
            rows[y] = pixels.data() + y * (size_t) image.getWidth() * (size_t) channels;

        png_write_image (png, rows.data());
        png_write_end (png, nullptr);
        png_destroy_write_struct (&png, &info);
        return out;
    }

    juce::Image gradient (juce::Image::PixelFormat format, int w, int h)
    {
        juce::Image image (format, w, h, true);
        juce::Graphics g (image);
        // ARGB gradients start at alpha 0.3 so the translucent PNG cases carry partial alpha.
        const auto alpha = format == juce::Image::ARGB ? 0.3f : 1.0f;
        g.setGradientFill (juce::ColourGradient (juce::Colours::red.withAlpha (alpha), 0, 0,
                                                 juce::Colours::cyan.withAlpha (alpha + 0.6f), (float) w, (float) h, false));
        g.fillAll();
        g.setColour (juce::Colours::yellow);
        g.fillRect (w / 2, 0, w / 2, h / 3);   // a hard edge, where a row or column put in the wrong place shows
        return image;
    }

    /** Per byte of a pixel, its mean over the picture. */
    std::vector<double> meanBytes (const juce::Image& image)
    {
        // One mean per stored byte of a pixel, 3 for RGB and 4 for ARGB, in the order the bitmap
        // stores them.
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        std::vector<double> means ((size_t) data.pixelStride);

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                for (int c = 0; c < data.pixelStride; ++c)
                    means[(size_t) c] += data.getPixelPointer (x, y)[c];

        // Each sum is divided by the pixel count.
        for (auto& m : means)
            m /= (double) image.getWidth() * image.getHeight();

        return means;
    }

    /** The mean size of the differences of the two pictures' bytes. */
    double meanDifference (const juce::Image& a, const juce::Image& b)
    {
        // Reads b with a's bounds and stride; the tests call it only after asserting that bounds
        // and format match.
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
        double sizes = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                for (int c = 0; c < da.pixelStride; ++c)
                    sizes += std::abs ((int) da.getPixelPointer (x, y)[c] - (int) db.getPixelPointer (x, y)[c]);

        // For example 100 RGB pixels whose bytes differ by 600 in total give 600 / 300 = 2.0.
        return sizes / ((double) a.getWidth() * a.getHeight() * da.pixelStride);
    }
}

TEST (DecodePicture, PngAndGifShrinkWhileDecodingToWhatTheFullPictureShrinksTo)
{
    struct Case { const char* name; Bytes bytes; bool smooth; };
    // Only gradients are marked smooth; random 16-bit and palette pixels and the GIF index pattern
    // are noisy, so for them only the means are checked.
    const Case cases[] = {
        { "PNG", pngOf (gradient (juce::Image::RGB, 301, 203), false), true },
        { "PNG, interlaced", pngOf (gradient (juce::Image::RGB, 301, 203), true), true },
        { "translucent PNG", pngOf (gradient (juce::Image::ARGB, 203, 301), false), true },
        { "translucent PNG, interlaced", pngOf (gradient (juce::Image::ARGB, 203, 301), true), true },
        { "16-bit RGB PNG, interlaced", pngFile (PNG_COLOR_TYPE_RGB, 16, true, false, 301, 203), false },
        { "palette PNG with alpha, interlaced", pngFile (PNG_COLOR_TYPE_PALETTE, 8, true, true, 301, 203), false },
        { "GIF", gifFile (301, 203, false, -1), false },
        { "GIF, interlaced, transparent", gifFile (203, 301, true, 5), false },
    };

    for (const auto& c : cases)
    {
        const auto full = decode (c.bytes);
        ASSERT_TRUE (full.isValid()) << c.name;

        // With 301-pixel sides, 300 shrinks by a single pixel, while 100 and 7 shrink by large
        // factors.
        for (const auto limit : { 300, 100, 7 })
        {
            SCOPED_TRACE (std::string (c.name) + ", limit " + std::to_string (limit));
            // The reference is the full decode downscaled afterwards; the shrinking decode must
            // match its bounds and format exactly.
            const auto expected = downscaleToMaxDimension (full, limit);
            const auto shrunk = decodeUprightThumbnail (c.bytes.data(), c.bytes.size(), limit);

            ASSERT_EQ (shrunk.getBounds(), expected.getBounds());
            ASSERT_EQ (shrunk.getFormat(), expected.getFormat());

            // Averaging keeps the colours of each region: the whole picture's mean stays, also
            // where resampling a noisy picture or shrinking by a large factor would not, and a
            // smooth picture stays close to the resampled one everywhere, its edge where it was.
            const auto fullMeans = meanBytes (full);
            const auto shrunkMeans = meanBytes (shrunk);

            // Each byte's mean must stay within 2 of the full picture's mean.
            for (size_t channel = 0; channel < fullMeans.size(); ++channel)
                EXPECT_NEAR (shrunkMeans[channel], fullMeans[channel], 2.0) << "byte " << channel;

            // Closeness to the reference is required only for smooth pictures and the two larger
            // limits.
            if (c.smooth && limit >= 100)
                EXPECT_LT (meanDifference (shrunk, expected), 3.0);
        }

        // A limit of 0, or one above both sides such as 400, must give the full decode unchanged.
        EXPECT_TRUE (samePixels (decodeUprightThumbnail (c.bytes.data(), c.bytes.size(), 0), full)) << c.name;
        EXPECT_TRUE (samePixels (decodeUprightThumbnail (c.bytes.data(), c.bytes.size(), 400), full)) << c.name;
    }
}

TEST (JpegEncoding, writes_the_same_file_as_the_framework_writer_at_quality_90)
{
    // Odd sides leave partial blocks and subsampled edges; an ARGB picture takes the framework's
    // own writer.
    struct Case { const char* name; juce::Image image; };
    const Case cases[] = {
        { "1x1", photo_fixtures::makePhoto (photo_fixtures::Content::noise, 1, 1, 1) },
        { "odd sides", photo_fixtures::makePhoto (photo_fixtures::Content::edges, 45, 19, 2) },
        { "photo", photo_fixtures::makePhoto (photo_fixtures::Content::noise, 641, 479, 3) },
        { "text", photo_fixtures::makePhoto (photo_fixtures::Content::text, 300, 200, 4) },
        { "ARGB", juce::Image (juce::Image::ARGB, 33, 17, true) },
    };

    for (const auto& c : cases)
    {
        juce::MemoryOutputStream ours;
        ASSERT_TRUE (writeJpeg (c.image, ours)) << c.name;

        juce::JPEGImageFormat framework;
        // Quality 0.9 is the setting writeJpeg's output must match byte for byte.
        framework.setQuality (0.9f);
        juce::MemoryOutputStream theirs;
        ASSERT_TRUE (framework.writeImageToStream (c.image, theirs)) << c.name;

        // MemoryBlock equality compares size and content; the sizes are printed to show how far
        // apart the files are.
        EXPECT_EQ (ours.getMemoryBlock(), theirs.getMemoryBlock()) << c.name << ": " << ours.getDataSize()
                                                                   << " against " << theirs.getDataSize() << " bytes";
    }
}

TEST (DecodingInto, never_writes_into_pixels_that_another_picture_shares)
{
    // Both photos carry EXIF orientation 6, so the upright decoders must turn them rather than
    // copy rows through.
    const auto first = jpegWithOrientation (photo_fixtures::makePhoto (photo_fixtures::Content::edges, 40, 30, 1), 6);
    const auto second = jpegWithOrientation (photo_fixtures::makePhoto (photo_fixtures::Content::noise, 40, 30, 2), 6);

    juce::Image picture;
    ASSERT_TRUE (decodeUprightPictureInto (first.data(), first.size(), picture));
    // kept shares picture's pixel data as juce::Image is reference counted, while keptCopy holds
    // its own copy to compare against.
    const auto kept = picture;
    const auto keptCopy = kept.createCopy();

    // The same size again, while the first picture is still held elsewhere.
    ASSERT_TRUE (decodeUprightPictureInto (second.data(), second.size(), picture));
    EXPECT_TRUE (samePixels (kept, keptCopy));
    EXPECT_TRUE (samePixels (picture, decodeUprightPicture (second.data(), second.size())));

    // Bytes that are no picture leave none behind.
    const Bytes text { 'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e' };
    EXPECT_FALSE (decodeUprightPictureInto (text.data(), text.size(), picture));
    // A failed decode must also leave picture null rather than holding the earlier pixels.
    EXPECT_TRUE (picture.isNull());
}
