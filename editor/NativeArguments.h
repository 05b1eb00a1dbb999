#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/*  How native functions read the page's arguments: by index, converted by the framework's variant
    conversions, never refused. A missing argument reads as an empty variant (the empty text, 0,
    false). */
namespace NativeArguments
{
    inline juce::var variant (const juce::Array<juce::var>& args, int index)
    {
        return args[index];
    }

    inline juce::String text (const juce::Array<juce::var>& args, int index)
    {
        return args[index].toString();
    }

    /** None when missing or null; an empty text is a value. */
    inline std::optional<juce::String> optionalText (const juce::Array<juce::var>& args, int index)
    {
        const auto value = args[index];

        if (value.isVoid() || value.isUndefined())
            return std::nullopt;

        return value.toString();
    }

    inline bool boolean (const juce::Array<juce::var>& args, int index)
    {
        return (bool) args[index];
    }

    /** A number truncated toward zero (held within the 32-bit range), a text's leading decimal
        number, a boolean as 1 or 0. */
    inline int integer (const juce::Array<juce::var>& args, int index)
    {
        const auto value = args[index];

        if (value.isDouble())
        {
            const auto number = (double) value;

            if (std::isnan (number))
                return 0;

            return (int) juce::jlimit ((double) std::numeric_limits<int>::min(),
                                       (double) std::numeric_limits<int>::max(), number);
        }

        return (int) value;
    }

    /** The floating-point value truncated toward zero; none when it is not a number or lies
        outside the 32-bit range. */
    inline std::optional<int> number (const juce::Array<juce::var>& args, int index)
    {
        const auto value = std::trunc ((double) args[index]);

        if (! std::isfinite (value)
            || value < (double) std::numeric_limits<int>::min()
            || value > (double) std::numeric_limits<int>::max())
            return std::nullopt;

        return (int) value;
    }
}
