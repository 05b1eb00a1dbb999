#include "core/PictureEncoding.h"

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
    return "data:image/jpeg;base64," + juce::Base64::toBase64 (bytes.getData(), bytes.getDataSize());
}
