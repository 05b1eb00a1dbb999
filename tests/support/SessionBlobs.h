#pragma once

#include "core/KelvoryAudioProcessor.h"

#include <stdexcept>

/** Helpers for the tests, fuzz seeds and benchmarks of the session state blob: pictures, hand-built
    blobs and an independent, strict reading of what the writer produced. */
namespace session_blobs
{
    inline juce::MemoryBlock makeJpeg (int width, int height, juce::Colour colour)
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        image.clear (image.getBounds(), colour);
        juce::MemoryOutputStream out;
        juce::JPEGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    inline juce::String toDataUrl (const juce::MemoryBlock& bytes)
    {
        return "data:image/jpeg;base64," + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
    }

    inline LocalPicture makeRecord (int position, std::optional<juce::String> description = std::nullopt)
    {
        return { "2026-03-0" + juce::String (position + 1) + "T10:00:00Z", "picture", std::move (description), position };
    }

    /** Displays a picture the way the picture store does: image, data URL and, for local pictures, a record. */
    inline void addPicture (KelvoryAudioProcessor& p, const juce::String& id, const juce::MemoryBlock& jpeg,
                            std::optional<LocalPicture> record = std::nullopt)
    {
        const juce::ScopedLock sl (p.getCallbackLock());
        p.cachedImages[id] = juce::ImageFileFormat::loadFrom (jpeg.getData(), jpeg.getSize());
        p.cachedPictures[id] = toDataUrl (jpeg);

        if (record.has_value())
            p.localPictures[id] = *record;
    }

    inline juce::MemoryBlock save (KelvoryAudioProcessor& p)
    {
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        return blob;
    }

    inline void restore (KelvoryAudioProcessor& p, const juce::MemoryBlock& blob, size_t size = SIZE_MAX)
    {
        p.setStateInformation (blob.getData(), (int) std::min (size, blob.getSize()));
    }

    /** Builds a blob field by field. */
    class BlobBuilder
    {
    public:
        BlobBuilder& int32 (int32_t value)                    { out.writeInt (value); return *this; }
        BlobBuilder& raw (const std::string& bytes)           { out.write (bytes.data(), bytes.size()); return *this; }
        BlobBuilder& raw (const juce::MemoryBlock& bytes)     { out.write (bytes.getData(), bytes.getSize()); return *this; }

        /** xmlBlockSize and the framework's XML block around the given text. */
        BlobBuilder& xml (const std::string& text)
        {
            int32 ((int32_t) text.size() + 9);
            return xmlBlock (0x21324356, (uint32_t) text.size() + 1, text);
        }

        /** The XML block only (its size field comes first, written by the caller). */
        BlobBuilder& xmlBlock (uint32_t magic, uint32_t textLength, const std::string& text)
        {
            out.writeInt ((int) magic);
            out.writeInt ((int) textLength);
            raw (text);
            out.writeByte (0);
            return *this;
        }

        BlobBuilder& json (const std::string& text)           { int32 ((int32_t) text.size()); return raw (text); }

        BlobBuilder& picture (const std::string& id, const juce::MemoryBlock& bytes)
        {
            raw (id);
            out.writeByte (0);
            int32 ((int32_t) bytes.getSize());
            return raw (bytes);
        }

        juce::MemoryBlock block() const { return out.getMemoryBlock(); }

    private:
        juce::MemoryOutputStream out;
    };

    /** A one-line document with the state tree's root and the given attributes. */
    inline std::string stateXml (const std::string& attributes, const std::string& root = "savedParams")
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + " " + attributes + "/>";
    }

    /** A blob as the writer lays it out, read strictly: every field must be where the layout says and
        the blob must end after the last record. */
    struct ParsedBlob
    {
        uint32_t magic = 0;
        uint32_t textLength = 0;
        int32_t xmlBlockSize = 0;
        std::string xmlText;
        std::string json;
        std::vector<std::pair<std::string, std::string>> pictures;   // id, bytes
        size_t end = 0;                                               // bytes the layout accounts for
    };

    inline ParsedBlob parseBlob (const juce::MemoryBlock& blob)
    {
        ParsedBlob parsed;
        const auto* bytes = static_cast<const char*> (blob.getData());
        size_t at = 0;

        const auto readInt = [&]
        {
            if (at + 4 > blob.getSize())
                throw std::runtime_error ("blob ends inside an integer");

            const auto value = (int32_t) juce::ByteOrder::littleEndianInt (bytes + at);
            at += 4;
            return value;
        };

        const auto readBytes = [&] (size_t count)
        {
            if (at + count > blob.getSize())
                throw std::runtime_error ("blob ends inside a field");

            std::string result (bytes + at, count);
            at += count;
            return result;
        };

        parsed.xmlBlockSize = readInt();
        const auto blockStart = at;
        parsed.magic = (uint32_t) readInt();
        parsed.textLength = (uint32_t) readInt();
        parsed.xmlText = readBytes (parsed.textLength);

        if (readBytes (1) != std::string (1, '\0') || at - blockStart != (size_t) parsed.xmlBlockSize)
            throw std::runtime_error ("XML block does not end with its terminator at its size");

        parsed.json = readBytes ((size_t) readInt());
        const auto count = readInt();

        for (int i = 0; i < count; ++i)
        {
            const auto* end = static_cast<const char*> (std::memchr (bytes + at, 0, blob.getSize() - at));

            if (end == nullptr)
                throw std::runtime_error ("id without terminator");

            auto id = readBytes ((size_t) (end - (bytes + at)));
            readBytes (1);
            parsed.pictures.emplace_back (std::move (id), readBytes ((size_t) readInt()));
        }

        parsed.end = at;
        return parsed;
    }

    inline std::string toString (const juce::MemoryBlock& bytes)
    {
        return { static_cast<const char*> (bytes.getData()), bytes.getSize() };
    }
}
