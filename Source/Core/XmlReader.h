#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// XML that comes from outside the program (preset files, state blocks from hosts and from the
// settings file) is read with expat, a small parser that is fuzzed continuously upstream, rather
// than the framework's XmlDocument, which was never meant for hostile input. The result is the
// framework's own element tree, so everything downstream stays as it was; writing stays with the
// framework's XmlElement writer.

namespace XmlReader
{
    /** What a document may cost. Anything beyond is refused while it is read. */
    struct Limits
    {
        size_t maxBytes = 1024 * 1024;
        int maxDepth = 32;
        int maxElements = 4096;
    };

    /** Parses UTF-8 XML text (an optional byte-order mark in front) into the root element with
        its attributes and child elements; text, comments and processing instructions are left
        out, because nothing we read keeps any. The rules:
        - UTF-8 only, whatever the declaration says; a NUL or a malformed sequence is refused;
        - a document type is refused, so no entity is ever defined or fetched;
        - depth and element count are limited;
        - anything after the root element's end is ignored, as the framework's parser did;
        - a character reference to a character XML cannot hold (the framework's writer produces
          "&#1;" for a control character in an attribute) reads as U+FFFD instead of failing the
          whole document.
        On failure `root` is empty and the result says why, in words that follow "the file is"
        or "the state is" ("empty", "not well-formed XML (line 3: ...)"). */
    juce::Result parse (const void* data, size_t numBytes, const Limits& limits,
                        std::unique_ptr<juce::XmlElement>& root);
}
