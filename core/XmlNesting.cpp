#include "core/XmlNesting.h"
#include "core/TextHelpers.h"

#include <cstring>
#include <string_view>

namespace
{
    /** White space inside tags and before the root. The parser takes a few more characters as white
        space; refusing those keeps this reading in step with it. */
    bool isSpace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    /** The ASCII characters the parser takes as part of a tag or attribute name. */
    bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool isDigit (char c, bool hexadecimal) noexcept
    {
        return (c >= '0' && c <= '9')
            || (hexadecimal && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    }

    /** Walks the text as the framework's parser does, returning false wherever the text leaves the
        plain subset; every step consumes exactly what the parser consumes there. */
    class Scanner
    {
    public:
        explicit Scanner (std::string_view textToScan) : text (textToScan) {}

        bool scanDocument (int maximumDepth)
        {
            if (startsWith ("\xEF\xBB\xBF"))
                pos += 3;

            // The prolog: the parser skips white space, comments and processing instructions.
            for (skipSpaces(); atCommentOrInstruction(); skipSpaces())
                if (! skipCommentOrInstruction())
                    return false;

            // Anything but an element here (a DTD, text, the binary formats' magic) is refused.
            int depth = 0;

            for (;;)
            {
                if (startsWith ("</"))
                {
                    const auto end = text.find ('>', pos + 2);

                    if (depth == 0 || end == std::string_view::npos)
                        return false;

                    pos = end + 1;

                    if (--depth == 0)
                        return true;
                }
                else if (pos + 1 < text.size() && text[pos] == '<' && isNameChar (text[pos + 1]))
                {
                    if (depth >= maximumDepth)
                        return false;

                    bool closed = false;

                    if (! skipStartTag (closed))
                        return false;

                    if (! closed)
                        ++depth;
                    else if (depth == 0)
                        return true;
                }
                else if (depth == 0)
                {
                    return false;
                }
                else if (! skipContent())
                {
                    return false;
                }
            }
        }

    private:
        std::string_view text;
        size_t pos = 0;

        bool startsWith (std::string_view prefix) const noexcept
        {
            return text.compare (pos, prefix.size(), prefix) == 0;
        }

        bool startsWithIgnoringCase (std::string_view lowerCasePrefix) const noexcept
        {
            if (text.size() - pos < lowerCasePrefix.size())
                return false;

            for (size_t i = 0; i < lowerCasePrefix.size(); ++i)
            {
                const auto c = text[pos + i];

                if ((c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c) != lowerCasePrefix[i])
                    return false;
            }

            return true;
        }

        /** Moves past the next occurrence of the terminator, searched from `from` bytes on. */
        bool skipPast (std::string_view terminator, size_t from) noexcept
        {
            const auto end = text.find (terminator, pos + from);

            if (end == std::string_view::npos)
                return false;

            pos = end + terminator.size();
            return true;
        }

        bool atCommentOrInstruction() const noexcept
        {
            return startsWith ("<!--") || startsWith ("<?");
        }

        /** At a comment or processing instruction: false when it never ends. */
        bool skipCommentOrInstruction() noexcept
        {
            return startsWith ("<!--") ? skipPast ("-->", 4) : skipPast ("?>", 2);
        }

        bool skipName() noexcept
        {
            const auto start = pos;

            while (pos < text.size() && isNameChar (text[pos]))
                ++pos;

            // A name running on into a non-ASCII letter would be read further by the parser.
            return pos > start && (pos == text.size() || (unsigned char) text[pos] < 0x80);
        }

        void skipSpaces() noexcept
        {
            while (pos < text.size() && isSpace (text[pos]))
                ++pos;
        }

        /** At a '&': only the predefined entities and numeric references, which stand for one
            character. The parser looks any other name up as an entity and, finding none, reads the
            name itself as markup. */
        bool skipEntity() noexcept
        {
            ++pos;

            for (const std::string_view name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                if (startsWithIgnoringCase (name))
                {
                    pos += name.size();
                    return true;
                }
            }

            if (! startsWith ("#"))
                return false;

            ++pos;
            const auto hexadecimal = startsWith ("x") || startsWith ("X");

            if (hexadecimal)
                ++pos;

            const auto digitsStart = pos;

            while (pos < text.size() && isDigit (text[pos], hexadecimal))
                ++pos;

            const auto digits = pos - digitsStart;

            if (digits == 0 || digits > (hexadecimal ? 8u : 12u) || ! startsWith (";"))
                return false;

            ++pos;
            return true;
        }

        /** At a '<' followed by a name: the tag up to its '>' or "/>". */
        bool skipStartTag (bool& closed)
        {
            ++pos;

            if (! skipName())
                return false;

            for (;;)
            {
                skipSpaces();

                if (startsWith ("/>") || startsWith (">"))
                {
                    closed = startsWith ("/>");
                    pos += closed ? 2 : 1;
                    return true;
                }

                if (! skipName())
                    return false;

                skipSpaces();

                if (! startsWith ("="))
                    return false;

                ++pos;
                skipSpaces();

                if (! skipQuotedValue())
                    return false;
            }
        }

        bool skipQuotedValue() noexcept
        {
            if (! (startsWith ("\"") || startsWith ("'")))
                return false;

            const auto quote = text[pos++];

            while (pos < text.size())
            {
                if (text[pos] == quote)
                {
                    ++pos;
                    return true;
                }

                if (text[pos] == '&')
                {
                    if (! skipEntity())
                        return false;
                }
                else
                {
                    ++pos;
                }
            }

            return false;
        }

        /** Inside an element, anything but an element's start or end: text, an entity, a comment, a
            processing instruction or a CDATA section. False for any other markup or an unended one. */
        bool skipContent()
        {
            if (pos >= text.size())
                return false;

            if (text[pos] == '&')
                return skipEntity();

            if (text[pos] != '<')
            {
                ++pos;
                return true;
            }

            if (startsWith ("<![CDATA["))
                return skipPast ("]]>", 9);

            return atCommentOrInstruction() && skipCommentOrInstruction();
        }
    };
}

bool isPlainXmlNestedWithin (const char* text, size_t length, int maximumDepth)
{
    // A 0 byte ends the parser's text early.
    if (std::memchr (text, 0, length) != nullptr || ! isValidUtf8 (text, length))
        return false;

    return Scanner ({ text, length }).scanDocument (maximumDepth);
}
