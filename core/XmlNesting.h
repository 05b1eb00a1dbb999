#pragma once

#include <cstddef>

/** True when the text is one plain XML document whose elements nest no deeper than the limit, read
    the way juce::XmlDocument reads it. The framework's parser recurses once per nested element and
    would exhaust the stack on deep input, so outside XML is checked with this before it is parsed.

    Plain means a subset of what the framework's parser accepts, enough for what it writes: an
    optional prolog of white space, comments and processing instructions, then elements with
    quoted attributes, text, comments, CDATA sections and processing instructions. Anything else is
    refused: a DTD (its entities expand into further elements or pull in files), any entity other
    than the five predefined ones and numeric character references (the parser reads an unknown
    one as markup), a 0 byte, a tag or attribute name that is not ASCII, an unclosed element. What
    follows the root element is not examined, because the parser stops there. Malformed UTF-8 is
    refused as well: the parser steps over a sequence by its lead byte and could skip markup. */
bool isPlainXmlNestedWithin (const char* text, size_t length, int maximumDepth);
