#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/LocalPicture.h"

/** The bytes a host keeps for one instance in its session. All integers little-endian:

        int32 xmlBlockSize, then the XML block: "VC2!", uint32 text length, one-line UTF-8 XML, 0
        int32 jsonSize,     then that many bytes of compact JSON (the mode's data)
        int32 pictureCount, then per picture: id in UTF-8 and a 0, int32 size, size bytes (JPEG)

    The reader never reads outside the bytes it is given: each section is read only while bytes
    remain, and what is missing counts as absent. */
namespace SessionStateBlob
{
    /** One picture record as read: a view into the blob's bytes, valid as long as they are. */
    struct PictureRecord
    {
        juce::String id;
        const void* bytes = nullptr;
        size_t size = 0;
    };

    struct Contents
    {
        /** Null when the XML block was not accepted or did not parse. Only the root element is
            read, with at most its first 256 attributes; any beyond are dropped. */
        std::unique_ptr<juce::XmlElement> xml;

        /** The JSON text; empty when the blob holds none. */
        std::string json;

        /** The records that hold bytes, in blob order. */
        std::vector<PictureRecord> pictures;
    };

    /** Reads a blob. Nothing when it is too short for its XML block size or that size is out of range. */
    std::optional<Contents> read (const void* data, size_t size);

    /** Writes a blob into a block, replacing what it held: the XML block of the tree, the JSON text,
        the picture count, then one record per addPicture call (exactly pictureCount of them). */
    class Writer
    {
    public:
        Writer (juce::MemoryBlock& destination, const juce::ValueTree& tree, const std::string& json, int pictureCount);

        void addPicture (const juce::String& id, const void* bytes, size_t size);

    private:
        juce::MemoryOutputStream out;
    };

    /** Parses a JSON section without raising errors; nothing when it does not parse or nests deeper
        than any data the system writes (deep values would exhaust the stack of later writers). */
    std::optional<nlohmann::json> parseJson (const std::string& text);

    /** The local picture records as the mode 2 JSON section. */
    std::string localPicturesToJson (const std::map<juce::String, LocalPicture>& records);

    /** The local picture records of a mode 2 JSON section; nothing when the value is not an object.
        Records that are not objects with text "inserted_at" and "type", a numeric or boolean
        "position" and a text or null "description" (when present), and records whose id holds a NUL,
        are left out. */
    std::optional<std::map<juce::String, LocalPicture>> localPicturesFromJson (const nlohmann::json& value);
}
