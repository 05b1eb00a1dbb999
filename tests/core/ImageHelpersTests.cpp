/*
 * Tests the picture helpers that read an EXIF orientation from JPEG or bare TIFF bytes, turn an
 * image upright by that value, and shrink an image to a largest side. Fixture builders make JPEG
 * and PNG bytes with chosen orientation values, extra segments and hand-edited TIFF blocks, and
 * every reader case expects either the stored value or the fallback 1. Turned images are compared
 * byte for byte with a slow reference that moves each pixel through a Colour, which checks the
 * fast copy in every pixel format. The downscale cases pin how the smaller side is truncated.
 */
#include "core/ImageHelpers.h"
#include "core/PictureDecoding.h"
#include "tests/support/PictureFixtures.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
    // Passes the whole buffer, so each reader test hands the reader exactly the bytes it built.
    int orientationOf (const Bytes& bytes)
    {
        return readJpegOrientation (bytes.data(), bytes.size());
    }

    const Bytes& smallJpeg()
    {
        // Encoded once on first use and shared by reference; tests that edit it take a copy first,
        // as afterJfif does.
        static const auto bytes = jpegBytes (cornerImage (16, 8, 0));
        return bytes;
    }
}

TEST (ReadJpegOrientation, ReadsEveryValueInBothByteOrders)
{
    // Covers all eight defined values in both TIFF byte orders; the failure message names the
    // order by its TIFF mark, II for little-endian and MM for big-endian.
    for (auto bigEndian : { false, true })
        for (int orientation = 1; orientation <= 8; ++orientation)
            EXPECT_EQ (orientationOf (jpegWithOrientation (cornerImage (16, 8, 0), orientation, bigEndian)), orientation)
                << orientation << (bigEndian ? " MM" : " II");
}

TEST (ReadJpegOrientation, WalksPastOtherSegmentsBeforeTheExifBlock)
{
    // Three segments the reader must skip by their length fields: a comment, another APPn, and an
    // APP1 whose payload lacks the Exif header. The first APP1 alone therefore does not decide the
    // result.
    const auto comment = segment (0xFE, { 'h', 'e', 'l', 'l', 'o' });
    const auto otherApp = segment (0xE2, Bytes (40, 0x11));
    const auto app1WithoutExif = segment (0xE1, { 'h', 't', 't', 'p', ':', '/', '/' });

    EXPECT_EQ (orientationOf (withSegments (smallJpeg(), { comment, otherApp, app1WithoutExif,
                                                            exifSegment (orientationTiff (6, true)) })), 6);

    // Behind the encoder's own JFIF segment, as phones write it.
    Bytes afterJfif (smallJpeg());
    // The segment after the two-byte start marker begins at offset 2. Its big-endian length at
    // offset 4 counts the two length bytes but not the marker, so the segment ends at 4 + length;
    // a length of 16 puts the insertion at offset 20.
    const auto jfifEnd = 4 + ((size_t) afterJfif[4] << 8 | afterJfif[5]);
    const auto exif = exifSegment (orientationTiff (8, false));
    // The cast to long is for the iterator arithmetic.
    afterJfif.insert (afterJfif.begin() + (long) jfifEnd, exif.begin(), exif.end());
    EXPECT_EQ (orientationOf (afterJfif), 8);
}

TEST (ReadJpegOrientation, RefusesWhatItCannotReadAsOne)
{
    // The IFD0 offset sits at bytes 4 to 7 of the header, little-endian here. The reader has to
    // check it against the segment's length instead of reading past it.
    Bytes ifdBeyondSegment = orientationTiff (6, false);
    ifdBeyondSegment[4] = 0xE8;   // IFD0 at offset 1000
    ifdBeyondSegment[5] = 0x03;

    // The entry with the tag is the second; cut the block inside it.
    auto entryCut = orientationTiff (6, false);
    // The 8 header bytes, 2 count bytes and the 12-byte first entry end at 22, so 31 bytes stop 9
    // bytes into the second entry.
    entryCut.resize (8 + 2 + 12 + 9);

    // The expected result is 1 although a good Exif segment follows, so the first segment carrying
    // the Exif header ends the search even when it is too short to read.
    const auto exifTooShort = segment (0xE1, { 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0 });
    // Its only entry is tag 0x0100, the TIFF image width, so the block parses but holds no
    // orientation.
    const auto firstWithoutTag = exifSegment (tiffBlock ({ { 0x0100, 640 } }, false));
    auto truncatedInsideExif = jpegWithOrientation (cornerImage (16, 8, 0), 6);
    // Twenty bytes end inside the Exif segment, whose declared length then runs past the data.
    truncatedInsideExif.resize (20);

    // Every case must read as 1, meaning upright: other formats, short or empty input, the
    // out-of-range values 0 and 9, and damaged structure.
    const std::pair<const char*, Bytes> cases[] = {
        { "PNG bytes", pngBytes (cornerImage (8, 8, 0)) },
        { "text", Bytes ({ 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd' }) },
        { "five bytes", Bytes ({ 0xFF, 0xD8, 0xFF, 0xE1, 0x00 }) },
        { "empty", Bytes() },
        { "exif segment below 16 bytes", withSegments (smallJpeg(), { exifTooShort, exifSegment (orientationTiff (6, false)) }) },
        { "IFD0 beyond the segment", withSegments (smallJpeg(), { exifSegment (ifdBeyondSegment) }) },
        { "entry cut short", withSegments (smallJpeg(), { exifSegment (entryCut) }) },
        { "value 0", jpegWithOrientation (cornerImage (16, 8, 0), 0) },
        { "value 9", jpegWithOrientation (cornerImage (16, 8, 0), 9) },
        { "first exif block decides", withSegments (smallJpeg(), { firstWithoutTag, exifSegment (orientationTiff (6, false)) }) },
        { "segment runs past the data", truncatedInsideExif },
        { "no exif at all", smallJpeg() },
    };

    for (const auto& [name, bytes] : cases)
        EXPECT_EQ (orientationOf (bytes), 1) << name;

    // A null pointer with a non-zero size is refused before any byte is read.
    EXPECT_EQ (readJpegOrientation (nullptr, 100), 1);
}

TEST (ReadTiffOrientation, ChecksTheHeader)
{
    // The bare TIFF reader takes the block as it follows the Exif header, without the JPEG around
    // it.
    EXPECT_EQ (readTiffOrientation (orientationTiff (3, false).data(), orientationTiff (3, false).size()), 3);
    EXPECT_EQ (readTiffOrientation (orientationTiff (3, true).data(), orientationTiff (3, true).size()), 3);

    auto mixedOrder = orientationTiff (3, false);
    // "IM" is neither byte-order mark, so the header is rejected rather than read in either order.
    mixedOrder[1] = 'M';
    auto wrongMagic = orientationTiff (3, true);
    // In big-endian order byte 3 is the low byte of the magic 42, so writing 43 there breaks the
    // magic.
    wrongMagic[3] = 43;
    auto noEntries = orientationTiff (3, false);
    // IFD0 starts at offset 8, and its first two bytes are the entry count; with zero entries
    // there is no orientation tag.
    noEntries[8] = 0;
    noEntries[9] = 0;

    // The last block is seven bytes, one short of the eight-byte header, so its IFD0 offset is
    // incomplete.
    for (const auto& block : { mixedOrder, wrongMagic, noEntries, Bytes ({ 'I', 'I', 42, 0, 8, 0, 0 }) })
        EXPECT_EQ (readTiffOrientation (block.data(), block.size()), 1);

    EXPECT_EQ (readTiffOrientation (nullptr, 64), 1);
}

namespace
{
    /** The turn exactly as the table defines it, pixel by pixel through colours. */
    juce::Image referenceOrientation (const juce::Image& input, int orientation)
    {
        const auto w = input.getWidth(), h = input.getHeight();
        // Values 5 to 8 transpose the picture, so the result's width is the input's height.
        const auto swaps = orientation >= 5;
        juce::Image result (input.getFormat(), swaps ? h : w, swaps ? w : h, true);
        const juce::Image::BitmapData src (input, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData dst (result, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < result.getHeight(); ++y)
        {
            for (int x = 0; x < result.getWidth(); ++x)
            {
                juce::Point<int> s;

                // Each case names the source pixel for output (x, y). For 6 on a 4 x 3 input, the
                // result is 3 x 4 and output (0, 0) reads source (0, 2), the bottom-left, which
                // makes a clockwise quarter turn. The default case serves 8, since callers pass
                // only 2 to 8.
                switch (orientation)
                {
                    case 2:  s = { w - 1 - x, y };         break;
                    case 3:  s = { w - 1 - x, h - 1 - y }; break;
                    case 4:  s = { x, h - 1 - y };         break;
                    case 5:  s = { y, x };                 break;
                    case 6:  s = { y, h - 1 - x };         break;
                    case 7:  s = { w - 1 - y, h - 1 - x }; break;
                    default: s = { w - 1 - y, x };         break;
                }

                // Going through Colour keeps the reference independent of each format's byte
                // layout.
                dst.setPixelColour (x, y, src.getPixelColour (s.x, s.y));
            }
        }

        return result;
    }

    juce::Image noiseImage (juce::Image::PixelFormat format, int w, int h)
    {
        // The image is left uninitialised because every pixel is written below.
        juce::Image image (format, w, h, false);
        // A fixed seed gives the same noise on every run, so a failure reproduces.
        juce::Random random (1234);
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                data.setPixelColour (x, y, juce::Colour ((juce::uint32) random.nextInt()));

        return image;
    }

    bool samePixelBytes (const juce::Image& a, const juce::Image& b)
    {
        // A difference in format or size fails at once, before any pixel is read.
        if (a.getFormat() != b.getFormat() || a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
            return false;

        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < a.getHeight(); ++y)
            if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
                return false;

        return true;
    }
}

TEST (ApplyOrientation, GivesExactlyThePixelsOfTheTableForEveryFormat)
{
    // Sides that are not multiples of the copy's tile size.
    for (auto format : { juce::Image::RGB, juce::Image::ARGB, juce::Image::SingleChannel })
    {
        const auto input = noiseImage (format, 131, 70);

        for (int orientation = 2; orientation <= 8; ++orientation)
        {
            // Orientation 1 is left out here; a later test checks that it returns the input
            // itself.
            const auto result = applyOrientation (input, orientation);
            EXPECT_TRUE (samePixelBytes (result, referenceOrientation (input, orientation)))
                << "format " << (int) format << " orientation " << orientation;
        }
    }
}

TEST (ApplyOrientation, ASidewaysJpegIsTurnedWhileDecodedToTheSamePixels)
{
    // Sides that are no multiples of the decoder's bands or blocks: within one band, and over
    // several with a partial last one.
    for (const auto& size : { juce::Point<int> (45, 19), juce::Point<int> (37, 150) })
    for (int orientation = 1; orientation <= 8; ++orientation)
    {
        const auto picture = noiseImage (juce::Image::RGB, size.x, size.y);
        const auto file = jpegWithOrientation (picture, orientation);
        // decodePicture returns the stored pixels unturned, so turning them with the reference
        // gives what decodeUprightPicture must produce.
        const auto decoded = decodePicture (file.data(), file.size());
        ASSERT_TRUE (decoded.isValid());

        // For orientation 1 the decoded pixels themselves are expected.
        const auto expected = orientation > 1 ? referenceOrientation (decoded, orientation) : decoded;
        EXPECT_TRUE (samePixelBytes (decodeUprightPicture (file.data(), file.size()), expected))
            << size.x << "x" << size.y << ", orientation " << orientation;
    }
}

TEST (ApplyOrientation, QuarterTurnsOfALandscapePhoto)
{
    juce::Image input (juce::Image::RGB, 4000, 3000, true);
    // One marked pixel per corner shows where that corner lands after a turn.
    input.setPixelAt (0, 2999, juce::Colours::red);       // bottom-left
    input.setPixelAt (3999, 0, juce::Colours::lime);      // top-right

    // Orientation 6 is a clockwise quarter turn: the bottom-left corner becomes the top-left, and
    // 4000 x 3000 becomes 3000 x 4000.
    const auto clockwise = applyOrientation (input, 6);
    EXPECT_EQ (clockwise.getWidth(), 3000);
    EXPECT_EQ (clockwise.getHeight(), 4000);
    EXPECT_EQ (clockwise.getPixelAt (0, 0), juce::Colours::red);

    // Orientation 8 turns the other way and brings the top-right corner to the top-left.
    const auto counterClockwise = applyOrientation (input, 8);
    EXPECT_EQ (counterClockwise.getWidth(), 3000);
    EXPECT_EQ (counterClockwise.getPixelAt (0, 0), juce::Colours::lime);
}

TEST (ApplyOrientation, LeavesOtherValuesAndNullImagesAlone)
{
    const juce::Image input (juce::Image::RGB, 5, 3, true);

    // juce::Image's == compares the shared pixel data, so these checks pass only when the very
    // input comes back, not a copy.
    for (auto orientation : { 1, 0, 9, -1 })
        EXPECT_TRUE (applyOrientation (input, orientation) == input) << orientation;

    EXPECT_TRUE (applyOrientation (juce::Image(), 6).isNull());
}

TEST (DownscaleToMaxDimension, ShrinksTheLargerSideToTheLimit)
{
    struct Case { int w, h, limit, expectedW, expectedH; };
    // Both sides scale by limit over the larger side and are truncated. 2268 / 4032 = 0.5625 turns
    // 3024 into 1701, and 3000 * 1134 / 4000 = 850.5 gives 850. For 4216 x 100 the height comes to
    // 53.8, truncated to 53. For 4536 x 1 the scale of 0.5 would make the height 0, so it is held
    // at 1.
    const Case cases[] = {
        { 4032, 3024, 2268, 2268, 1701 },
        { 3000, 4000, 1134, 850, 1134 },
        { 4216, 100, 2268, 2267, 53 },     // the single-precision product falls just below 2268
        { 4536, 1, 2268, 2268, 1 },        // a side never shrinks to nothing
    };

    for (const auto& c : cases)
    {
        const auto result = downscaleToMaxDimension (juce::Image (juce::Image::RGB, c.w, c.h, true), c.limit);
        EXPECT_EQ (result.getWidth(), c.expectedW) << c.w << "x" << c.h;
        EXPECT_EQ (result.getHeight(), c.expectedH) << c.w << "x" << c.h;
    }
}

TEST (DownscaleToMaxDimension, ReturnsTheInputWhenItFitsOrThereIsNoLimit)
{
    const juce::Image fits (juce::Image::RGB, 2268, 1000, true);
    // A side exactly at the limit fits, and the same image comes back.
    EXPECT_TRUE (downscaleToMaxDimension (fits, 2268) == fits);

    const juce::Image large (juce::Image::RGB, 3000, 20, true);

    // A limit of zero or below means no limit.
    for (auto limit : { 0, -5 })
        EXPECT_TRUE (downscaleToMaxDimension (large, limit) == large) << limit;

    EXPECT_TRUE (downscaleToMaxDimension (juce::Image(), 10).isNull());
}

TEST (DownscaleToMaxDimension, KeepsTheColours)
{
    juce::Image input (juce::Image::RGB, 800, 600, false);
    // A uniform colour stays the same under any filtering, so a changed pixel means the channels
    // were shifted. 800 x 600 shrinks to 100 x 75, and (50, 37) lies near its middle.
    input.clear (input.getBounds(), juce::Colour (200, 40, 90));
    const auto result = downscaleToMaxDimension (input, 100);

    ASSERT_EQ (result.getWidth(), 100);
    EXPECT_EQ (result.getPixelAt (50, 37), juce::Colour (200, 40, 90));
}
