/*
 * Decodes PNG bytes from memory into a JUCE image, shrinking it while reading when it exceeds the
 * maximum dimension. readPngHeader reads the size and sets libpng's transforms; then either
 * readPngFullSize reads whole rows straight into the image, or readPngRowsScaled feeds each row,
 * or each interlace pass, into a RowDownscaler. libpng errors longjmp back to the setjmp of
 * whichever small read function is running, and every failure gives an invalid image.
 */
#include "core/PictureDecoders.h"
#include "core/PictureDecoding.h"
#include "core/ImageHelpers.h"
#include "core/RowDownscaler.h"

#include <png.h>
#include <cstring>
#include <vector>

namespace
{
    struct PngSource
    {
        const uint8_t* bytes;
        size_t size;
        size_t position;
    };

    void readPngData (png_structp png, png_bytep destination, png_size_t length)
    {
        auto& source = *static_cast<PngSource*> (png_get_io_ptr (png));

        // position never passes size, so the subtraction cannot wrap; a request past the end
        // raises a libpng error instead of reading beyond the bytes.
        if (length > source.size - source.position)
            png_error (png, "truncated");

        std::memcpy (destination, source.bytes + source.position, length);
        source.position += length;
    }

    [[noreturn]] void leavePngDecoding (png_structp png, png_const_charp)
    {
        // Jumps to the setjmp of the read function that is running; libpng never gets control back
        // after an error.
        png_longjmp (png, 1);
    }

    void ignorePngWarning (png_structp, png_const_charp) {}

    struct PngLayout
    {
        png_uint_32 width = 0, height = 0;
        bool hasAlpha = false, interlaced = false;
        juce::Rectangle<int> finalSize;

        // True when sizeWithinMaxDimension gave anything other than the file's own size.
        bool isShrunk() const { return finalSize.getWidth() != (int) width || finalSize.getHeight() != (int) height; }
    };

    // The functions holding setjmp keep only trivially destructible locals, as longjmp skips
    // destructors. The transforms are those of JUCE's own PNG reader: 8 bits per channel, palette
    // and grey expanded to RGB, alpha when the file has an alpha channel or a transparent colour.
    // A picture that is shrunk gets an interlaced file's passes one by one; otherwise libpng puts
    // them together into whole rows.
    bool readPngHeader (png_structp png, png_infop info, PngLayout& layout, int maxDimension)
    {
        if (setjmp (png_jmpbuf (png)) != 0)
            return false;

        png_read_info (png, info);

        int bitDepth = 0, colourType = 0;
        png_get_IHDR (png, info, &layout.width, &layout.height, &bitDepth, &colourType, nullptr, nullptr, nullptr);

        // Unaccepted sizes are refused before any pixel buffer is allocated.
        if (! isAcceptedPictureSize (layout.width, layout.height))
            return false;

        layout.finalSize = sizeWithinMaxDimension ((int) layout.width, (int) layout.height, maxDimension);

        if (bitDepth == 16)
            png_set_strip_16 (png);

        // Palettes become RGB, and grey below 8 bits is widened to 8 bits.
        if (colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8)
            png_set_expand (png);

        if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb (png);

        const auto hasTransparentColour = png_get_valid (png, info, PNG_INFO_tRNS) != 0;

        if (hasTransparentColour)
            png_set_expand (png);

        if (pixelsAreStoredAsBgr())
            png_set_bgr (png);

        layout.interlaced = png_get_interlace_type (png, info) != PNG_INTERLACE_NONE;

        // Whole-row interlace handling is turned on only for full size, since the shrinking path
        // reads each Adam7 pass itself.
        if (! layout.isShrunk())
            png_set_interlace_handling (png);

        layout.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || hasTransparentColour;
        png_read_update_info (png, info);
        // Checks that rows have exactly the layout the buffers assume, 3 or 4 bytes per pixel; a
        // width of 100 with alpha must give 400 bytes per row.
        return png_get_channels (png, info) == (layout.hasAlpha ? 4 : 3)
                && png_get_rowbytes (png, info) == (png_size_t) layout.width * (layout.hasAlpha ? 4 : 3);
    }

    bool readPngRows (png_structp png, png_bytepp rows)
    {
        if (setjmp (png_jmpbuf (png)) != 0)
            return false;

        png_read_image (png, rows);
        return true;
    }

    /** Every pass's rows into the downscaler, one row at a time. */
    bool readPngRowsScaled (png_structp png, const PngLayout& layout, png_bytep row, RowDownscaler& downscaler)
    {
        if (setjmp (png_jmpbuf (png)) != 0)
            return false;

        // An interlaced PNG uses Adam7, which always has 7 passes.
        const auto passes = layout.interlaced ? 7 : 1;

        for (int pass = 0; pass < passes; ++pass)
        {
            const auto columns = layout.interlaced ? PNG_PASS_COLS (layout.width, pass) : layout.width;
            const auto rows = layout.interlaced ? PNG_PASS_ROWS (layout.height, pass) : layout.height;

            // libpng skips the passes that hold no pixel.
            if (columns == 0 || rows == 0)
                continue;

            for (png_uint_32 r = 0; r < rows; ++r)
            {
                // Without interlace handling, each read returns only the columns of the current
                // pass.
                png_read_row (png, row, nullptr);

                // Places a pass row in the source grid: in pass 0, row r is image row 8r, and its
                // pixels start at column 0 and step by 8.
                if (layout.interlaced)
                    downscaler.addRow ((int) PNG_ROW_FROM_PASS_ROW (r, pass), row,
                                       (int) PNG_PASS_START_COL (pass), 1 << PNG_PASS_COL_SHIFT (pass));
                else
                    downscaler.addRow ((int) r, row, 0, 1);
            }
        }

        return true;
    }

    juce::Image readPngFullSize (png_structp png, const PngLayout& layout)
    {
        juce::Image image (layout.hasAlpha ? juce::Image::ARGB : juce::Image::RGB,
                           (int) layout.width, (int) layout.height, false);
        const juce::Image::BitmapData lines (image, juce::Image::BitmapData::readWrite);
        // The row pointers point into the image itself, so libpng decodes straight into its
        // pixels; this relies on the row size checked in readPngHeader.
        std::vector<png_bytep> rows ((size_t) lines.height);

        for (int y = 0; y < lines.height; ++y)
            rows[(size_t) y] = lines.getLinePointer (y);

        // A failed read drops the partly filled image.
        if (! readPngRows (png, rows.data()))
            return {};

        // The rows hold straight alpha; JUCE's ARGB pixels are premultiplied.
        if (layout.hasAlpha)
            for (int y = 0; y < lines.height; ++y)
                for (int x = 0; x < lines.width; ++x)
                    reinterpret_cast<juce::PixelARGB*> (lines.getPixelPointer (x, y))->premultiply();

        return image;
    }

    juce::Image readPng (png_structp png, png_infop info, int maxDimension)
    {
        PngLayout layout;

        if (! readPngHeader (png, info, layout, maxDimension))
            return {};

        if (! layout.isShrunk())
            return readPngFullSize (png, layout);

        // Interlaced passes revisit earlier rows, so their sums are kept for the whole result
        // rather than one row.
        RowDownscaler downscaler ((int) layout.width, (int) layout.height, layout.finalSize, layout.hasAlpha, ! layout.interlaced);
        // One row of pixels, width times 3 or 4 bytes, reused for every row of every pass.
        std::vector<png_byte> row (png_get_rowbytes (png, info));

        if (! readPngRowsScaled (png, layout, row.data(), downscaler))
            return {};

        return downscaler.finish();
    }
}

juce::Image decodePngPicture (const uint8_t* bytes, size_t size)
{
    // Passes a maxDimension of 0 to the three-argument overload.
    return decodePngPicture (bytes, size, 0);
}

juce::Image decodePngPicture (const uint8_t* bytes, size_t size, int maxDimension)
{
    // Installs the error handler that longjmps and the handler that ignores warnings.
    auto* png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, leavePngDecoding, ignorePngWarning);

    if (png == nullptr)
        return {};

    auto* info = png_create_info_struct (png);
    juce::Image image;

    if (info != nullptr)
    {
        // Lives on this stack frame until decoding ends; readPngData reaches it through libpng's
        // io pointer.
        PngSource source { bytes, size, 0 };
        png_set_read_fn (png, &source, readPngData);
        image = readPng (png, info, maxDimension);
    }

    // The info struct is passed only when it was created.
    png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr);
    return image;
}
