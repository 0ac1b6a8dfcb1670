/*
 * Turns UTF-8 bytes into a juce::XmlElement tree in one pass through expat, after checks that need
 * no parser: a size limit, an optional byte-order mark, blank text, malformed UTF-8 and character
 * references XML cannot hold. TreeBuilder is expat's user data; its start and end handlers grow
 * the tree, with `open` as the stack of elements not yet closed, and count depth and elements
 * against the limits. Any handler can stop the parse through refuse(), whose first reason is kept.
 * parse() then reads the builder's refusal, expat's status and rootClosed, in that order, to
 * choose the outcome, and hands the root over only on success.
 */
#include "Core/XmlReader.h"

#include <expat.h>

#include <vector>

namespace
{
    /** Well-formed UTF-8 without NUL: anything else is not a text file. */
    bool isPlainUtf8 (const juce::uint8* bytes, size_t numBytes)
    {
        // Walks one sequence at a time, either a single ASCII byte or a lead byte with its
        // continuation bytes, and decodes each sequence so the code point itself can be checked.
        size_t i = 0;

        while (i < numBytes)
        {
            const auto lead = bytes[i];

            if (lead == 0)
                return false;

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            // `smallest` is the lowest code point that needs this many bytes; anything below it is
            // an overlong form. For example, C0 80 decodes to 0 and is refused, while C3 A9
            // decodes to E9, which is above 80, and passes.
            int extra = 0;
            juce::uint32 codePoint = 0, smallest = 0;

            if ((lead & 0xe0) == 0xc0)      { extra = 1; codePoint = lead & 0x1fu; smallest = 0x80; }
            else if ((lead & 0xf0) == 0xe0) { extra = 2; codePoint = lead & 0x0fu; smallest = 0x800; }
            else if ((lead & 0xf8) == 0xf0) { extra = 3; codePoint = lead & 0x07u; smallest = 0x10000; }
            else                            return false;

            // Having no more than `extra` bytes left from the lead byte on means the sequence is
            // cut off at the end of the text.
            if (numBytes - i <= (size_t) extra)
                return false;

            for (int k = 1; k <= extra; ++k)
            {
                const auto next = bytes[i + (size_t) k];

                if ((next & 0xc0) != 0x80)
                    return false;

                codePoint = (codePoint << 6) | (next & 0x3fu);
            }

            // Code points past U+10FFFF and the UTF-16 surrogate range D800-DFFF are not
            // characters that UTF-8 may carry.
            if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                return false;

            i += (size_t) extra + 1;
        }

        return true;
    }

    // Whitespace as the framework's character functions judge it, byte by byte; an empty range
    // counts as blank.
    bool isBlank (const juce::uint8* bytes, size_t numBytes)
    {
        for (size_t i = 0; i < numBytes; ++i)
            if (! juce::CharacterFunctions::isWhitespace ((char) bytes[i]))
                return false;

        return true;
    }

    // The Char production of XML 1.0: tab, line feed, carriage return and the ranges that leave
    // out other controls, the surrogates and FFFE/FFFF.
    bool isXmlCharacter (juce::uint64 c)
    {
        return c == 0x9 || c == 0xa || c == 0xd
            || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
    }

    /** Rewrites "&#1;", "&#xFFFF;" and the like to "&#xFFFD;". Returns false when there were none,
        leaving `out` untouched. */
    bool replaceUnusableCharacterReferences (const char* text, size_t length, std::string& out)
    {
        bool replaced = false;
        size_t copiedUpTo = 0;

        // `i + 2 < length` leaves room for the "&#" and one more byte, which decides between hex
        // and decimal.
        for (size_t i = 0; i + 2 < length; ++i)
        {
            if (text[i] != '&' || text[i + 1] != '#')
                continue;

            const bool hex = text[i + 2] == 'x';
            size_t j = i + (hex ? 3 : 2);
            juce::uint64 value = 0;
            size_t digits = 0;

            // `digits` counts every digit read, even those past the cap, so "&#;" and "&#x;" keep
            // a count of zero and are left for expat to refuse.
            for (; j < length; ++j, ++digits)
            {
                const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) text[j]);

                if (digit < 0 || (! hex && digit > 9))
                    break;

                // Anything this large is unusable already; stop counting before it overflows.
                value = juce::jmin<juce::uint64> (value * (hex ? 16u : 10u) + (juce::uint64) digit, 0x1000000u);
            }

            // Only a complete reference that names a non-XML character is rewritten; an
            // unterminated one, or one that expat accepts, is copied as it stands. For example,
            // "&#1;" gives the value 1, which is not an XML character, so it is replaced, while
            // "&#65;" is left alone.
            if (digits == 0 || j >= length || text[j] != ';' || isXmlCharacter (value))
                continue;

            // Copies the text since the last replacement and then the substitute; the loop resumes
            // after the ';' because the for-step adds one to `j`.
            out.append (text + copiedUpTo, i - copiedUpTo);
            out.append ("&#xFFFD;");
            copiedUpTo = j + 1;
            i = j;
            replaced = true;
        }

        // The tail after the last replacement completes `out`; with no replacement nothing is
        // appended, and the caller keeps the original text.
        if (replaced)
            out.append (text + copiedUpTo, length - copiedUpTo);

        return replaced;
    }

    // Holds the tree while expat builds it; the static handlers reach it through the user-data
    // pointer.
    struct TreeBuilder
    {
        explicit TreeBuilder (const XmlReader::Limits& l) : limits (l) {}

        const XmlReader::Limits& limits;
        XML_Parser parser = nullptr;
        std::unique_ptr<juce::XmlElement> root;
        // Stack of elements that have started but not ended; its size is the current depth, and
        // its back is the parent of the next element.
        std::vector<juce::XmlElement*> open;
        int numElements = 0;
        bool rootClosed = false;
        juce::String refusal;

        // Keeps the first reason only. XML_StopParser with XML_FALSE ends the parse for good, and
        // the error XML_Parse then returns gives way to this reason in parse().
        void refuse (const juce::String& why)
        {
            if (refusal.isEmpty())
                refusal = why;

            XML_StopParser (parser, XML_FALSE);
        }

        static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
        {
            auto& self = *static_cast<TreeBuilder*> (userData);

            // Elements after the root has closed are not added; the error expat reports for such
            // trailing content is ignored by parse() once rootClosed is set.
            if (self.rootClosed)
                return;

            // Depth is checked before counting, so a refused element is not counted. With maxDepth
            // 32, an element that would be the 33rd level is refused.
            if ((int) self.open.size() >= self.limits.maxDepth)
                return self.refuse ("nested too deeply");

            // The count is raised before the element is created, so with maxElements 4096 the
            // 4097th element is refused.
            if (++self.numElements > self.limits.maxElements)
                return self.refuse ("too long (more than " + juce::String (self.limits.maxElements) + " elements)");

            const auto tag = juce::String::fromUTF8 (name);
            juce::XmlElement* element = nullptr;

            // The first element becomes the root; each later one becomes a child of the innermost
            // open element.
            if (self.open.empty())
            {
                self.root = std::make_unique<juce::XmlElement> (tag);
                element = self.root.get();
            }
            else
            {
                element = self.open.back()->createNewChildElement (tag);
            }

            // expat has refused repeated attribute names already, so each is set once, in order.
            for (auto a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2)
                element->setAttribute (juce::Identifier (juce::String::fromUTF8 (a[0])), juce::String::fromUTF8 (a[1]));

            self.open.push_back (element);
        }

        static void XMLCALL endElement (void* userData, const XML_Char*)
        {
            auto& self = *static_cast<TreeBuilder*> (userData);

            if (self.open.empty())
                return;

            self.open.pop_back();
            // The root counts as closed once the stack is empty again.
            self.rootClosed = self.open.empty();
        }

        static void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            // No document we read has a document type; refusing one keeps entity definitions,
            // which can expand without bound, and references to other files out entirely.
            static_cast<TreeBuilder*> (userData)->refuse ("not a plain document (it declares a document type)");
        }
    };

    // Lets unique_ptr free the expat parser on every return from parse().
    struct ParserDeleter
    {
        void operator() (XML_Parser p) const { XML_ParserFree (p); }
    };
} // namespace

juce::Result XmlReader::parse (const void* data, size_t numBytes, const Limits& limits,
                               std::unique_ptr<juce::XmlElement>& root)
{
    // Cleared first, so every failure below leaves `root` empty.
    root.reset();

    auto bytes = static_cast<const juce::uint8*> (data);

    // A null pointer is read as no bytes, which then fails as "empty".
    if (bytes == nullptr)
        numBytes = 0;

    // The limit applies to the bytes as given, before the mark is removed and references are
    // rewritten.
    if (numBytes > limits.maxBytes)
        return juce::Result::fail ("too large");

    // Editors on some systems put a byte-order mark in front of UTF-8 text.
    if (numBytes >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
    {
        bytes += 3;
        numBytes -= 3;
    }

    // Checked before the UTF-8 test, so whitespace-only or zero-length input fails as "empty".
    if (isBlank (bytes, numBytes))
        return juce::Result::fail ("empty");

    if (! isPlainUtf8 (bytes, numBytes))
        return juce::Result::fail ("not a text file");

    auto text = reinterpret_cast<const char*> (bytes);
    // Must stay alive through XML_Parse, because when it holds the rewritten text `text` points
    // into it.
    std::string rewritten;

    if (replaceUnusableCharacterReferences (text, numBytes, rewritten))
    {
        text = rewritten.data();
        numBytes = rewritten.size();
    }

    // The encoding is fixed to UTF-8, whatever the document declares.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));

    if (parser == nullptr)
        return juce::Result::fail ("not readable (out of memory)");

    TreeBuilder builder (limits);
    builder.parser = parser.get();
    XML_SetUserData (parser.get(), &builder);
    XML_SetElementHandler (parser.get(), TreeBuilder::startElement, TreeBuilder::endElement);
    XML_SetStartDoctypeDeclHandler (parser.get(), TreeBuilder::startDoctype);
    // Parameter entities are never read; this holds in addition to the refusal of document types.
    XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // The whole text goes in through one call with isFinal set, so every handler has run by the
    // time it returns.
    const auto status = XML_Parse (parser.get(), text, (int) numBytes, XML_TRUE);

    // A refusal takes precedence over the error that expat reports for the stopped parse.
    if (builder.refusal.isNotEmpty())
        return juce::Result::fail (builder.refusal);

    // Whatever follows the root element plays no part (the framework's parser stopped there too).
    if (status != XML_STATUS_OK && ! builder.rootClosed)
    {
        const auto line = (juce::int64) XML_GetCurrentLineNumber (parser.get());
        return juce::Result::fail ("not well-formed XML (line " + juce::String (line) + ": "
                                   + juce::String::fromUTF8 (XML_ErrorString (XML_GetErrorCode (parser.get()))) + ")");
    }

    // Covers any outcome in which no root was built or the root never closed, even when no error
    // was reported.
    if (builder.root == nullptr || ! builder.rootClosed)
        return juce::Result::fail ("not well-formed XML (no root element)");

    root = std::move (builder.root);
    return juce::Result::ok();
}
