#include "core/ImageHelpers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
    class TiffReader
    {
    public:
        TiffReader (const uint8_t* b, size_t n, bool little) : bytes (b), size (n), littleEndian (little) {}

        // 0 when the two bytes do not lie within the block.
        uint32_t read16 (uint64_t offset) const
        {
            if (offset + 2 > size)
                return 0;

            const auto* p = bytes + offset;
            return littleEndian ? (uint32_t) (p[0] | (p[1] << 8)) : (uint32_t) ((p[0] << 8) | p[1]);
        }

        // The IFD0 offset; 0 when the block is shorter than a TIFF header.
        uint32_t readIfdOffset() const
        {
            if (size < 8)
                return 0;

            const auto* p = bytes + 4;
            return littleEndian ? ((uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24))
                                : (((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | (uint32_t) p[3]);
        }

    private:
        const uint8_t* bytes;
        size_t size;
        bool littleEndian;
    };

    /** Where source pixel (sx, sy) goes in the upright picture, as byte steps from its first
        byte: a source column moves it by stepPerColumn bytes, a source row by stepPerRow. */
    struct DestinationWalk
    {
        ptrdiff_t origin, stepPerColumn, stepPerRow;
    };

    DestinationWalk destinationWalkFor (int orientation, ptrdiff_t w, ptrdiff_t h, ptrdiff_t pixel, ptrdiff_t line)
    {
        // Destination (dx, dy) = (ax + bx sx + cx sy, ay + by sx + cy sy), following the EXIF transforms.
        struct Terms { ptrdiff_t ax, bx, cx, ay, by, cy; };
        Terms t {};

        switch (orientation)
        {
            case 2:  t = { w - 1, -1, 0, 0, 0, 1 };          break;   // mirror left to right
            case 3:  t = { w - 1, -1, 0, h - 1, 0, -1 };     break;   // rotate 180 degrees
            case 4:  t = { 0, 1, 0, h - 1, 0, -1 };          break;   // mirror top to bottom
            case 5:  t = { 0, 0, 1, 0, 1, 0 };               break;   // transpose
            case 6:  t = { h - 1, 0, -1, 0, 1, 0 };          break;   // rotate 90 degrees clockwise
            case 7:  t = { h - 1, 0, -1, w - 1, -1, 0 };     break;   // transverse
            default: t = { 0, 0, 1, w - 1, -1, 0 };          break;   // 8: rotate 90 degrees counter-clockwise
        }

        return { t.ax * pixel + t.ay * line,
                 t.bx * pixel + t.by * line,
                 t.cx * pixel + t.cy * line };
    }

    /** Copies every pixel of the band to its place upright. The destination is written along its
        rows: a band's row at a time without a quarter turn, otherwise a source column of the band
        at a time, which reads the band's few rows side by side. */
    template <typename CopyPixel>
    void copyBand (const juce::Image::BitmapData& band, int firstRow, int rowCount, juce::uint8* destination,
                   const DestinationWalk& walk, bool swapsSides, CopyPixel copyPixel)
    {
        const auto start = walk.origin + walk.stepPerRow * firstRow;

        if (! swapsSides)
        {
            for (int row = 0; row < rowCount; ++row)
            {
                const auto* from = band.getLinePointer (row);
                auto* to = destination + start + walk.stepPerRow * row;

                for (int x = 0; x < band.width; ++x, from += band.pixelStride, to += walk.stepPerColumn)
                    copyPixel (to, from);
            }

            return;
        }

        for (int x = 0; x < band.width; ++x)
        {
            auto* to = destination + start + walk.stepPerColumn * x;

            for (int row = 0; row < rowCount; ++row, to += walk.stepPerRow)
                copyPixel (to, band.getPixelPointer (x, row));
        }
    }
}

void copyBandUpright (const juce::Image::BitmapData& band, int firstRow, int rowCount, int sourceHeight,
                      const juce::Image::BitmapData& upright, int orientation)
{
    const auto walk = destinationWalkFor (orientation, band.width, sourceHeight, upright.pixelStride, upright.lineStride);
    const auto swapsSides = orientation >= 5;

    // Each copy gives the same bytes as reading the pixel's colour and writing it back.
    switch (upright.pixelFormat)
    {
        case juce::Image::RGB:
            copyBand (band, firstRow, rowCount, upright.data, walk, swapsSides, [] (juce::uint8* to, const juce::uint8* from)
            {
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
            });
            break;

        case juce::Image::SingleChannel:
            copyBand (band, firstRow, rowCount, upright.data, walk, swapsSides,
                      [] (juce::uint8* to, const juce::uint8* from) { *to = *from; });
            break;

        case juce::Image::ARGB:
        case juce::Image::UnknownFormat:
        default:
            // A colour read from premultiplied pixels is unpremultiplied, and premultiplied again
            // when written, which can round a translucent pixel.
            copyBand (band, firstRow, rowCount, upright.data, walk, swapsSides, [] (juce::uint8* to, const juce::uint8* from)
            {
                auto pixel = *reinterpret_cast<const juce::PixelARGB*> (from);
                pixel.unpremultiply();
                pixel.premultiply();
                *reinterpret_cast<juce::PixelARGB*> (to) = pixel;
            });
            break;
    }
}

int readTiffOrientation (const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*> (data);

    if (bytes == nullptr || size < 8)
        return 1;

    if (bytes[0] != bytes[1] || (bytes[0] != 'I' && bytes[0] != 'M'))
        return 1;

    const TiffReader reader (bytes, size, bytes[0] == 'I');

    if (reader.read16 (2) != 42)
        return 1;

    const uint64_t ifd = reader.readIfdOffset();

    if (ifd + 2 > size)
        return 1;

    const auto entries = reader.read16 (ifd);

    if (entries == 0)
        return 1;

    for (uint64_t i = 0; i < entries; ++i)
    {
        const auto entry = ifd + 2 + 12 * i;

        if (entry + 12 > size)
            return 1;

        if (reader.read16 (entry) == 0x0112)
        {
            const auto value = reader.read16 (entry + 8);
            return value >= 1 && value <= 8 ? (int) value : 1;
        }
    }

    return 1;
}

int readJpegOrientation (const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*> (data);

    if (bytes == nullptr || size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return 1;

    if (size < 6)
        return 1;

    // Invariant: position + 4 <= size, so the marker and the segment length can be read.
    size_t position = 2;

    for (;;)
    {
        if (bytes[position] != 0xFF)
            return 1;

        const auto marker = bytes[position + 1];

        if (marker == 0xD9 || marker == 0xDA)
            return 1;

        const size_t length = ((size_t) bytes[position + 2] << 8) | bytes[position + 3];

        if (length < 2)
            return 1;

        const auto end = position + 2 + length;

        if (end > size)
            return 1;

        static constexpr uint8_t exifIdentifier[] = { 'E', 'x', 'i', 'f', 0, 0 };

        if (marker == 0xE1 && position + 10 <= size
             && std::memcmp (bytes + position + 4, exifIdentifier, sizeof (exifIdentifier)) == 0)
        {
            // Below 16 bytes the segment cannot hold the identifier and a TIFF header.
            if (length < 16)
                return 1;

            return readTiffOrientation (bytes + position + 10, length - 8);
        }

        if (end + 4 > size)
            return 1;

        position = end;
    }
}

juce::Image applyOrientation (const juce::Image& image, int orientation)
{
    if (orientation < 2 || orientation > 8 || image.isNull())
        return image;

    const auto width = image.getWidth();
    const auto height = image.getHeight();
    const auto swapsSides = orientation >= 5;
    const auto format = image.getFormat();
    const auto knownFormat = format == juce::Image::RGB || format == juce::Image::ARGB
                              || format == juce::Image::SingleChannel;

    juce::Image result (format, swapsSides ? height : width, swapsSides ? width : height,
                        ! knownFormat, juce::NativeImageType());

    if (! knownFormat)
        return result;

    const juce::Image::BitmapData destination (result, juce::Image::BitmapData::writeOnly);

    // Bands of a few rows, as a decoder hands them over.
    for (int firstRow = 0; firstRow < height; firstRow += uprightBandRows)
    {
        const auto rowCount = std::min (uprightBandRows, height - firstRow);
        const juce::Image::BitmapData band (image, 0, firstRow, width, rowCount);
        copyBandUpright (band, firstRow, rowCount, height, destination, orientation);
    }

    return result;
}

juce::Rectangle<int> sizeWithinMaxDimension (int width, int height, int maxDimension)
{
    if (maxDimension < 1 || (width <= maxDimension && height <= maxDimension))
        return { width, height };

    const auto scale = (float) maxDimension / (float) std::max (width, height);
    return { std::max (1, (int) ((float) width * scale)), std::max (1, (int) ((float) height * scale)) };
}

juce::Image downscaleToMaxDimension (const juce::Image& image, int maxDimension)
{
    if (image.isNull())
        return image;

    const auto size = sizeWithinMaxDimension (image.getWidth(), image.getHeight(), maxDimension);

    if (size == image.getBounds())
        return image;

    return image.rescaled (size.getWidth(), size.getHeight(), juce::Graphics::highResamplingQuality);
}
