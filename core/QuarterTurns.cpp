/*
 * Stores and reads the quarter-turn count inside encoded JPEG and PNG bytes. A labelled comment
 * segment (JPEG) or tEXt chunk (PNG) holds a single digit from 1 to 3. The readers walk only the
 * segments or chunks that come before the image data, because mark inserts the label right after
 * the JPEG start marker or after the PNG header chunk. Anything missing, malformed or unrecognised
 * reads as 0. add and orientationBetween do the count arithmetic modulo 4.
 */
#include "core/QuarterTurns.h"
#include "core/TextHelpers.h"

#include <cstring>
#include <zlib.h>

namespace
{
    constexpr char label[] = "Kelvory turns";
    constexpr size_t labelLength = sizeof (label) - 1;
    const uint8_t pngSignature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

    int countFrom (const uint8_t* text, size_t length)
    {
        // Accepts exactly one digit from 1 to 3: "2" gives 2, while "0" or "12" gives 0.
        return length == 1 && text[0] >= '1' && text[0] <= '3' ? text[0] - '0' : 0;
    }

    uint32_t bigEndian32 (const uint8_t* p)
    {
        return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | p[3];
    }

    /** The segments before the first scan: the count is written right after the start marker. */
    int readJpeg (const uint8_t* bytes, size_t size)
    {
        // Skips the 2-byte start-of-image marker.
        size_t position = 2;

        while (position + 4 <= size && bytes[position] == 0xFF)
        {
            const auto marker = bytes[position + 1];

            // Stops at start of scan (0xDA) or end of image (0xD9); the count is only ever written
            // before the scan.
            if (marker == 0xD9 || marker == 0xDA)
                break;

            // The length counts its own two bytes but not the marker, so a length of 17 leaves a
            // payload of 15.
            const size_t length = ((size_t) bytes[position + 2] << 8) | bytes[position + 3];

            if (length < 2 || position + 2 + length > size)
                break;

            const auto* payload = bytes + position + 4;
            const auto payloadLength = length - 2;

            // 0xFE is the JPEG comment marker; the payload must be the label, a space, then the
            // digit.
            if (marker == 0xFE && payloadLength > labelLength + 1 && std::memcmp (payload, label, labelLength) == 0
                && payload[labelLength] == ' ')
                return countFrom (payload + labelLength + 1, payloadLength - labelLength - 1);

            position += 2 + length;
        }

        return 0;
    }

    int readPng (const uint8_t* bytes, size_t size)
    {
        size_t position = sizeof (pngSignature);

        // A chunk needs 12 bytes besides its data: length, type and CRC.
        while (position + 12 <= size)
        {
            const size_t length = bigEndian32 (bytes + position);

            // Written this way so that a huge length cannot overflow the sum.
            if (length > size - position - 12)
                break;

            const auto* type = bytes + position + 4;
            const auto* data = type + 4;

            if (std::memcmp (type, "IDAT", 4) == 0)
                break;

            // A tEXt chunk holds a keyword, a NUL byte, then the text; here the keyword is the
            // label and the text is the digit.
            if (std::memcmp (type, "tEXt", 4) == 0 && length > labelLength + 1 && std::memcmp (data, label, labelLength) == 0
                && data[labelLength] == 0)
                return countFrom (data + labelLength + 1, length - labelLength - 1);

            position += 12 + length;
        }

        return 0;
    }

    bool isJpeg (const uint8_t* bytes, size_t size) { return size >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8; }

    bool isPng (const uint8_t* bytes, size_t size)
    {
        // Signature plus a full header chunk (4 + 4 + 13 + 4 = 25 bytes), the place where mark
        // inserts its chunk.
        return size >= sizeof (pngSignature) + 25 && std::memcmp (bytes, pngSignature, sizeof (pngSignature)) == 0;
    }
}

namespace QuarterTurns
{
    int read (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*> (data);

        if (bytes == nullptr)
            return 0;

        if (isJpeg (bytes, size))
            return readJpeg (bytes, size);

        return isPng (bytes, size) ? readPng (bytes, size) : 0;
    }

    int readDataUrl (const juce::String& dataUrl)
    {
        // The count sits in the first few dozen bytes: only the start of the text is decoded.
        const auto* text = dataUrl.toRawUTF8();
        const auto* comma = std::strchr (text, ',');

        if (comma == nullptr)
            return 0;

        const auto length = std::strlen (comma + 1);
        juce::MemoryBlock start;

        // Decodes at most 256 characters, rounded down to a multiple of 4 so that only whole
        // groups are decoded: 1000 characters give 256, which is 192 bytes, and 10 characters give
        // 8.
        if (! decodeBase64Text (comma + 1, std::min<size_t> (length, 256) & ~(size_t) 3, start))
            return 0;

        return read (start.getData(), start.getSize());
    }

    void mark (juce::MemoryBlock& encoded, int turns)
    {
        // 0 means unturned, so nothing is written for it, nor for any value outside 1 to 3.
        if (turns < 1 || turns > 3)
            return;

        const auto* bytes = static_cast<const uint8_t*> (encoded.getData());
        const auto size = encoded.getSize();
        const auto digit = (char) ('0' + turns);

        if (isJpeg (bytes, size))
        {
            juce::MemoryOutputStream segment;
            // The segment length counts the two length bytes, the label, the space and the digit.
            const auto length = (int) (2 + labelLength + 2);
            segment.writeByte ((char) 0xFF);
            segment.writeByte ((char) 0xFE);
            segment.writeByte ((char) (length >> 8));
            segment.writeByte ((char) (length & 0xFF));
            segment.write (label, labelLength);
            segment.writeByte (' ');
            segment.writeByte (digit);
            // Inserted right after the start marker, where readJpeg looks first.
            encoded.insert (segment.getData(), segment.getDataSize(), 2);
        }
        else if (isPng (bytes, size))
        {
            juce::MemoryOutputStream chunk;
            const auto length = (int) (labelLength + 2);
            chunk.writeIntBigEndian (length);
            chunk.write ("tEXt", 4);
            chunk.write (label, labelLength);
            chunk.writeByte (0);
            chunk.writeByte (digit);
            const auto* written = static_cast<const uint8_t*> (chunk.getData());
            // The PNG CRC covers the type and the data but not the length, so it skips the first 4
            // bytes.
            chunk.writeIntBigEndian ((int) ::crc32 (0L, written + 4, (uInt) length + 4));

            // After the header chunk, which must come first.
            encoded.insert (chunk.getData(), chunk.getDataSize(), sizeof (pngSignature) + 25);
        }
    }

    int add (int from, int quarterTurns)
    {
        // The double modulo keeps negative sums in range: add (1, -3) gives -2 % 4 = -2, then (-2
        // + 4) % 4 = 2.
        return ((from + quarterTurns) % 4 + 4) % 4;
    }

    int orientationBetween (int from, int to)
    {
        // Indexed by the turns from from to to: from 1 to 3 gives add (3, -1) = 2, so orientation
        // 3, a half turn.
        static constexpr int orientations[] = { 1, 6, 3, 8 };
        return orientations[add (to, -from)];
    }
}
