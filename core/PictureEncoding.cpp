#include "core/PictureEncoding.h"
#include "core/TextHelpers.h"

#include <boost/beast/core/detail/base64.hpp>

namespace base64 = boost::beast::detail::base64;

bool writeJpeg (const juce::Image& image, juce::OutputStream& stream)
{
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
    std::string text (prefixLength + base64::encoded_size (size), '\0');
    std::memcpy (text.data(), prefix, prefixLength);
    base64::encode (text.data() + prefixLength, bytes, size);
    return fromUtf8 (text);
}

DisplayedPicture encodeDisplayedPicture (const juce::Image& image)
{
    juce::MemoryBlock bytes;

    {
        juce::MemoryOutputStream stream (bytes, false);
        writeJpeg (image, stream);
    }

    auto dataUrl = jpegDataUrl (bytes.getData(), bytes.getSize());
    return { HeldImage (std::move (bytes), image.isValid() ? image.getBounds() : juce::Rectangle<int>()),
             std::move (dataUrl) };
}
