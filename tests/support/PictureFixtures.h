#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace testing_support
{
    using Bytes = std::vector<uint8_t>;

    inline Bytes toBytes (const juce::MemoryBlock& block)
    {
        const auto* data = static_cast<const uint8_t*> (block.getData());
        return Bytes (data, data + block.getSize());
    }

    inline Bytes encodeImage (juce::ImageFileFormat&& format, const juce::Image& image)
    {
        juce::MemoryOutputStream stream;
        format.writeImageToStream (image, stream);
        return toBytes (stream.getMemoryBlock());
    }

    inline Bytes jpegBytes (const juce::Image& image)  { return encodeImage (juce::JPEGImageFormat(), image); }
    inline Bytes pngBytes (const juce::Image& image)   { return encodeImage (juce::PNGImageFormat(), image); }

    /** A TIFF block whose IFD0 holds the given 16-bit tags (each with type SHORT and count 1), in
        the given byte order. */
    inline Bytes tiffBlock (std::vector<std::pair<uint16_t, uint16_t>> tags, bool bigEndian)
    {
        Bytes b;
        const auto put16 = [&] (uint32_t v)
        {
            if (bigEndian) { b.push_back ((uint8_t) (v >> 8)); b.push_back ((uint8_t) v); }
            else           { b.push_back ((uint8_t) v); b.push_back ((uint8_t) (v >> 8)); }
        };
        const auto put32 = [&] (uint32_t v)
        {
            if (bigEndian) { put16 (v >> 16); put16 (v & 0xffff); }
            else           { put16 (v & 0xffff); put16 (v >> 16); }
        };

        b.push_back (bigEndian ? 'M' : 'I');
        b.push_back (bigEndian ? 'M' : 'I');
        put16 (42);
        put32 (8);
        put16 ((uint32_t) tags.size());

        for (const auto& [tag, value] : tags)
        {
            put16 (tag);
            put16 (3);      // SHORT
            put32 (1);
            put16 (value);  // the value sits in the first two bytes of the field
            put16 (0);
        }

        put32 (0);          // no next IFD
        return b;
    }

    inline Bytes orientationTiff (int orientation, bool bigEndian)
    {
        return tiffBlock ({ { 0x0100, 640 }, { 0x0112, (uint16_t) orientation } }, bigEndian);
    }

    /** A marker segment: 0xFF, marker, big-endian length (payload + 2), payload. */
    inline Bytes segment (uint8_t marker, const Bytes& payload)
    {
        const auto length = payload.size() + 2;
        Bytes b { 0xFF, marker, (uint8_t) (length >> 8), (uint8_t) length };
        b.insert (b.end(), payload.begin(), payload.end());
        return b;
    }

    inline Bytes exifSegment (const Bytes& tiff)
    {
        Bytes payload { 'E', 'x', 'i', 'f', 0, 0 };
        payload.insert (payload.end(), tiff.begin(), tiff.end());
        return segment (0xE1, payload);
    }

    /** The JPEG with the segments inserted right after its start-of-image marker. */
    inline Bytes withSegments (const Bytes& jpeg, const std::vector<Bytes>& segments)
    {
        Bytes result (jpeg.begin(), jpeg.begin() + 2);

        for (const auto& s : segments)
            result.insert (result.end(), s.begin(), s.end());

        result.insert (result.end(), jpeg.begin() + 2, jpeg.end());
        return result;
    }

    inline Bytes jpegWithOrientation (const juce::Image& image, int orientation, bool bigEndian = false)
    {
        return withSegments (jpegBytes (image), { exifSegment (orientationTiff (orientation, bigEndian)) });
    }

    inline juce::String dataUrl (const Bytes& bytes, const char* mediaType = "image/jpeg")
    {
        return juce::String ("data:") + mediaType + ";base64," + juce::Base64::toBase64 (bytes.data(), bytes.size());
    }

    /** An RGB image, blue all over but for one red block of a quarter of each side in the named
        corner (0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left): survives JPEG and shows
        which way a picture was turned. */
    inline juce::Image cornerImage (int width, int height, int redCorner)
    {
        juce::Image image (juce::Image::RGB, width, height, false);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::blue);
        g.setColour (juce::Colours::red);
        const auto w = width / 4, h = height / 4;
        const auto x = redCorner == 1 || redCorner == 2 ? width - w : 0;
        const auto y = redCorner >= 2 ? height - h : 0;
        g.fillRect (x, y, w, h);
        return image;
    }

    /** Which corner of the image is red (as cornerImage draws), -1 when none is. */
    inline int redCornerOf (const juce::Image& image)
    {
        const auto w = image.getWidth(), h = image.getHeight();
        const juce::Point<int> probes[] = { { w / 8, h / 8 }, { w - 1 - w / 8, h / 8 },
                                            { w - 1 - w / 8, h - 1 - h / 8 }, { w / 8, h - 1 - h / 8 } };

        for (int corner = 0; corner < 4; ++corner)
        {
            const auto c = image.getPixelAt (probes[corner].x, probes[corner].y);

            if (c.getRed() > 200 && c.getBlue() < 60)
                return corner;
        }

        return -1;
    }

    inline juce::Image decodeDataUrl (const juce::String& url)
    {
        juce::MemoryOutputStream bytes;
        juce::Base64::convertFromBase64 (bytes, url.fromFirstOccurrenceOf (",", false, false));
        return juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getDataSize());
    }

    inline Bytes readFile (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return toBytes (block);
    }
}
