/*
 * Drives XmlReader::parse over raw byte blocks: what the framework writes must read back to an
 * equivalent tree, looser input the framework's own parser took must still read, and input that is
 * empty, not UTF-8 text, declares a document type, passes the size, depth or element limits, or is
 * malformed must fail with a reason and no tree. The read helper hands back the root and reports
 * through the Result it is given.
 */
#include "Core/XmlReader.h"

#include <gtest/gtest.h>

namespace
{
    juce::MemoryBlock bytesOf (const juce::String& text)
    {
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    template <size_t N>
    juce::MemoryBlock bytes (const char (&text)[N])
    {
        // Drops only the literal's closing NUL, N - 1 bytes, so NULs written inside the text, as
        // in the NUL case, stay in the block.
        return { text, N - 1 };
    }

    std::unique_ptr<juce::XmlElement> read (const juce::MemoryBlock& data, juce::Result& result,
                                            const XmlReader::Limits& limits = {})
    {
        // Stays null when parse fails, which the refusal cases check.
        std::unique_ptr<juce::XmlElement> root;
        result = XmlReader::parse (data.getData(), data.getSize(), limits, root);
        return root;
    }
} // namespace

TEST (XmlReader, ReadsWhatTheFrameworkWritesIntoTheSameTree)
{
    juce::XmlElement written ("TonewellEqualizer");
    auto* param = written.createNewChildElement ("PARAM");
    param->setAttribute ("id", "gain_lo_left");
    param->setAttribute ("value", -3.5);
    auto* device = written.createNewChildElement ("DEVICE");
    // Quotes, an ampersand, angle brackets, non-ASCII bytes, a tab and a newline must be escaped
    // on writing and come back unchanged on reading.
    device->setAttribute ("device_name", juce::String::fromUTF8 ("Kelvara_TQ7 \"A&B\" <\xc3\xa9>\tx\ny"));
    device->setAttribute ("auto_connect", "on");
    device->createNewChildElement ("NESTED")->setAttribute ("a", "1");

    // Indented and single-line output must give the same tree; isEquivalentTo with false also
    // holds the attributes to their written order.
    for (const auto& format : { juce::XmlElement::TextFormat(), juce::XmlElement::TextFormat().singleLine() })
    {
        juce::Result result = juce::Result::ok();
        const auto root = read (bytesOf (written.toString (format)), result);

        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        ASSERT_NE (root, nullptr);
        EXPECT_TRUE (root->isEquivalentTo (&written, false)) << root->toString();
    }
}

TEST (XmlReader, ToleratesWhatTheFrameworkParserAccepted)
{
    struct Case { const char* what; juce::MemoryBlock data; const char* attribute; const char* expected; };
    // Each case must read to a root r with no child elements and the given attribute. A declared
    // encoding is ignored and the bytes come back as UTF-8; each unusable code point becomes the
    // same three-byte sequence while a tab reference stays a tab; entities expand once, so
    // &amp;#1; leaves &#1; as text.
    const Case cases[] {
        { "byte-order mark", bytes ("\xef\xbb\xbf<r a=\"1\"/>"), "a", "1" },
        { "processing instruction before text", bytes ("<r a=\"1\"><?x?>text</r>"), "a", "1" },
        { "comments, CDATA and text", bytes ("<!--c--><r a=\"1\"><![CDATA[<x>]]>text<!--d--></r>"), "a", "1" },
        { "anything after the root", bytes ("<r a=\"1\"/>\r\n trailing <b> &junk;"), "a", "1" },
        { "another encoding declared", bytes ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xc3\xa9\"/>"),
          "a", "\xc3\xa9" },
        // The framework writes a control character as a reference XML does not allow.
        { "control character reference", bytes ("<r a=\"x&#1;y&#x0B;z&#0;\"/>"), "a", "x\xef\xbf\xbdy\xef\xbf\xbdz\xef\xbf\xbd" },
        { "unusable code points", bytes ("<r a=\"&#xFFFE;&#55296;&#99999999999999999999;&#9;\"/>"), "a",
          "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\t" },
        { "references that are not numbers stay as they are", bytes ("<r a=\"&amp;#1;&amp;#x41;&#65;\"/>"), "a", "&#1;&#x41;A" },
        { "a reference without digits", bytes ("<r a=\"&#x;\"/>"), nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        juce::Result result = juce::Result::ok();
        const auto root = read (c.data, result);

        if (c.attribute == nullptr)
        {
            // "&#x;" is no reference at all, so the document stays malformed.
            EXPECT_TRUE (result.failed()) << c.what;
            continue;
        }

        ASSERT_TRUE (result.wasOk()) << c.what << ": " << result.getErrorMessage();
        ASSERT_NE (root, nullptr) << c.what;
        EXPECT_EQ (root->getTagName(), "r") << c.what;
        EXPECT_EQ (root->getNumChildElements(), 0) << c.what;
        EXPECT_EQ (root->getStringAttribute (c.attribute), juce::String::fromUTF8 (c.expected)) << c.what;
    }
}

TEST (XmlReader, RefusesWhatIsNotASmallPlainDocument)
{
    // Limits small enough that a short literal can cross each one.
    XmlReader::Limits small;
    small.maxBytes = 200;
    small.maxDepth = 3;
    small.maxElements = 5;

    // Both samples declare entities inside a document type, and both are refused for that
    // declaration whatever the entities hold.
    const auto bomb = bytes ("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">"
                             "<!ENTITY c \"&b;&b;&b;&b;&b;\">]><r v=\"&c;&c;&c;\"/>");
    const auto outside = bytes ("<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>");

    struct Case { const char* what; juce::MemoryBlock data; const char* reason; };
    // The 201 zero bytes are one past maxBytes and are reported as too large, not as non-text. The
    // depth case nests four elements and the element case holds six, each one over.
    const Case cases[] {
        { "nothing", {}, "empty" },
        { "blank", bytes (" \r\n\t"), "empty" },
        { "NUL", bytes ("<r>\0</r>"), "not a text file" },
        { "invalid UTF-8", bytes ("<r a=\"\xc3\x28\"/>"), "not a text file" },
        { "encoded surrogate", bytes ("<r a=\"\xed\xa0\x80\"/>"), "not a text file" },
        { "UTF-16", bytes ("\xff\xfe<\0r\0/\0>\0"), "not a text file" },
        { "entity expansion", bomb, "document type" },
        { "outside entity", outside, "document type" },
        { "larger than allowed", juce::MemoryBlock (201, true), "too large" },
        { "deeper than allowed", bytes ("<a><b><c><d/></c></b></a>"), "nested too deeply" },
        { "more elements than allowed", bytes ("<a><b/><b/><b/><b/><b/></a>"), "elements" },
        { "cut inside the root's tag", bytes ("<r id=\"x\""), "not well-formed" },
        { "unclosed root", bytes ("<r><p/>"), "not well-formed" },
        { "mismatched tag", bytes ("<r><p></r>"), "not well-formed" },
        { "undefined entity", bytes ("<r a=\"&nope;\"/>"), "not well-formed" },
        { "bare ampersand", bytes ("<r a=\"&\"/>"), "not well-formed" },
        { "repeated attribute", bytes ("<r a=\"1\" a=\"2\"/>"), "not well-formed" },
        { "text only", bytes ("just words"), "not well-formed" },
    };

    for (const auto& c : cases)
    {
        juce::Result result = juce::Result::ok();
        const auto root = read (c.data, result, small);

        EXPECT_TRUE (result.failed()) << c.what;
        // Reasons are matched as substrings, so the wording of each error message is part of what
        // these tests hold.
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << c.what << ": " << result.getErrorMessage();
        EXPECT_EQ (root, nullptr) << c.what;
    }

    // Exactly at the limits is fine.
    juce::Result result = juce::Result::ok();
    // a, b, c and two more b make five elements at depth three, exactly on both limits.
    EXPECT_NE (read (bytes ("<a><b><c/></b><b/><b/></a>"), result, small), nullptr) << result.getErrorMessage();
}
