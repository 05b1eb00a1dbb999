/*
 * Encodes images as JPEG at quality 90 and turns JPEG bytes into data URLs. A valid RGB image is
 * compressed by libjpeg straight from its rows, and the output goes through StreamDestination's
 * fixed buffer into a JUCE stream; any other image goes to the framework's JPEG writer.
 * encodeDisplayedPicture writes once, marks the quarter turns into those bytes, and builds the
 * data URL from the same marked bytes, so the held bytes and the URL always agree.
 */
#include "core/PictureEncoding.h"
#include "core/PictureDecoders.h"
#include "core/TextHelpers.h"
#include "core/JpegError.h"
#include "core/QuarterTurns.h"

#include <boost/beast/core/detail/base64.hpp>

namespace base64 = boost::beast::detail::base64;

namespace
{
    /** The compressed bytes go to the stream a buffer at a time. */
    struct StreamDestination
    {
        // Must stay the first member: info->dest points at it, and of() casts that pointer back to
        // the whole struct.
        jpeg_destination_mgr manager;
        juce::OutputStream* stream;
        // Sticky: once any write fails it stays true, and writeRgbJpeg reports failure even though
        // compression went on.
        bool failed;
        JOCTET buffer[16384];

        static StreamDestination& of (j_compress_ptr info) { return *reinterpret_cast<StreamDestination*> (info->dest); }

        static void start (j_compress_ptr info)
        {
            auto& destination = of (info);
            destination.manager.next_output_byte = destination.buffer;
            destination.manager.free_in_buffer = sizeof (destination.buffer);
        }

        // libjpeg calls this only when the buffer is full, so the whole buffer is written, and
        // then the pointer and free count are reset for the next run.
        static boolean flush (j_compress_ptr info)
        {
            auto& destination = of (info);
            destination.failed |= ! destination.stream->write (destination.buffer, sizeof (destination.buffer));
            start (info);
            return TRUE;
        }

        static void finish (j_compress_ptr info)
        {
            auto& destination = of (info);
            // Bytes left over in a partly filled last buffer, for example 16384 - 16000 = 384;
            // nothing is written when the buffer is empty.
            const auto used = sizeof (destination.buffer) - destination.manager.free_in_buffer;
            destination.failed |= used > 0 && ! destination.stream->write (destination.buffer, used);
        }
    };

    // Holds only trivially destructible locals, as longjmp skips destructors.
    bool compressLines (jpeg_compress_struct& info, JpegError& error, const juce::Image::BitmapData& lines)
    {
        // A longjmp to error.jump comes back here with a nonzero value, and compression then
        // reports failure.
        if (setjmp (error.jump) != 0)
            return false;

        jpeg_create_compress (&info);
        // Set after jpeg_create_compress, which clears the struct but keeps err and client_data.
        info.dest = &reinterpret_cast<StreamDestination*> (info.client_data)->manager;
        info.image_width = (JDIMENSION) lines.width;
        info.image_height = (JDIMENSION) lines.height;
        info.input_components = 3;
        // Each row is handed over as 3 bytes per pixel in memory order, so the colour space
        // follows the byte order the pixels use.
        info.in_color_space = pixelsAreStoredAsBgr() ? JCS_EXT_BGR : JCS_EXT_RGB;
        jpeg_set_defaults (&info);

        // The framework's writer's settings, so that both write the same file.
        info.dct_method = JDCT_FLOAT;
        // Optimized Huffman tables cost an extra pass but give smaller files.
        info.optimize_coding = TRUE;
        jpeg_set_quality (&info, 90, TRUE);

        jpeg_start_compress (&info, TRUE);

        // Rows go in batches of at most 16; a height of 40 gives 16, 16 and 8. first comes from
        // next_scanline, so a call that took fewer rows would resume where it stopped.
        while (info.next_scanline < info.image_height)
        {
            JSAMPROW rows[16];
            const auto first = (int) info.next_scanline;
            const auto count = juce::jmin (16, lines.height - first);

            for (int i = 0; i < count; ++i)
                rows[i] = lines.getLinePointer (first + i);

            jpeg_write_scanlines (&info, rows, (JDIMENSION) count);
        }

        jpeg_finish_compress (&info);
        return true;
    }

    /** An RGB image written by the system's JPEG library straight from its rows; several times
        faster than the framework's writer, which copies every pixel and has no vector code. */
    bool writeRgbJpeg (const juce::Image& image, juce::OutputStream& stream)
    {
        StreamDestination destination {};
        destination.manager.init_destination = StreamDestination::start;
        destination.manager.empty_output_buffer = StreamDestination::flush;
        destination.manager.term_destination = StreamDestination::finish;
        destination.stream = &stream;

        jpeg_compress_struct info {};
        JpegError error {};
        info.err = jpeg_std_error (&error.manager);
        error.manager.error_exit = leaveJpegWork;
        info.client_data = &destination;

        const juce::Image::BitmapData lines (image, juce::Image::BitmapData::readOnly);
        // The rows go to libjpeg as they are, so only a 3-byte pixel stride is compressed; any
        // other stride reports failure without calling compressLines.
        const auto written = lines.pixelStride == 3 && compressLines (info, error, lines);
        jpeg_destroy_compress (&info);
        // Succeeds only when compression finished and every write to the stream succeeded.
        return written && ! destination.failed;
    }
}

bool writeJpeg (const juce::Image& image, juce::OutputStream& stream)
{
    // Invalid and non-RGB images, such as ARGB, take the framework's writer at the same quality.
    if (image.isValid() && image.getFormat() == juce::Image::RGB)
        return writeRgbJpeg (image, stream);

    juce::JPEGImageFormat format;
    format.setQuality (0.9f);
    return format.writeImageToStream (image, stream);
}

juce::String jpegDataUrl (const juce::Image& image)
{
    juce::MemoryOutputStream bytes;
    writeJpeg (image, bytes);
    return jpegDataUrl (bytes.getData(), bytes.getDataSize());
}

juce::String jpegDataUrl (const void* bytes, size_t size)
{
    // Pictures are megabytes of text: Beast's Base64 is several times faster than the framework's,
    // which goes through its stream and text classes byte by byte, and writes the same text.
    static constexpr char prefix[] = "data:image/jpeg;base64,";
    constexpr auto prefixLength = sizeof (prefix) - 1;
    // Sized exactly for the output: Base64 takes 4 characters per started group of 3 bytes, so 10
    // bytes give 23 + 16 = 39 characters.
    std::string text (prefixLength + base64::encoded_size (size), '\0');
    std::memcpy (text.data(), prefix, prefixLength);
    base64::encode (text.data() + prefixLength, bytes, size);
    return fromUtf8 (text);
}

DisplayedPicture encodeDisplayedPicture (const juce::Image& image, int quarterTurns)
{
    juce::MemoryBlock bytes;

    {
        // The block takes its final size when this stream is destroyed, so the stream is scoped to
        // end before mark and the data URL read the block.
        juce::MemoryOutputStream stream (bytes, false);
        writeJpeg (image, stream);
    }

    // Marked before the data URL is built, so both the held bytes and the URL carry the count.
    QuarterTurns::mark (bytes, quarterTurns);

    auto dataUrl = jpegDataUrl (bytes.getData(), bytes.getSize());
    // An invalid image gets empty bounds.
    return { HeldImage (std::move (bytes), image.isValid() ? image.getBounds() : juce::Rectangle<int>()),
             std::move (dataUrl) };
}
