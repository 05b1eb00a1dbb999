/*
 * Decodes the first frame of a GIF held in memory with giflib, optionally shrinking it to fit a
 * largest side. decodeGifPicture opens the bytes through a read callback over a GifSource.
 * readFirstFrame then walks the records, taking the transparent index from extension blocks until
 * the first image descriptor, and readFrame maps palette indices to RGB or ARGB pixels. Rows go
 * either straight into a full-size image or, when shrinking, row by row through a RowDownscaler. A
 * giflib error or an unaccepted frame size gives a null image.
 */
#include "core/PictureDecoders.h"
#include "core/PictureDecoding.h"
#include "core/ImageHelpers.h"
#include "core/RowDownscaler.h"

#include <gif_lib.h>
#include <cstring>
#include <vector>

namespace
{
    struct GifSource
    {
        const uint8_t* bytes;
        size_t size;
        size_t position;
    };

    int readGifData (GifFileType* gif, GifByteType* destination, int length)
    {
        auto& source = *static_cast<GifSource*> (gif->UserData);
        // Copies at most what remains, so a read near the end returns fewer bytes, and none at the
        // end. A negative length copies nothing. position never passes size, so the subtraction
        // cannot wrap.
        const auto count = juce::jmin ((size_t) juce::jmax (0, length), source.size - source.position);
        std::memcpy (destination, source.bytes + source.position, count);
        source.position += count;
        return (int) count;
    }

    /** Reads the extension blocks; a graphic control block that marks a transparent colour sets
        it, as JUCE's reader does. */
    bool readExtension (GifFileType* gif, int& transparentIndex)
    {
        int code = 0;
        GifByteType* block = nullptr;

        if (DGifGetExtension (gif, &code, &block) == GIF_ERROR)
            return false;

        // Only a graphic control block sets the index. The last one that marks a colour wins, and
        // the index stays -1 when none does.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr)
        {
            GraphicsControlBlock control {};

            if (DGifExtensionToGCB (block[0], block + 1, &control) == GIF_OK
                 && control.TransparentColor != NO_TRANSPARENT_COLOR)
                transparentIndex = control.TransparentColor;
        }

        // Every sub-block of the extension is consumed, even in blocks that are ignored, before
        // the next record can be read.
        while (block != nullptr)
            if (DGifGetExtensionNext (gif, &block) == GIF_ERROR)
                return false;

        return true;
    }

    // Interlaced frames come in four passes over every 8th, 8th, 4th and 2nd row.
    constexpr int passStart[] = { 0, 4, 2, 1 };
    constexpr int passStep[] = { 8, 8, 4, 2 };

    /** Hands each row of the frame, in the order the file holds them, to the row function with its
        y and the row's palette indices; false when the data ends early or is damaged. */
    template <typename RowFunction>
    bool readFrameRows (GifFileType* gif, RowFunction&& useRow)
    {
        const auto& frame = gif->Image;
        // One row of indices is reused for every line of the frame.
        std::vector<GifPixelType> indices ((size_t) frame.Width);
        const auto passes = frame.Interlace ? 4 : 1;

        for (int pass = 0; pass < passes; ++pass)
        {
            const auto start = frame.Interlace ? passStart[pass] : 0;
            const auto step = frame.Interlace ? passStep[pass] : 1;

            // For example, an interlaced frame 10 rows high gives rows 0 and 8, then 4, then 2 and
            // 6, then 1, 3, 5, 7 and 9.
            for (int y = start; y < frame.Height; y += step)
            {
                if (DGifGetLine (gif, indices.data(), frame.Width) == GIF_ERROR)
                    return false;

                useRow (y, indices);
            }
        }

        return true;
    }

    juce::Image readFrame (GifFileType* gif, int transparentIndex, int maxDimension)
    {
        if (DGifGetImageDesc (gif) == GIF_ERROR)
            return {};

        const auto& frame = gif->Image;

        if (! isAcceptedPictureSize (frame.Width, frame.Height))
            return {};

        // The frame's colours as JUCE pixels; entries the colour map lacks stay black.
        std::vector<juce::PixelARGB> palette (256, juce::PixelARGB (0xff, 0, 0, 0));

        // The frame's local colour map takes precedence over the global one; with neither, every
        // index decodes to black.
        if (const auto* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap)
            for (int i = 0; i < juce::jmin (256, map->ColorCount); ++i)
                palette[(size_t) i] = juce::PixelARGB (0xff, map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);

        const auto hasAlpha = transparentIndex >= 0;

        // The transparent entry becomes fully transparent black. Its presence alone decides the
        // layout: 4-byte ARGB pixels with it, 3-byte RGB without.
        if (hasAlpha)
            palette[(size_t) transparentIndex] = juce::PixelARGB (0, 0, 0, 0);

        // Indices are single bytes, so every index falls within the 256-entry palette.
        const auto setPixel = [&palette, hasAlpha] (uint8_t* pixel, GifPixelType index)
        {
            if (hasAlpha)
                reinterpret_cast<juce::PixelARGB*> (pixel)->set (palette[index]);
            else
                reinterpret_cast<juce::PixelRGB*> (pixel)->set (palette[index]);
        };

        // For example, a 4000 by 3000 frame with a maximum of 1000 becomes 1000 by 750; a maximum
        // below 1 keeps the full size.
        const auto finalSize = sizeWithinMaxDimension (frame.Width, frame.Height, maxDimension);

        if (finalSize.getWidth() != frame.Width || finalSize.getHeight() != frame.Height)
        {
            // Shrunk while the rows arrive: the full-size frame is never held.
            RowDownscaler downscaler (frame.Width, frame.Height, finalSize, hasAlpha, ! frame.Interlace);
            // A scratch row in the same byte layout as the target image is filled from the palette
            // and handed to the downscaler.
            const auto pixelBytes = hasAlpha ? 4 : 3;
            std::vector<uint8_t> row ((size_t) frame.Width * (size_t) pixelBytes);

            const auto read = readFrameRows (gif, [&] (int y, const std::vector<GifPixelType>& indices)
            {
                for (size_t x = 0; x < indices.size(); ++x)
                    setPixel (row.data() + x * (size_t) pixelBytes, indices[x]);

                // Each row is passed with its own y, because interlaced rows arrive out of order.
                downscaler.addRow (y, row.data(), 0, 1);
            });

            // A frame whose data ends early or is damaged gives a null image rather than a partly
            // filled one.
            return read ? downscaler.finish() : juce::Image();
        }

        // The image is cleared first only when it has alpha; otherwise the rows write every pixel.
        juce::Image image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, frame.Width, frame.Height, hasAlpha);
        const juce::Image::BitmapData lines (image, juce::Image::BitmapData::writeOnly);

        const auto read = readFrameRows (gif, [&] (int y, const std::vector<GifPixelType>& indices)
        {
            for (int x = 0; x < frame.Width; ++x)
                setPixel (lines.getPixelPointer (x, y), indices[(size_t) x]);
        });

        return read ? image : juce::Image();
    }

    juce::Image readFirstFrame (GifFileType* gif, int maxDimension)
    {
        auto transparentIndex = -1;

        // Extensions before the frame are consumed while the transparent index is kept for it; the
        // loop ends at the first frame or at any other record.
        for (;;)
        {
            GifRecordType record = UNDEFINED_RECORD_TYPE;

            if (DGifGetRecordType (gif, &record) == GIF_ERROR)
                return {};

            switch (record)
            {
                case IMAGE_DESC_RECORD_TYPE:
                    return readFrame (gif, transparentIndex, maxDimension);

                case EXTENSION_RECORD_TYPE:
                    if (! readExtension (gif, transparentIndex))
                        return {};
                    break;

                // Reaching the end of the file, or any record other than an extension or an image,
                // before a frame gives a null image.
                case TERMINATE_RECORD_TYPE:
                case UNDEFINED_RECORD_TYPE:
                case SCREEN_DESC_RECORD_TYPE:
                default:
                    return {};
            }
        }
    }
}

juce::Image decodeGifPicture (const uint8_t* bytes, size_t size)
{
    // A maximum of 0 keeps the frame at full size.
    return decodeGifPicture (bytes, size, 0);
}

juce::Image decodeGifPicture (const uint8_t* bytes, size_t size, int maxDimension)
{
    GifSource source { bytes, size, 0 };
    int error = 0;
    // giflib reads the stack-held source through readGifData until DGifCloseFile below.
    auto* gif = DGifOpen (&source, readGifData, &error);

    if (gif == nullptr)
        return {};

    auto image = readFirstFrame (gif, maxDimension);
    // The file is closed whether or not a frame was read.
    DGifCloseFile (gif, &error);
    return image;
}
