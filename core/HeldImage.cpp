/*
 * Holds a picture as its pixels, as shared file bytes with an EXIF orientation, or as a JPEG data
 * URL, and decodes it to pixels on demand. decode tries the data URL first, then the file bytes,
 * and otherwise returns the held pixels. Equality compares what is held by identity rather than by
 * content.
 */
#include "core/HeldImage.h"
#include "core/ImageHelpers.h"
#include "core/PictureDecoding.h"
#include "core/TextHelpers.h"

#include <cstring>

// A null image gets empty bounds, so isValid is false for it.
HeldImage::HeldImage (const juce::Image& image)
    : pixels (image), bounds (image.isValid() ? image.getBounds() : juce::Rectangle<int>())
{
}

HeldImage::HeldImage (juce::MemoryBlock bytes, juce::Rectangle<int> size, int turn)
    : fileBytes (std::make_shared<const juce::MemoryBlock> (std::move (bytes))), bounds (size), orientation (turn)
{
}

HeldImage::HeldImage (const juce::String& jpegDataUrl, juce::Rectangle<int> size)
    : dataUrl (jpegDataUrl), bounds (size)
{
}

juce::Image HeldImage::decode() const
{
    if (dataUrl.isNotEmpty())
    {
        const auto text = dataUrl.toRawUTF8();
        const auto comma = std::strchr (text, ',');
        juce::MemoryBlock bytes;

        // Only the text after the first comma is base64-decoded; a URL with no comma, or with text
        // that fails to decode, gives a null image.
        if (comma == nullptr || ! decodeBase64Text (comma + 1, std::strlen (comma + 1), bytes))
            return {};

        // No orientation is applied to a picture held by its data URL.
        return decodePicture (bytes.getData(), bytes.getSize());
    }

    if (fileBytes == nullptr)
        return pixels;

    const auto image = decodePicture (fileBytes->getData(), fileBytes->getSize());
    // An orientation of 1 or below returns the decoded image unturned.
    return orientation > 1 ? applyOrientation (image, orientation) : image;
}

// File bytes and pixels compare by the shared object they point to, so equal bytes loaded twice
// make unequal holders.
bool HeldImage::operator== (const HeldImage& other) const noexcept
{
    // The same text, not an equal one: comparing megabytes of it would hold the callback lock.
    return fileBytes == other.fileBytes && pixels == other.pixels && bounds == other.bounds
            && orientation == other.orientation
            && dataUrl.getCharPointer().getAddress() == other.dataUrl.getCharPointer().getAddress();
}
