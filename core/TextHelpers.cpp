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
    return comma == std::string::npos ? std::string() : dataUrl.substr (comma + 1);
}

std::string utcTimestamp()
{
    const auto seconds = std::chrono::system_clock::to_time_t (std::chrono::system_clock::now());
    std::tm calendar {};

   #if JUCE_WINDOWS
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
