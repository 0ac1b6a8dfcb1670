/*
 * Tests the preset file format from end to end: what a save writes, how a file is read back into
 * one channel, and which data the reader must refuse. Helpers build preset text element by
 * element, with CRLF line ends, in the file's own order from PresetFormat::fileOrderBaseIds.
 * recall parses text with parsePresetData and, only on success, replaces the whole ParameterHost
 * state with the tree applyPresetTree builds for the chosen channel. Files name controls by base
 * id without a channel suffix, so the channel is chosen only when reading.
 */
#include "Presets/PresetFormat.h"
#include "Presets/PresetStore.h"
#include "Presets/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using presettest::ParameterHost;

namespace
{
    juce::File fixture (const char* name)
    {
        // Fixture files are looked up under the folder given by the compile-time
        // TQ7_TEST_FIXTURES.
        return juce::File (TQ7_TEST_FIXTURES).getChildFile (name);
    }

    /** A preset file body; `elements` is pasted between the root's tags. */
    juce::String presetText (const juce::String& elements)
    {
        // Declaration, blank line and root tags each end in CRLF; callers supply elements already
        // indented and line-ended.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<TonewellEqualizer>\r\n" + elements
               + "</TonewellEqualizer>\r\n";
    }

    juce::String paramLine (const juce::String& id, const juce::String& value, const juce::String& tag = "PARAM")
    {
        return "  <" + tag + " id=\"" + id + "\" value=\"" + value + "\"/>\r\n";
    }

    /** Every line of a complete preset holding `values`, in the file's own order. */
    juce::StringArray paramLines (const std::map<juce::String, float>& values)
    {
        // values.at throws std::out_of_range for an id the map lacks, so the map must hold every
        // base id in the file order.
        juce::StringArray lines;

        for (const auto* baseId : PresetFormat::fileOrderBaseIds)
            lines.add (paramLine (baseId, juce::String (values.at (baseId))));

        return lines;
    }

    template <size_t N>
    juce::MemoryBlock bytes (const char (&text)[N])
    {
        // N - 1 leaves out the literal's terminating NUL but keeps any NUL inside it, which the
        // "NUL inside" case relies on.
        return { text, N - 1 };
    }

    /** Parses `text` as a preset file and recalls it into the channel. */
    juce::Result recall (ParameterHost& host, const juce::String& text, const juce::String& channel)
    {
        juce::ValueTree preset;
        // The host is touched only when parsing succeeds; the parse result is returned either way.
        const auto result = parsePresetData (text.toRawUTF8(), text.getNumBytesAsUTF8(), preset);

        if (result.wasOk())
            host.state.replaceState (applyPresetTree (host.controls, preset, channel));

        return result;
    }
} // namespace

// Saving default values must give exactly the fixture's bytes for either channel, since the file
// carries no channel.
TEST (PresetFormat, DefaultsPresetIsTheGoldenFileByteForByte)
{
    ParameterHost host;
    PresetStore store (host.controls, testhelpers::makeTempFolder ("golden"));

    for (const auto* channel : { "left", "right" })
    {
        ASSERT_TRUE (store.saveToFile (channel, channel).wasOk());

        juce::MemoryBlock written, golden;
        ASSERT_TRUE (store.presetFolder.getChildFile (juce::String (channel) + ".preset").loadFileAsData (written));
        ASSERT_TRUE (fixture ("defaults.preset").loadFileAsData (golden));
        // Compared as text first for a readable difference, then as raw bytes, which also covers
        // line ends and encoding.
        EXPECT_EQ (written.toString(), golden.toString()) << channel;
        EXPECT_TRUE (written == golden) << channel;
    }
}

TEST (PresetFormat, GoldenFileStillRecallsTheDefaults)
{
    ParameterHost fresh, host;
    const auto defaults = fresh.snapshot();

    // Both channels are moved away from the defaults first, so any value the recall skipped would
    // show.
    presettest::setChannel (host, presettest::unusualChannelValues(), "left");
    presettest::setChannel (host, presettest::unusualChannelValues(), "right");

    juce::ValueTree preset;
    ASSERT_TRUE (readPresetFile (fixture ("defaults.preset"), preset).wasOk());
    host.state.replaceState (applyPresetTree (host.controls, preset, "left"));

    for (const auto& [id, value] : host.snapshot())
    {
        if (id.endsWith ("_left"))
        {
            // Only left parameters are checked; the right channel and the mode keep whatever they
            // had.
            EXPECT_EQ (value, defaults.at (id)) << id;
        }
    }
}

TEST (PresetFormat, PresetOfChannelOneRecalledIntoChannelTwoSetsOnlyTheRightParameters)
{
    ParameterHost source;
    const auto values = presettest::unusualChannelValues();
    presettest::setChannel (source, values, "left");

    const auto preset = buildPresetTree (source.controls, "left");
    const auto data = presetTreeToFileData (preset);

    // The file names the controls without a channel and does not carry the mode.
    const auto text = data.toString();
    EXPECT_FALSE (text.contains ("_left"));
    EXPECT_FALSE (text.contains ("mode"));
    // The plain value is written, here 2.5 for gain_lo from the unusual values.
    EXPECT_TRUE (text.contains ("<PARAM id=\"gain_lo\" value=\"2.5\"/>"));

    ParameterHost target;
    // A non-default mode and left gain in the target reveal any write outside the right channel.
    target.setPlain ("mode", 2.0f);
    target.setPlain ("gain_lo_left", -4.0f);
    const auto before = target.snapshot();

    ASSERT_TRUE (recall (target, text, "right").wasOk());

    for (const auto& [id, value] : target.snapshot())
    {
        // "gain_lo_right" cut at its last underscore gives "gain_lo", the key in values; every id
        // without the suffix must keep its value from before.
        const auto expected = id.endsWith ("_right") ? values.at (id.upToLastOccurrenceOf ("_", false, false))
                                                     : before.at (id);
        EXPECT_EQ (value, expected) << id;
    }
}

TEST (PresetFormat, ReadingIsTolerantOfHowTheFileIsWritten)
{
    const auto values = presettest::unusualChannelValues();
    const auto lines = paramLines (values);

    juce::StringArray reversed;
    // Counts down from size - 1 to 0.
    for (int i = lines.size(); --i >= 0;)
        reversed.add (lines[i]);

    juce::String renamed;
    // Another element name, an extra attribute, and value written before id: only the id and value
    // attributes matter.
    for (const auto* baseId : PresetFormat::fileOrderBaseIds)
        renamed << "  <Setting colour=\"blue\" value=\"" << juce::String (values.at (baseId)) << "\" id=\"" << baseId << "\"/>\r\n";

    // Only the first element with an id counts, and only direct children of the root.
    const auto shadowed = "  <Group><PARAM id=\"gain_lo\" value=\"-10\"/></Group>\r\n" + lines.joinIntoString ("")
                          + paramLine ("gain_lo", "-10") + paramLine ("LO", "420");

    struct Case { const char* what; juce::String text; };
    // In the shadowed case, the nested gain_lo of -10, the second gain_lo of -10 and the id LO
    // with 420 must all be ignored, leaving the complete list's values.
    const Case cases[] {
        { "reversed, without VERSION", presetText (reversed.joinIntoString ("")) },
        { "renamed elements, extra attributes, other root",
          "<?xml version=\"1.0\"?><Anything version=\"7\">" + renamed + "<VERSION value=\"99\"/>hello</Anything>" },
        { "duplicates, nested and differently cased ids", presetText (shadowed) },
        { "byte-order mark, LF line ends",
          juce::String::fromUTF8 ("\xef\xbb\xbf") + presetText (lines.joinIntoString ("")).removeCharacters ("\r") },
        { "processing instruction and text inside", presetText ("<?edited by hand?>notes\r\n" + lines.joinIntoString ("")) },
    };

    for (const auto& c : cases)
    {
        ParameterHost host;
        ASSERT_TRUE (recall (host, c.text, "left").wasOk()) << c.what;

        // Every base id must come back exactly, in the left channel.
        for (const auto& [baseId, value] : values)
            EXPECT_EQ (host.value (baseId + "_left"), value) << c.what << ": " << baseId;
    }
}

// A missing element, a missing or non-numeric value and a non-finite number all read as zero;
// every value then snaps to one of the parameter's legal values, clamping past either end.
TEST (PresetFormat, MissingOrOddValuesReadAsZeroAndSnap)
{
    const auto values = presettest::unusualChannelValues();

    // Each case replaces or drops one element of an otherwise complete preset.
    struct Case { const char* baseId; const char* line; float expected; };
    // hi_cut 1e30 and lo_cut -1e300 land on their end entries, 40000 and 18; gain_lo 3.3 goes to
    // 3.5; switches split at one half, 0.49 giving 0 and 0.5 giving 1; an empty value reads as
    // zero, like a missing one.
    const Case cases[] {
        { "lo", nullptr, 20.0f },                                   // missing: first table entry
        { "lo", "<PARAM id=\"lo\" value=\"21\"/>", 22.0f },         // between entries: the next one up
        { "lo", "<PARAM id=\"lo\"/>", 20.0f },                      // no value attribute
        { "mid", "<PARAM id=\"mid\" value=\"loud\"/>", 200.0f },    // not a number
        { "hi_cut", "<PARAM id=\"hi_cut\" value=\"25000\"/>", 26500.0f },
        { "hi_cut", "<PARAM id=\"hi_cut\" value=\"1e30\"/>", 40000.0f },
        { "lo_cut", "<PARAM id=\"lo_cut\" value=\"-1e300\"/>", 18.0f },
        { "gain_output", "<PARAM id=\"gain_output\" value=\"1e39\"/>", 20.0f },     // beyond float
        { "gain_lo", "<PARAM id=\"gain_lo\" value=\"3.3\"/>", 3.5f },
        { "gain_input", "<PARAM id=\"gain_input\" value=\"-999\"/>", -20.0f },
        { "in_button", "<PARAM id=\"in_button\" value=\"0.49\"/>", 0.0f },
        { "ins_button", "<PARAM id=\"ins_button\" value=\"0.5\"/>", 1.0f },
        { "ins_button", "<PARAM id=\"ins_button\" value=\"\"/>", 0.0f },
        // The framework's number reading accepts these; they must count as not a number.
        { "lo", "<PARAM id=\"lo\" value=\"nan\"/>", 20.0f },
        { "hi", "<PARAM id=\"hi\" value=\"inf\"/>", 5000.0f },
        { "gain_hi", "<PARAM id=\"gain_hi\" value=\"-inf\"/>", 0.0f },
        { "hi_cut_switch", "<PARAM id=\"hi_cut_switch\" value=\"NaN\"/>", 0.0f },
        // Exponents too long for the framework's own number reading (an int overflow, found by
        // fuzzing): infinity and zero, as their shorter forms.
        { "gain_mid", "<PARAM id=\"gain_mid\" value=\"7777777777e7777777777777777777740000.0\"/>", 0.0f },
        { "lo_cut", "<PARAM id=\"lo_cut\" value=\"1e-77777777777777777777\"/>", 18.0f },
    };

    for (const auto& c : cases)
    {
        // Builds a complete preset except for c.baseId, whose element is replaced by c.line or,
        // when that is null, left out.
        juce::String elements;

        for (const auto* baseId : PresetFormat::fileOrderBaseIds)
        {
            if (juce::String (baseId) != c.baseId)
                elements << paramLine (baseId, juce::String (values.at (baseId)));
            else if (c.line != nullptr)
                elements << c.line;
        }

        ParameterHost host;
        // Read into the right channel, so the file's base ids must gain the _right suffix.
        ASSERT_TRUE (recall (host, presetText (elements), "right").wasOk()) << c.line;

        const auto recalled = host.value (juce::String (c.baseId) + "_right");
        // Checked apart from equality, so a NaN, which equals nothing, gets its own failure.
        EXPECT_TRUE (std::isfinite (recalled)) << (c.line != nullptr ? c.line : c.baseId);
        EXPECT_EQ (recalled, c.expected) << (c.line != nullptr ? c.line : c.baseId);

        // The other sixteen arrive unharmed.
        for (const auto& [baseId, value] : values)
        {
            if (baseId != c.baseId)
            {
                EXPECT_EQ (host.value (baseId + "_right"), value) << baseId;
            }
        }
    }
}

TEST (PresetFormat, DataThatIsNotAPresetIsRefused)
{
    // A fixed seed, so the random bytes are the same on every run.
    juce::Random random (5);
    juce::MemoryBlock noise (4096);
    random.fillBitsRandomly (noise.getData(), noise.getSize());

    // A valid one-element preset; only its first half is used below.
    const auto preset = presetText (paramLine ("lo", "54"));

    // 200000 opening tags and no closing ones.
    const auto deep = juce::String::repeatedString ("<a>", 200000);

    // An internal entity whose text refers to itself twice.
    const juce::String entities = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"&a;&a;\">]>"
                                  "<r><PARAM id=\"lo\" value=\"&a;\"/></r>";

    struct Case { const char* what; juce::MemoryBlock data; };
    const Case cases[] {
        { "empty", {} },
        { "blank", bytes ("  \r\n") },
        { "plain text", bytes ("lo=54") },
        { "cut short", juce::MemoryBlock (preset.toRawUTF8(), preset.getNumBytesAsUTF8() / 2) },
        { "cut inside the root's tag", bytes ("<?xml version=\"1.0\"?>\r\n<TonewellEqualizer id=\"x\"") },
        { "unclosed root", bytes ("<TonewellEqualizer><PARAM id=\"lo\" value=\"54\"/>") },
        { "random bytes", noise },
        { "NUL inside", bytes ("<r>\0<PARAM id=\"lo\" value=\"54\"/></r>") },
        { "invalid UTF-8", bytes ("<r a=\"\xc3\x28\"/>") },
        { "UTF-16", bytes ("\xff\xfe<\0r\0/\0>\0") },
        { "document type with entities", juce::MemoryBlock (entities.toRawUTF8(), entities.getNumBytesAsUTF8()) },
        { "deep nesting", juce::MemoryBlock (deep.toRawUTF8(), deep.getNumBytesAsUTF8()) },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree tree;
        const auto result = parsePresetData (c.data.getData(), c.data.getSize(), tree);

        // A refusal must fail with a message and leave the tree invalid, so no caller can apply
        // half-read data.
        EXPECT_TRUE (result.failed()) << c.what;
        EXPECT_TRUE (result.getErrorMessage().isNotEmpty()) << c.what;
        EXPECT_FALSE (tree.isValid()) << c.what;
    }
}

// Each input is stored as Base64 and decoded before parsing; the reader must fail with a "not
// well-formed" message and leave the tree invalid.
TEST (PresetFormat, InputsThatOnceCrashedTheReaderAreRefusedCleanly)
{
    // Found by a long fuzz run: it made the framework's XML parser read past its buffer.
    const char* overRead = "PC1BPjwyZjwtQT48MmZBZuivhj4mPAoxa2YKPC1BPiZAJiYmJiNYQTs+JiYmJiYmHSQmJiYmJiYjWCYmcSYdQT4mQCYmJiYmJiNYJiZBPAror4Y+"
                           "JiYmJiYdJCYmJiYmJiNYJiZxHSYmI1gmJiYmJiYdJCYmJiYmPAoxa2YmI1gmJnEmHUE+JkAmJiYmJiYjWCYmJiYmJh0kJiYmJiYmI1gm"
                           "JnEdLTxBPi0KQT47Pg==";

    // A list, so more inputs can be added beside the first.
    for (const auto* encoded : { overRead })
    {
        juce::MemoryOutputStream decoded;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, encoded));

        juce::ValueTree tree;
        const auto result = parsePresetData (decoded.getData(), decoded.getDataSize(), tree);

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains ("not well-formed")) << result.getErrorMessage();
        EXPECT_FALSE (tree.isValid());
    }
}
