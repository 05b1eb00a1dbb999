/*
 * Table-driven tests for the text helpers: base-36 short ids taken from a UUID's low 64 bits, the
 * payload after a data URL's first comma, a UTC timestamp in whole seconds, and atoi-style integer
 * parsing that saturates instead of overflowing.
 */
#include "core/TextHelpers.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>
#include <regex>

TEST (ShortIdFromHex, IsBase36OfTheLastEightBytes)
{
    // 0x24 is 36, giving "10", and 0x23 is 35, giving "z". 0x4d2 is 1234 = 34×36 + 10, giving "y"
    // then "a". 2^64 − 1 needs thirteen digits.
    const std::pair<const char*, const char*> cases[] = {
        { "00000000000000000000000000000024", "10" },
        { "00000000000000000000000000000023", "z" },
        { "000000000000000000000000000004d2", "ya" },
        { "0000000000000000ffffffffffffffff", "3w5e11264sgsf" },
        { "00000000000000000000000000000000", "0" },
        // The first eight bytes never count.
        { "ffffffffffffffff0000000000000024", "10" },
        { "0123456789abcdef0000000000000023", "z" },
    };

    for (const auto& [hex, expected] : cases)
        EXPECT_EQ (shortIdFromHex (juce::Uuid (juce::String (hex))), juce::String (expected)) << hex;
}

// Bits 10 put the value in [2^63, 2^63 + 2^62), which is about 1.94 to 2.92 times 36^12, so there
// are always thirteen digits and the first is 1 or 2.
TEST (ShortIdFromHex, RandomIdsHaveThirteenDigitsStartingWithOneOrTwo)
{
    // A random UUID's variant bits make the last 64 bits start with binary 10.
    for (int i = 0; i < 200; ++i)
    {
        const auto id = shortIdFromHex (juce::Uuid());
        ASSERT_EQ (id.length(), 13) << id;
        ASSERT_TRUE (id[0] == '1' || id[0] == '2') << id;
        ASSERT_TRUE (id.containsOnly ("0123456789abcdefghijklmnopqrstuvwxyz")) << id;
    }
}

TEST (DataUrlPayload, IsTheTextAfterTheFirstComma)
{
    const std::pair<const char*, const char*> cases[] = {
        { "data:image/jpeg;base64,AAAA", "AAAA" },
        { "data:image/jpeg;base64", "" },
        { "a,b,c", "b,c" },
        { "data:image/png;base64,", "" },
        { "", "" },
        { "not a data url at all,QUJD", "QUJD" },
    };

    for (const auto& [url, expected] : cases)
        EXPECT_EQ (dataUrlPayload (url), expected) << url;
}

TEST (UtcTimestamp, IsTheUtcTimeInWholeSecondsWhateverTheTimeZone)
{
    // TZ is process-wide, so its old value is saved and put back once the stamp is taken.
    const auto previous = std::getenv ("TZ");
    const std::string saved = previous != nullptr ? previous : "";
    setenv ("TZ", "Pacific/Kiritimati", 1);   // fourteen hours ahead of UTC
    tzset();

    const auto before = std::time (nullptr);
    const auto stamp = utcTimestamp();
    const auto after = std::time (nullptr);

    // The zone is restored before any ASSERT, so a failing assertion cannot leave the process in
    // the wrong time zone.
    if (previous != nullptr) setenv ("TZ", saved.c_str(), 1); else unsetenv ("TZ");
    tzset();

    ASSERT_TRUE (std::regex_match (stamp, std::regex (R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)"))) << stamp;

    std::tm parsed {};
    strptime (stamp.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parsed);
    // timegm reads the fields as UTC, so a stamp written in local Kiritimati time would be 14
    // hours off and fall outside [before, after].
    const auto seconds = timegm (&parsed);
    EXPECT_GE (seconds, before);
    EXPECT_LE (seconds, after);
}

TEST (LeadingInteger, ReadsTextAsAtoiDoesWithoutOverflowing)
{
    // Out-of-range text clamps to INT_MAX or INT_MIN, and " - 4" gives 0 because the sign must be
    // followed directly by digits.
    const std::pair<const char*, int> cases[] = {
        { "2268", 2268 }, { "  1134", 1134 }, { "+5", 5 }, { "-3", -3 }, { "12px", 12 },
        { "", 0 }, { "abc", 0 }, { "0", 0 }, { " - 4", 0 },
        { "99999999999999999999", 2147483647 }, { "-99999999999999999999", -2147483647 - 1 },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (leadingInteger (text), expected) << text;
}
