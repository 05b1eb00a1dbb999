/*
 * Free-standing text and number helpers: a base-36 id, a data URL's payload, a table-driven Base64
 * decoder, a UTC timestamp, a saturating integer reader, a UTF-8 check through the JSON writer and
 * NUL detection. They share no state, and the Base64 table is built at compile time.
 */
#include "core/TextHelpers.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

juce::String shortIdFromHex (const juce::Uuid& uuid)
{
    // Only the last 16 hexadecimal digits survive the 64-bit accumulator.
    auto value = (juce::uint64) uuid.toString().removeCharacters ("-").getHexValue64();

    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    char buffer[16];
    auto* end = buffer + sizeof (buffer);
    auto* start = end;

    // A do-while, so that 0 still gives "0". Digits fill the buffer from its end backwards: 36
    // gives 0, then 1, read as "10". At most 13 digits fit in 64 bits, within the 16 bytes.
    do
    {
        *--start = digits[value % 36];
        value /= 36;
    }
    while (value != 0);

    return juce::String (start, (size_t) (end - start));
}

std::string dataUrlPayload (const std::string& dataUrl)
{
    const auto comma = dataUrl.find (',');
    // For "data:image/png;base64,abc" this returns "abc".
    return comma == std::string::npos ? std::string() : dataUrl.substr (comma + 1);
}

namespace
{
    constexpr uint8_t notBase64 = 0xff;
    constexpr uint8_t base64Padding = 64;

    struct Base64Table
    {
        // Each byte's 6-bit value. 255 marks a byte outside the alphabet and 64 marks "=", so one
        // comparison with 64 catches both.
        uint8_t values[256];

        constexpr Base64Table() : values()
        {
            for (auto& value : values)
                value = notBase64;

            for (int i = 0; i < 26; ++i)
            {
                values['A' + i] = (uint8_t) i;
                values['a' + i] = (uint8_t) (26 + i);
            }

            for (int i = 0; i < 10; ++i)
                values['0' + i] = (uint8_t) (52 + i);

            values[(uint8_t) '+'] = 62;
            values[(uint8_t) '/'] = 63;
            values[(uint8_t) '='] = base64Padding;
        }
    };

    constexpr Base64Table base64Table;
}

bool decodeBase64Text (const char* text, size_t length, juce::MemoryBlock& bytes)
{
    // The framework's decoder reads groups of four and fails on a group cut short.
    if (length % 4 != 0)
        return false;

    // Room for three bytes per group, trimmed at the end to what padding leaves: "TWE=" keeps 2 of
    // 3.
    bytes.setSize (length / 4 * 3);
    auto* out = static_cast<uint8_t*> (bytes.getData());
    const auto* in = reinterpret_cast<const uint8_t*> (text);

    for (size_t group = 0; group < length; group += 4)
    {
        const auto a = base64Table.values[in[group]];
        const auto b = base64Table.values[in[group + 1]];
        const auto c = base64Table.values[in[group + 2]];
        const auto d = base64Table.values[in[group + 3]];

        // As in the framework's decoder: padding may not start a group's first two letters, and
        // a group padded at its third letter ignores its fourth unless that is no letter at all.
        if ((a | b | c | d) >= base64Padding)
        {
            if (a >= base64Padding || b >= base64Padding || c == notBase64 || d == notBase64)
                return false;
        }

        *out++ = (uint8_t) ((a << 2) | (b >> 4));

        // For "TWE=", a=19, b=22, c=4 and d=64. They give (19<<2)|(22>>4)=77, then (22<<4)|(4>>2)
        // cut to 8 bits, which is 97; d is padding and adds nothing.
        if (c < base64Padding)
        {
            *out++ = (uint8_t) ((b << 4) | (c >> 2));

            if (d < base64Padding)
                *out++ = (uint8_t) ((c << 6) | d);
        }
    }

    bytes.setSize ((size_t) (out - static_cast<uint8_t*> (bytes.getData())));
    return true;
}

std::string utcTimestamp()
{
    const auto seconds = std::chrono::system_clock::to_time_t (std::chrono::system_clock::now());
    std::tm calendar {};

   #if JUCE_WINDOWS
    // The two calls take their arguments in opposite order.
    gmtime_s (&calendar, &seconds);
   #else
    gmtime_r (&seconds, &calendar);
   #endif

    char text[32];
    const auto length = std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &calendar);
    return std::string (text, length);
}

int leadingInteger (const juce::String& text)
{
    const auto value = std::strtol (text.toRawUTF8(), nullptr, 10);
    // strtol clamps to the limits of long; this narrows to int, so "3000000000" gives INT_MAX
    // where long is 64-bit.
    return (int) juce::jlimit ((long) INT_MIN, (long) INT_MAX, value);
}

bool isValidUtf8 (const char* text, size_t size)
{
    try
    {
        (void) nlohmann::json (std::string (text, size)).dump();
        return true;
    }
    catch (const nlohmann::json::type_error&)
    {
        return false;
    }
}

juce::String fromUtf8 (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

bool holdsNul (std::string_view text)
{
    return text.find ('\0') != std::string_view::npos;
}
