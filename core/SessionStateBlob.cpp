#include "core/SessionStateBlob.h"
#include "core/TextHelpers.h"
#include "core/JsonNesting.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <climits>
#include <cstring>

namespace SessionStateBlob
{
    namespace
    {
        constexpr int xmlMagic = 0x21324356;   // "VC2!", as AudioProcessor::copyXmlToBinary writes it

        // The projects and records the system saves nest about ten levels deep.
        constexpr int maximumJsonDepth = 64;

        // The saved tree holds about twenty properties. The framework keeps a tree's properties
        // and an element's attributes in lists searched on every addition, so each later save
        // would take time growing with the square of their number.
        constexpr int maximumSavedProperties = 256;

        /** A read position over the given bytes that never moves past their end. */
        class ByteReader
        {
        public:
            ByteReader (const void* data, size_t size) : position (static_cast<const char*> (data)), remaining (size) {}

            const char* here() const noexcept { return position; }
            size_t bytesLeft() const noexcept { return remaining; }

            void skip (size_t count) noexcept
            {
                count = std::min (count, remaining);
                position += count;
                remaining -= count;
            }

            /** A little-endian int32; false (and the rest consumed) when fewer than 4 bytes remain. */
            bool readInt (int32_t& value) noexcept
            {
                if (remaining < 4)
                {
                    skip (remaining);
                    return false;
                }

                value = (int32_t) juce::ByteOrder::littleEndianInt (position);
                skip (4);
                return true;
            }

            /** The bytes up to the next 0 byte (which is consumed) or the end. */
            std::string readText()
            {
                const auto* end = static_cast<const char*> (std::memchr (position, 0, remaining));
                const auto length = end != nullptr ? (size_t) (end - position) : remaining;
                std::string text (position, length);
                skip (length + 1);
                return text;
            }

        private:
            const char* position;
            size_t remaining;
        };

        /** The element with only its first attributes, in document order, when it has more. */
        std::unique_ptr<juce::XmlElement> withFirstAttributes (std::unique_ptr<juce::XmlElement> element, int count)
        {
            if (element == nullptr || element->getNumAttributes() <= count)
                return element;

            auto trimmed = std::make_unique<juce::XmlElement> (element->getTagName());

            for (int i = 0; i < count; ++i)
                trimmed->setAttribute (element->getAttributeName (i), element->getAttributeValue (i));

            return trimmed;
        }

        /** The XML block as AudioProcessor::getXmlFromBinary reads it, except that only the root
            element and its attributes are parsed: the saved tree is one element holding its
            properties, and the framework's parser recurses without bound into nested elements and
            into the entities a DTD declares, so either would let a crafted blob exhaust the stack. */
        std::unique_ptr<juce::XmlElement> readXmlBlock (const char* block, int size)
        {
            if (size <= 8 || (int) juce::ByteOrder::littleEndianInt (block) != xmlMagic)
                return {};

            const auto textLength = (int) juce::ByteOrder::littleEndianInt (block + 4);

            if (textLength <= 0)
                return {};

            // The text ends at its length, at the block's end or at a 0 byte, whichever comes first.
            const auto length = strnlen (block + 8, (size_t) juce::jmin (size - 8, textLength));

            if (! isValidUtf8 (block + 8, length))
                return {};

            const auto text = juce::String::fromUTF8 (block + 8, (int) length);

            if (text.contains ("<!DOCTYPE"))
                return {};

            return withFirstAttributes (juce::XmlDocument (text).getDocumentElement (true), maximumSavedProperties);
        }

        int positionFromJson (const nlohmann::json& value)
        {
            if (value.is_boolean())
                return value.get<bool>() ? 1 : 0;

            return (int) std::clamp (std::trunc (value.get<double>()), (double) INT_MIN, (double) INT_MAX);
        }

        std::optional<LocalPicture> localPictureFromJson (const nlohmann::json& record)
        {
            if (! record.is_object())
                return {};

            const auto insertedAt = record.find ("inserted_at");
            const auto type = record.find ("type");
            const auto position = record.find ("position");
            const auto description = record.find ("description");

            if (insertedAt == record.end() || ! insertedAt->is_string()
                || type == record.end() || ! type->is_string()
                || position == record.end() || ! (position->is_number() || position->is_boolean())
                || (description != record.end() && ! (description->is_string() || description->is_null())))
                return {};

            LocalPicture picture;
            picture.insertedAt = fromUtf8 (insertedAt->get<std::string>());
            picture.type = fromUtf8 (type->get<std::string>());
            picture.position = positionFromJson (*position);

            if (description != record.end() && description->is_string())
                picture.description = fromUtf8 (description->get<std::string>());

            if (const auto turns = record.find ("turns"); turns != record.end() && turns->is_number_integer())
                if (const auto count = turns->get<int64_t>(); count >= 0 && count <= 3)
                    picture.turns = (int) count;

            return picture;
        }
    }

    std::optional<Contents> read (const void* data, size_t size)
    {
        ByteReader reader (data, size);
        int32_t xmlBlockSize = 0;

        if (! reader.readInt (xmlBlockSize) || xmlBlockSize <= 0 || (size_t) xmlBlockSize > reader.bytesLeft())
            return std::nullopt;

        Contents contents;
        contents.xml = readXmlBlock (reader.here(), xmlBlockSize);
        reader.skip ((size_t) xmlBlockSize);

        int32_t jsonSize = 0;

        if (reader.readInt (jsonSize) && jsonSize > 0)
        {
            // A text cut short by the end of the blob is read as far as it goes; a 0 byte ends it.
            const auto available = std::min ((size_t) jsonSize, reader.bytesLeft());
            contents.json.assign (reader.here(), strnlen (reader.here(), available));
            reader.skip ((size_t) jsonSize);
        }

        int32_t pictureCount = 0;
        reader.readInt (pictureCount);

        for (int32_t i = 0; i < pictureCount && reader.bytesLeft() > 0; ++i)
        {
            const auto id = reader.readText();
            int32_t pictureSize = 0;

            if (! reader.readInt (pictureSize) || pictureSize <= 0 || reader.bytesLeft() == 0)
                continue;

            // Bytes running past the end would be a cut-off picture: the record is dropped.
            if ((size_t) pictureSize > reader.bytesLeft())
                break;

            if (isValidUtf8 (id.data(), id.size()))
                contents.pictures.push_back ({ fromUtf8 (id), reader.here(), (size_t) pictureSize });

            reader.skip ((size_t) pictureSize);
        }

        return contents;
    }

    //==============================================================================
    Writer::Writer (juce::MemoryBlock& destination, const juce::ValueTree& tree, const std::string& json, int pictureCount)
        : out (destination, false)
    {
        juce::MemoryBlock xmlBlock;

        if (const auto xml = tree.createXml())
            juce::AudioProcessor::copyXmlToBinary (*xml, xmlBlock);

        out.writeInt ((int) xmlBlock.getSize());
        out.write (xmlBlock.getData(), xmlBlock.getSize());
        out.writeInt ((int) json.size());
        out.write (json.data(), json.size());
        out.writeInt (pictureCount);
    }

    void Writer::addPicture (const juce::String& id, const void* bytes, size_t size)
    {
        out.write (id.toRawUTF8(), id.getNumBytesAsUTF8());
        out.writeByte (0);
        out.writeInt ((int) size);
        out.write (bytes, size);
    }

    //==============================================================================
    std::optional<nlohmann::json> parseJson (const std::string& text)
    {
        // The depth is checked beforehand: the JSON library's parser with a callback takes time
        // growing with the square of an object's members, and a session holds one per picture.
        if (! isJsonNestingWithin (text.data(), text.size(), maximumJsonDepth))
            return std::nullopt;

        auto value = nlohmann::json::parse (text, nullptr, false);

        if (value.is_discarded())
            return std::nullopt;

        return value;
    }

    std::string localPicturesToJson (const std::map<juce::String, LocalPicture>& records)
    {
        auto object = nlohmann::json::object();

        for (const auto& [id, record] : records)
        {
            auto& member = object[id.toStdString()] = {
                { "description", record.description ? nlohmann::json (record.description->toStdString()) : nlohmann::json() },
                { "inserted_at", record.insertedAt.toStdString() },
                { "position", record.position },
                { "type", record.type.toStdString() }
            };

            if (record.turns)
                member["turns"] = *record.turns;
        }

        return object.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    std::optional<std::map<juce::String, LocalPicture>> localPicturesFromJson (const nlohmann::json& value)
    {
        if (! value.is_object())
            return std::nullopt;

        std::map<juce::String, LocalPicture> records;

        for (const auto& [id, record] : value.items())
            if (auto picture = localPictureFromJson (record); picture.has_value() && ! holdsNul (id))
                records.insert_or_assign (fromUtf8 (id), std::move (*picture));

        return records;
    }
}
