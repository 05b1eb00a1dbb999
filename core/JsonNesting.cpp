#include "core/JsonNesting.h"

bool isJsonNestingWithin (const char* text, size_t length, int limit)
{
    int depth = 0;
    char openQuote = 0;
    bool escaped = false;

    for (size_t i = 0; i < length; ++i)
    {
        const auto c = text[i];

        if (openQuote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == openQuote)
                openQuote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            // The framework's reader also takes single-quoted strings.
            openQuote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            // A closer without its opener is no JSON, and would let later openers go uncounted.
            if (--depth < 0)
                return false;
        }
    }

    return true;
}
