#pragma once

#include <juce_graphics/juce_graphics.h>
#include <memory>

/** What the picture maps hold for one picture. A picture is kept as its encoded file bytes (the
    bytes its data URL carries) with its size, and its pixels are decoded only when an operation
    needs them: a 12-megapixel thumbnail costs its JPEG bytes, not 11 MB of pixels. A picture made
    in memory without file bytes is held as its pixels. Copies share what they hold. */
class HeldImage
{
public:
    HeldImage() = default;

    /** Holds the pixels themselves. */
    HeldImage (const juce::Image& pixels);

    /** Holds file bytes that decode to a picture of the given size, turned by an EXIF
        orientation (2 to 8) when decoded; the size is the one after turning. */
    HeldImage (juce::MemoryBlock fileBytes, juce::Rectangle<int> size, int orientation = 1);

    /** Holds a JPEG picture of the given size by its data URL: the very text a URL map keeps for
        it, shared rather than copied, so that the picture's bytes are not held a second time. The
        bytes are decoded from the text when the pixels are needed. */
    HeldImage (const juce::String& jpegDataUrl, juce::Rectangle<int> size);

    bool isValid() const noexcept                 { return ! bounds.isEmpty(); }
    int getWidth() const noexcept                 { return bounds.getWidth(); }
    int getHeight() const noexcept                { return bounds.getHeight(); }
    juce::Rectangle<int> getBounds() const noexcept { return bounds; }

    /** The file bytes; null when the pixels themselves or a data URL are held. */
    const juce::MemoryBlock* getFileBytes() const noexcept { return fileBytes.get(); }

    /** Whether the pixels themselves are held, so that decode() costs nothing. */
    bool holdsPixels() const noexcept { return fileBytes == nullptr && dataUrl.isEmpty(); }

    /** The pixels: those held, or decoded (and turned) from the file bytes or the data URL.
        Decoding takes time and memory: callers that may ask again go through the processor's
        decoded picture cache. */
    juce::Image decode() const;

    /** The same held content (not merely equal pixels). */
    bool operator== (const HeldImage& other) const noexcept;
    bool operator!= (const HeldImage& other) const noexcept { return ! operator== (other); }

private:
    std::shared_ptr<const juce::MemoryBlock> fileBytes;
    juce::Image pixels;
    juce::String dataUrl;
    juce::Rectangle<int> bounds;
    int orientation = 1;
};
