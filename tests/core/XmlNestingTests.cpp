/*
 * Checks isPlainXmlNestedWithin against a table of documents with a depth limit of 3. Every
 * document it accepts is then parsed with juce::XmlDocument, and the element depth the parser
 * finds must also stay within 3.
 */
#include "core/XmlNesting.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <string>

namespace
{
    // Counts element levels and ignores text children: a childless element is 1, and
    // "<a><b><c/></b></a>" gives 3.
    int depthOf (const juce::XmlElement& element)
    {
        int deepest = 0;

        for (auto* child : element.getChildIterator())
            if (! child->isTextElement())
                deepest = std::max (deepest, depthOf (*child));

        return deepest + 1;
    }
}

TEST (XmlNesting, AcceptsPlainDocumentsWithinTheLimitAndRefusesTheRest)
{
    struct Case { const char* name; std::string text; bool accepted; };
    const Case cases[] = {
        { "at the limit", "<a><b><c/></b></a>", true },
        { "one level too deep", "<a><b><c><d/></c></b></a>", false },
        { "prolog and trailing text", "\xef\xbb\xbf <?xml version=\"1.0\"?><!-- c --> <a/> <b><c><d>", true },
        { "markup inside a quoted value", "<a x='<b><c><d>' y=\"/>\"><b/></a>", true },
        { "markup inside CDATA and comments", "<a><![CDATA[<b><c><d>]]><!-- <b><c><d> --><?p <b><c> ?></a>", true },
        { "predefined and numeric entities", "<a x=\"&AMP;&#60;&#x3c;\">&lt;b&gt;&#1234;</a>", true },
        { "unknown entity", "<a>&<b><c><d>;</a>", false },
        { "entity without a number", "<a x=\"&#x;\"/>", false },
        { "DTD", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false },
        { "stray close tag first", "</a><a><b><c><d/></c></b></a>", false },
        { "unclosed element", "<a><b>", false },
        { "unended comment", "<a><!-- <b>", false },
        { "space before a tag name", "<a>< b/></a>", false },
        { "non-ASCII tag name", "<a><b\xc3\xa9/></a>", false },
        { "unquoted attribute", "<a x=1/>", false },
        { "0 byte", std::string ("<a>\0</a>", 8), false },
        { "malformed UTF-8", "<a>\xf0</a></a>", false },
        { "text before the root", "x<a/>", false },
        { "nothing", "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The limit of 3 makes "at the limit" pass and "one level too deep" fail.
        const auto accepted = isPlainXmlNestedWithin (c.text.data(), c.text.size(), 3);
        EXPECT_EQ (accepted, c.accepted);

        // What is accepted is safe to parse, and the parser finds it no deeper than the limit.
        if (accepted)
            if (auto xml = juce::XmlDocument (juce::String::fromUTF8 (c.text.data(), (int) c.text.size())).getDocumentElement())
                EXPECT_LE (depthOf (*xml), 3);
    }
}
