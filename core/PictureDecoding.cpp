#include "core/PictureDecoding.h"
#include "core/PictureDecoders.h"
#include "core/ImageHelpers.h"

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
    if (data == nullptr || size == 0)
        return {};

    // Recognised as JUCE recognises formats, so that a file decodes as the same kind of picture.
    juce::MemoryInputStream stream (data, size, false);
    auto* format = juce::ImageFileFormat::findImageFormatForStream (stream);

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
    const auto image = decodePicture (data, size);
    const auto orientation = readJpegOrientation (data, size);
    return orientation > 1 ? applyOrientation (image, orientation) : image;
}
