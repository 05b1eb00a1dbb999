#include "core/ImageHelpers.h"
#include "core/PictureDecoders.h"
#include "core/PictureDecoding.h"
#include "core/JpegError.h"

namespace
{
    // Damaged data that libjpeg can read past (a truncated file ends in grey) gives warnings only.
    void ignoreJpegMessage (j_common_ptr, int) {}

    // Called while the compressed data is read: every further scan of a progressive file means
    // another pass over all of its blocks, so a file of thousands of scans is given up.
    void stopAfterScanLimit (j_common_ptr info)
    {
        if (reinterpret_cast<j_decompress_ptr> (info)->input_scan_number > maximumJpegScans)
            leaveJpegWork (info);
    }

    /** One decoding session: the library's state with error handling that stops at the first fatal
        error, released on destruction. */
    class JpegReader
    {
    public:
        JpegReader (const uint8_t* bytes, size_t size)
        {
            info.err = jpeg_std_error (&error.manager);
            error.manager.error_exit = leaveJpegWork;
            error.manager.emit_message = ignoreJpegMessage;
            progress.progress_monitor = stopAfterScanLimit;
            headerRead = readHeader (info, error, progress, bytes, size);
        }

        ~JpegReader() { jpeg_destroy_decompress (&info); }

        bool hasHeader() const noexcept { return headerRead; }
        int getWidth() const noexcept   { return (int) info.image_width; }
        int getHeight() const noexcept  { return (int) info.image_height; }

        /** The picture at scaleNumerator / 8 of its size (1 to 8), as RGB in the pixels' byte order,
            turned upright by an EXIF orientation of 2 to 8; a null image when the data fails. */
        juce::Image decode (int scaleNumerator, int orientation = 1)
        {
            juce::Image image;
            return decodeInto (image, scaleNumerator, orientation) ? image : juce::Image();
        }

        /** decode, written into the given picture's own pixels when they are not shared and have
            the decoded size; otherwise into a new picture given back there. */
        bool decodeInto (juce::Image& image, int scaleNumerator, int orientation)
        {
            info.scale_num = (unsigned int) scaleNumerator;
            info.scale_denom = 8;
            info.out_color_space = pixelsAreStoredAsBgr() ? JCS_EXT_BGR : JCS_EXT_RGB;
            jpeg_calc_output_dimensions (&info);

            const auto width = (int) info.output_width;
            const auto height = (int) info.output_height;
            const auto turns = orientation >= 2 && orientation <= 8;
            const auto swapsSides = turns && orientation >= 5;
            const juce::Rectangle<int> size (swapsSides ? height : width, swapsSides ? width : height);

            if (image.isNull() || image.getFormat() != juce::Image::RGB || image.getBounds() != size
                 || image.getReferenceCount() > 1)
                image = juce::Image (juce::Image::RGB, size.getWidth(), size.getHeight(), false);

            bool decoded;

            if (! turns)
            {
                const juce::Image::BitmapData lines (image, juce::Image::BitmapData::writeOnly);
                decoded = readLines (info, error, lines);
            }
            else
            {
                // Each band of rows goes to its upright place as it is decoded: the picture is
                // never held a second time, and the turn reads rows that are still in the cache.
                juce::Image band (juce::Image::RGB, width, uprightBandRows, false);
                const juce::Image::BitmapData bandLines (band, juce::Image::BitmapData::writeOnly);
                const juce::Image::BitmapData upright (image, juce::Image::BitmapData::writeOnly);
                decoded = readLinesUpright (info, error, bandLines, upright, orientation);
            }

            if (! decoded)
                image = {};

            return decoded;
        }

    private:
        // The functions holding setjmp keep only trivially destructible locals, as longjmp skips
        // destructors.
        static bool readHeader (jpeg_decompress_struct& info, JpegError& error, jpeg_progress_mgr& progress,
                                const uint8_t* bytes, size_t size)
        {
            if (setjmp (error.jump) != 0)
                return false;

            jpeg_create_decompress (&info);
            info.progress = &progress;
            jpeg_mem_src (&info, bytes, (unsigned long) size);
            jpeg_read_header (&info, TRUE);
            return true;
        }

        static bool readLines (jpeg_decompress_struct& info, JpegError& error, const juce::Image::BitmapData& lines)
        {
            if (setjmp (error.jump) != 0)
                return false;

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

        static bool readLinesUpright (jpeg_decompress_struct& info, JpegError& error, const juce::Image::BitmapData& band,
                                      const juce::Image::BitmapData& upright, int orientation)
        {
            if (setjmp (error.jump) != 0)
                return false;

            jpeg_start_decompress (&info);

            if ((int) info.output_width != band.width || info.output_components != 3
                 || (int) (info.output_width * info.output_height) != upright.width * upright.height)
                return false;

            const auto height = (int) info.output_height;
            JSAMPROW rows[uprightBandRows];

            for (int i = 0; i < uprightBandRows; ++i)
                rows[i] = band.getLinePointer (i);

            while (info.output_scanline < info.output_height)
            {
                const auto first = (int) info.output_scanline;
                const auto count = juce::jmin (uprightBandRows, height - first);

                for (auto read = 0; read < count;)
                {
                    const auto lines = (int) jpeg_read_scanlines (&info, rows + read, (JDIMENSION) (count - read));

                    if (lines == 0)
                        return false;

                    read += lines;
                }

                copyBandUpright (band, first, count, height, upright, orientation);
            }

            jpeg_finish_decompress (&info);
            return true;
        }

        jpeg_decompress_struct info {};
        JpegError error {};
        jpeg_progress_mgr progress {};
        bool headerRead = false;
    };

    int scaledSide (int side, int scaleNumerator)
    {
        return (int) (((juce::int64) side * scaleNumerator + 7) / 8);
    }
}

juce::Image decodeJpegPicture (const uint8_t* bytes, size_t size, int minimumWidth, int minimumHeight)
{
    JpegReader reader (bytes, size);

    if (! reader.hasHeader() || ! isAcceptedPictureSize (reader.getWidth(), reader.getHeight()))
        return {};

    // The decoder's smallest scale that still covers the size asked for: it skips most of the
    // inverse transform's work and writes far fewer pixels.
    auto scale = 1;

    while (scale < 8 && (scaledSide (reader.getWidth(), scale) < minimumWidth
                          || scaledSide (reader.getHeight(), scale) < minimumHeight))
        ++scale;

    return reader.decode (scale);
}

juce::Image decodeJpegPicture (const uint8_t* bytes, size_t size)
{
    return decodeJpegPicture (bytes, size, std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
}

bool decodeUprightJpegPicture (const uint8_t* bytes, size_t size, int orientation, juce::Image& picture)
{
    JpegReader reader (bytes, size);

    if (! reader.hasHeader() || ! isAcceptedPictureSize (reader.getWidth(), reader.getHeight()))
    {
        picture = {};
        return false;
    }

    return reader.decodeInto (picture, 8, orientation);
}

std::optional<juce::Rectangle<int>> readJpegSize (const uint8_t* bytes, size_t size)
{
    const JpegReader reader (bytes, size);

    if (! reader.hasHeader() || ! isAcceptedPictureSize (reader.getWidth(), reader.getHeight()))
        return std::nullopt;

    return juce::Rectangle<int> (reader.getWidth(), reader.getHeight());
}

std::optional<juce::Rectangle<int>> checkJpegPicture (const uint8_t* bytes, size_t size)
{
    JpegReader reader (bytes, size);

    if (! reader.hasHeader() || ! isAcceptedPictureSize (reader.getWidth(), reader.getHeight()))
        return std::nullopt;

    const auto bounds = juce::Rectangle<int> (reader.getWidth(), reader.getHeight());

    // An eighth of the size still reads every scan and block of the compressed data.
    if (reader.decode (1).isNull())
        return std::nullopt;

    return bounds;
}
