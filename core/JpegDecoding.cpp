#include "core/PictureDecoders.h"
#include "core/PictureDecoding.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace
{
    struct JpegError
    {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
    };

    [[noreturn]] void leaveJpegDecoding (j_common_ptr info)
    {
        std::longjmp (reinterpret_cast<JpegError*> (info->err)->jump, 1);
    }

    // Damaged data that libjpeg can read past (a truncated file ends in grey) gives warnings only.
    void ignoreJpegMessage (j_common_ptr, int) {}

    // The functions holding setjmp keep only trivially destructible locals, as longjmp skips
    // destructors.
    bool readJpegHeader (jpeg_decompress_struct& info, JpegError& error, const uint8_t* bytes, size_t size)
    {
        if (setjmp (error.jump) != 0)
            return false;

        jpeg_create_decompress (&info);
        jpeg_mem_src (&info, bytes, (unsigned long) size);
        jpeg_read_header (&info, TRUE);
        return true;
    }

    bool readJpegLines (jpeg_decompress_struct& info, JpegError& error, const juce::Image::BitmapData& lines)
    {
        if (setjmp (error.jump) != 0)
            return false;

        // JUCE's own decoder asks for RGB; the same conversion written in the pixels' byte order.
        info.out_color_space = pixelsAreStoredAsBgr() ? JCS_EXT_BGR : JCS_EXT_RGB;
        jpeg_start_decompress (&info);

        if ((int) info.output_width != lines.width || (int) info.output_height != lines.height
             || info.output_components != 3)
            return false;

        while (info.output_scanline < info.output_height)
        {
            JSAMPROW rows[16];
            const auto first = (int) info.output_scanline;
            const auto count = juce::jmin (16, lines.height - first);

            for (int i = 0; i < count; ++i)
                rows[i] = lines.getLinePointer (first + i);

            if (jpeg_read_scanlines (&info, rows, (JDIMENSION) count) == 0)
                return false;
        }

        jpeg_finish_decompress (&info);
        return true;
    }
}

juce::Image decodeJpegPicture (const uint8_t* bytes, size_t size)
{
    jpeg_decompress_struct info {};
    JpegError error {};
    info.err = jpeg_std_error (&error.manager);
    error.manager.error_exit = leaveJpegDecoding;
    error.manager.emit_message = ignoreJpegMessage;

    juce::Image image;

    if (readJpegHeader (info, error, bytes, size)
         && isAcceptedPictureSize (info.image_width, info.image_height))
    {
        image = juce::Image (juce::Image::RGB, (int) info.image_width, (int) info.image_height, false);
        bool decoded;

        {
            const juce::Image::BitmapData lines (image, juce::Image::BitmapData::writeOnly);
            decoded = readJpegLines (info, error, lines);
        }

        if (! decoded)
            image = {};
    }

    jpeg_destroy_decompress (&info);
    return image;
}
