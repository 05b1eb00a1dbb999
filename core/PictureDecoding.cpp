#include "core/PictureDecoding.h"
#include "core/PictureDecoders.h"
#include "core/ImageHelpers.h"

namespace
{
    juce::ImageFileFormat* findFormat (const void* data, size_t size)
    {
        if (data == nullptr || size == 0)
            return nullptr;

        // Recognised as JUCE recognises formats, so that a file decodes as the same kind of picture.
        juce::MemoryInputStream stream (data, size, false);
        return juce::ImageFileFormat::findImageFormatForStream (stream);
    }

    bool isJpeg (const void* data, size_t size)
    {
        auto* format = findFormat (data, size);
        return format != nullptr && format->getFormatName() == "JPEG";
    }
}


bool pixelsAreStoredAsBgr()
{
    juce::PixelRGB rgb;
    rgb.setARGB (0xff, 1, 2, 3);
    juce::PixelARGB argb (0xff, 1, 2, 3);

    const auto* rgbBytes = reinterpret_cast<const uint8_t*> (&rgb);
    const auto* argbBytes = reinterpret_cast<const uint8_t*> (&argb);

    // The decoders write straight into image memory in one of these two layouts.
    jassert ((rgbBytes[0] == 3 && argbBytes[0] == 3 && argbBytes[3] == 0xff)
              || (rgbBytes[0] == 1 && argbBytes[0] == 1 && argbBytes[3] == 0xff));

    return rgbBytes[0] == 3;
}

juce::Image decodePicture (const void* data, size_t size)
{
    auto* format = findFormat (data, size);

    if (format == nullptr)
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data);
    const auto name = format->getFormatName();

    if (name == "JPEG")  return decodeJpegPicture (bytes, size);
    if (name == "PNG")   return decodePngPicture (bytes, size);
    if (name == "GIF")   return decodeGifPicture (bytes, size);

    return {};
}

juce::Image decodeUprightPicture (const void* data, size_t size)
{
    juce::Image picture;
    decodeUprightPictureInto (data, size, picture);
    return picture;
}

bool decodeUprightPictureInto (const void* data, size_t size, juce::Image& picture)
{
    if (isJpeg (data, size))
        return decodeUprightJpegPicture (static_cast<const uint8_t*> (data), size, readJpegOrientation (data, size), picture);

    // Only JPEG files carry an orientation.
    picture = decodePicture (data, size);
    return picture.isValid();
}

juce::Image decodeUprightThumbnail (const void* data, size_t size, int maxDimension)
{
    auto* format = findFormat (data, size);
    const auto* bytes = static_cast<const uint8_t*> (data);
    const auto name = format != nullptr ? format->getFormatName() : juce::String();

    // PNG and GIF carry no orientation: they are shrunk row by row as they are decoded.
    if (name == "PNG")  return decodePngPicture (bytes, size, maxDimension);
    if (name == "GIF")  return decodeGifPicture (bytes, size, maxDimension);
    if (name != "JPEG") return {};

    const auto orientation = readJpegOrientation (data, size);
    const auto swapsSides = orientation >= 5;

    // The final size follows from the declared one; the decoder is asked for at least that much,
    // in the file's own (not yet upright) frame.
    const auto declared = readJpegSize (bytes, size);

    if (! declared.has_value())
        return {};

    const auto uprightWidth = swapsSides ? declared->getHeight() : declared->getWidth();
    const auto uprightHeight = swapsSides ? declared->getWidth() : declared->getHeight();
    const auto target = sizeWithinMaxDimension (uprightWidth, uprightHeight, maxDimension);
    const auto targetWidth = swapsSides ? target.getHeight() : target.getWidth();
    const auto targetHeight = swapsSides ? target.getWidth() : target.getHeight();

    auto image = decodeJpegPicture (bytes, size, targetWidth, targetHeight);

    if (image.isNull())
        return {};

    if (image.getWidth() != targetWidth || image.getHeight() != targetHeight)
        image = image.rescaled (targetWidth, targetHeight, juce::Graphics::highResamplingQuality);

    return orientation > 1 ? applyOrientation (image, orientation) : image;
}

std::optional<juce::Rectangle<int>> checkPictureDecodes (const void* data, size_t size)
{
    if (isJpeg (data, size))
        return checkJpegPicture (static_cast<const uint8_t*> (data), size);

    const auto image = decodePicture (data, size);
    return image.isValid() ? std::optional<juce::Rectangle<int>> (image.getBounds()) : std::nullopt;
}
