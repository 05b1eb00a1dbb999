#include "core/HeldImage.h"
#include "core/ImageHelpers.h"
#include "core/PictureDecoding.h"

HeldImage::HeldImage (const juce::Image& image)
    : pixels (image), bounds (image.isValid() ? image.getBounds() : juce::Rectangle<int>())
{
}

HeldImage::HeldImage (juce::MemoryBlock bytes, juce::Rectangle<int> size, int turn)
    : fileBytes (std::make_shared<const juce::MemoryBlock> (std::move (bytes))), bounds (size), orientation (turn)
{
}

juce::Image HeldImage::decode() const
{
    if (fileBytes == nullptr)
        return pixels;

    const auto image = decodePicture (fileBytes->getData(), fileBytes->getSize());
    return orientation > 1 ? applyOrientation (image, orientation) : image;
}

bool HeldImage::operator== (const HeldImage& other) const noexcept
{
    return fileBytes == other.fileBytes && pixels == other.pixels && bounds == other.bounds
            && orientation == other.orientation;
}
