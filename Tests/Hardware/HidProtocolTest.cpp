/*
 * Checks the hardware unit's HID protocol: the 0 to 40 wire bytes that parameter values become and
 * how they decode back, the 38-byte state block and the 63-byte full-state report that carries it,
 * which parameter each wire index carries, the three-byte set-value and request reports, how a
 * received buffer loses its report ID, firmware version checks, and reading the mode from the
 * button bytes. Each test stands alone. makeState builds the PARAM-child tree that encodeFullState
 * reads, and ParameterHost supplies the real parameter ranges for the round trips.
 */
#include "Core/Parameters.h"
#include "Hardware/HidProtocol.h"
#include "ParameterHost.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
    // Builds a tree with one PARAM child per pair, each holding an "id" and a "value" property,
    // which is the shape encodeFullState reads.
    juce::ValueTree makeState (std::initializer_list<std::pair<const char*, float>> values)
    {
        juce::ValueTree state ("TonewellEqualizer");

        for (const auto& [id, value] : values)
        {
            juce::ValueTree param ("PARAM");
            param.setProperty ("id", id, nullptr);
            param.setProperty ("value", value, nullptr);
            state.appendChild (param, nullptr);
        }

        return state;
    }
} // namespace

TEST (HidProtocol, EncodesParameterValues)
{
    // start and end give the range for encodeParameterValue; encodeStateValue gets only the ID, so
    // both calls must find the same byte. For linear ranges the byte is (value - start) / (end -
    // start) * 40, so -3.5 in -10..10 gives 6.5 / 20 * 40 = 13.
    struct Case { const char* id; float value; float start; float end; int expected; };
    const Case cases[] {
        { "lo_left", 420.0f, 20, 420, 40 },         { "lo_left", 20.0f, 20, 420, 0 },
        { "mid_right", 200.0f, 200, 6200, 0 },      { "LO_CUT_LEFT", 180.0f, 18, 180, 40 },
        { "hi_cut_right", 25000.0f, 8000, 40000, 0 },   // not an entry
        { "gain_mid_right", -3.5f, -10, 10, 13 },   { "gain_mid_right", -10.0f, -10, 10, 0 },
        { "gain_mid_right", 10.0f, -10, 10, 40 },   { "gain_output_left", 6.0f, -20, 20, 26 },
        { "gain_output_left", -20.0f, -20, 20, 0 }, { "in_button_left", 1.0f, 0, 1, 40 },
        { "in_button_left", 0.0f, 0, 1, 0 },
    };

    for (const auto& c : cases)
    {
        // The upper-case "LO_CUT_LEFT" case expects the same byte as a lower-case ID would.
        EXPECT_EQ (encodeParameterValue (c.id, c.value, { c.start, c.end }), c.expected) << c.id << " " << c.value;
        EXPECT_EQ (encodeStateValue (c.id, c.value), c.expected) << c.id << " " << c.value;
    }
}

TEST (HidProtocol, DecodesWireValues)
{
    // Arguments are wire index, byte, range start and range end. For gains the decoding is linear,
    // so byte 13 gives -10 + 13 / 40 * 20 = -3.5.
    EXPECT_EQ (decodeWireValue (3, 0, -10, 10), -10.0f);
    EXPECT_EQ (decodeWireValue (3, 40, -10, 10), 10.0f);
    EXPECT_EQ (decodeWireValue (3, 13, -10, 10), -3.5f);
    EXPECT_EQ (decodeWireValue (6, 26, -20, 20), 6.0f);
    EXPECT_EQ (decodeWireValue (26, 40, 8000, 40000), 40000.0f);
    // Frequency indices map bytes through tables rather than linearly, so byte 1 on index 0 lands
    // on a table entry, not on a linear step.
    EXPECT_EQ (decodeWireValue (0, 1, 20, 420), 22.0f);
    EXPECT_EQ (decodeWireValue (18, 20, 200, 6200), 1500.0f);
    EXPECT_EQ (decodeWireValue (12, 40, 0, 1), 1.0f);

    // A byte past the tables never reads outside them and is flagged as unusable.
    EXPECT_EQ (decodeWireValue (9, 255, 8000, 40000), 40000.0f);
    EXPECT_FALSE (isWireValueUsable (9, 41));
    EXPECT_FALSE (isWireValueUsable (17, 255));
    EXPECT_TRUE (isWireValueUsable (17, 40));
    EXPECT_TRUE (isWireValueUsable (3, 41));   // gains are clamped by their parameter
}

TEST (HidProtocol, FullStateBlockAndReport)
{
    // gain_lo_left is left out on purpose, and "mode" 2 should light only the third mode button
    // byte.
    auto state = makeState ({ { "lo_left", 420.0f }, { "gain_lo_right", -3.5f }, { "in_button_left", 1.0f },
                              { "hi_cut_right", 40000.0f }, { "mode", 2.0f } });
    auto block = encodeFullState (state);

    // Block offsets are wire indices: 0 is lo_left, 10 in_button_left, 20 gain_lo_right and 26
    // hi_cut_right.
    EXPECT_EQ (block[0], 40);
    EXPECT_EQ (block[20], 13);
    EXPECT_EQ (block[10], 40);
    EXPECT_EQ (block[26], 40);
    EXPECT_EQ (block[3], 20);  // a missing parameter reads as 0, that is 0 dB
    EXPECT_EQ (block[34], 0);
    EXPECT_EQ (block[35], 0);
    // Bytes 34 to 36 are the mode buttons, one of them 40 and the others 0; mode 2 selects byte
    // 36.
    EXPECT_EQ (block[36], 40);
    EXPECT_EQ (block[37], 0);

    block = encodeFullState (makeState ({ { "mode", 0.0f } }));
    EXPECT_EQ (block[34], 40);
    EXPECT_EQ (block[35], 0);
    EXPECT_EQ (block[36], 0);

    // The report is ID 0x04 followed by the block, so report byte i + 1 carries block byte i, and
    // the rest up to 63 bytes is zero.
    const auto report = makeFullStateReport (block);
    ASSERT_EQ (report.size(), 63u);
    EXPECT_EQ (report[0], 0x04);
    EXPECT_EQ (report[35], 40);   // state byte 34
    for (size_t i = 38; i < report.size(); ++i)
        EXPECT_EQ (report[i], 0) << i;
}

// Every wire index with the parameter it carries, a value and the byte the unit gets for it,
// written out by hand from the unit's documented numbering and tables.
TEST (HidProtocol, EveryWireIndexCarriesItsParameter)
{
    // Indices 0 to 16 are the left channel and 17 to 33 the right, in the same order of
    // parameters.
    struct Row { int index; const char* id; float value; int byte; };
    const Row rows[] {
        { 0, "lo_left", 54.0f, 12 },              { 1, "mid_left", 3063.0f, 30 },
        { 2, "hi_left", 15009.0f, 26 },           { 3, "gain_lo_left", -3.5f, 13 },
        { 4, "gain_mid_left", 2.0f, 24 },         { 5, "gain_hi_left", 9.5f, 39 },
        { 6, "gain_input_left", -7.0f, 13 },      { 7, "gain_output_left", 20.0f, 40 },
        { 8, "lo_cut_left", 44.0f, 6 },           { 9, "hi_cut_left", 26500.0f, 33 },
        { 10, "in_button_left", 0.0f, 0 },        { 11, "ins_button_left", 1.0f, 40 },
        { 12, "lo_switch_left", 1.0f, 40 },       { 13, "mid_switch_left", 0.0f, 0 },
        { 14, "hi_switch_left", 1.0f, 40 },       { 15, "lo_cut_switch_left", 1.0f, 40 },
        { 16, "hi_cut_switch_left", 0.0f, 0 },
        { 17, "lo_right", 420.0f, 40 },           { 18, "mid_right", 200.0f, 0 },
        { 19, "hi_right", 5225.0f, 1 },           { 20, "gain_lo_right", -10.0f, 0 },
        { 21, "gain_mid_right", 10.0f, 40 },      { 22, "gain_hi_right", 0.5f, 21 },
        { 23, "gain_input_right", 20.0f, 40 },    { 24, "gain_output_right", -20.0f, 0 },
        { 25, "lo_cut_right", 180.0f, 40 },       { 26, "hi_cut_right", 8000.0f, 0 },
        { 27, "in_button_right", 1.0f, 40 },      { 28, "ins_button_right", 0.0f, 0 },
        { 29, "lo_switch_right", 0.0f, 0 },       { 30, "mid_switch_right", 1.0f, 40 },
        { 31, "hi_switch_right", 0.0f, 0 },       { 32, "lo_cut_switch_right", 0.0f, 0 },
        { 33, "hi_cut_switch_right", 1.0f, 40 },
    };
    const char* const modeButtons[] { "dual_mono_button", "stereo_button", "mid_side_button" };

    testhelpers::ParameterHost host;
    auto state = makeState ({ { "mode", 1.0f } });

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        // The range comes from the real parameter layout, so the encoders are checked against the
        // ranges the plug-in actually uses.
        const auto range = host.state.getParameter (row.id)->getNormalisableRange();

        EXPECT_EQ (idOfDeviceNumber (row.index), row.id);
        EXPECT_EQ (deviceNumberOf (row.id), row.index);
        EXPECT_EQ (encodeStateValue (row.id, row.value), row.byte);
        EXPECT_EQ (encodeParameterValue (row.id, row.value, range), row.byte);
        // The decoded value is snapped to the parameter's legal grid before comparing, so the
        // round trip only has to land on the same legal value.
        EXPECT_EQ (range.snapToLegalValue (decodeWireValue (row.index, row.byte, range.start, range.end)), row.value);

        // Each row's value is added to a state whose mode is 1, building the full block checked
        // below.
        state.appendChild (juce::ValueTree ("PARAM", { { "id", row.id }, { "value", row.value } }), nullptr);
    }

    // Indices 34 to 36 are the mode buttons and carry no row of their own.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (idOfDeviceNumber (34 + i), modeButtons[i]);

    // The 38 bytes are the 34 rows' bytes in order, then the three mode buttons (mode 1 lights the
    // middle one), then a final zero.
    const StateBlock expected { 12, 30, 26, 13, 24, 39, 13, 40, 6, 33, 0, 40, 40, 0, 40, 40, 0,
                                40, 0, 1, 0, 40, 21, 40, 0, 40, 0, 40, 0, 0, 40, 0, 0, 40,
                                0, 40, 0,   // Stereo
                                0 };
    EXPECT_EQ (encodeFullState (state), expected);

    // Only the frequency indices refuse bytes past their tables.
    const std::set<int> frequencyIndices { 0, 1, 2, 8, 9, 17, 18, 19, 25, 26 };

    // Byte 41 is just past the 0 to 40 range. Indices outside the frequency set are accepted
    // because their parameters clamp the value.
    for (int index = 0; index < 34; ++index)
        EXPECT_EQ (isWireValueUsable (index, 41), frequencyIndices.count (index) == 0) << index;
}

TEST (HidProtocol, SetValueAndRequestReports)
{
    // The value is truncated to a byte, so 127.5 becomes 127. The report ID is always 0x02.
    EXPECT_EQ (makeSetValueReport (37, 127.5f), (SetValueReport { 0x02, 37, 127 }));
    // An index or value above 255 keeps only its low byte: 0x150 becomes 0x50 and 300 becomes 44.
    EXPECT_EQ (makeSetValueReport (0x150, 300.0f), (SetValueReport { 0x02, 0x50, 300 & 0xff }));
    EXPECT_EQ (makeStateRequest(), (SetValueReport { 0x02, 0xFF, 0xFF }));
    EXPECT_EQ (makeVersionRequest(), (SetValueReport { 0x02, 0xFF, 0xEE }));
}

TEST (HidProtocol, ReportIdHandling)
{
    // Arguments to applyReportIdHandling are the buffer, its capacity and the count the read
    // returned.
    std::array<uint8_t, 38> buffer {};

    // A data reply loses its report ID.
    buffer[0] = 1;
    for (int i = 1; i < 38; ++i)
        buffer[(size_t) i] = (uint8_t) (i + 100);
    // Report ID 1 marks a data reply: every byte moves down one place, so the byte that was at 37
    // ends at 36.
    EXPECT_EQ (applyReportIdHandling (buffer.data(), 38, 38), 38);
    EXPECT_EQ (buffer[0], 101);
    EXPECT_EQ (buffer[36], 137);

    // Anything else is a change notification: index and value move to the front.
    buffer = { 2, 12, 40, 99 };
    // Only the index and value are kept, so two bytes are returned and byte 3 is untouched.
    EXPECT_EQ (applyReportIdHandling (buffer.data(), 38, 3), 2);
    EXPECT_EQ (buffer[0], 12);
    EXPECT_EQ (buffer[1], 40);
    EXPECT_EQ (buffer[3], 99);

    // Time-outs and errors leave the buffer alone.
    buffer = { 7, 8, 9 };
    EXPECT_EQ (applyReportIdHandling (buffer.data(), 38, 0), 0);
    EXPECT_EQ (applyReportIdHandling (buffer.data(), 38, -1), -1);
    EXPECT_EQ (buffer[0], 7);

    // More bytes than the buffer holds never moves past its end.
    buffer = { 1, 5 };
    // The count is clamped to the capacity of 38 before anything is moved.
    EXPECT_EQ (applyReportIdHandling (buffer.data(), 38, 500), 38);
    EXPECT_EQ (buffer[0], 5);
}

TEST (HidProtocol, FirmwareCompatibility)
{
    // Only 0.4.x counts as compatible; a different major or minor version fails in either
    // direction.
    EXPECT_TRUE ((FirmwareVersion { 0, 4, 0 }).isCompatible());
    EXPECT_TRUE ((FirmwareVersion { 0, 4, 255 }).isCompatible());
    EXPECT_FALSE ((FirmwareVersion { 0, 5, 0 }).isCompatible());
    EXPECT_FALSE ((FirmwareVersion { 1, 4, 0 }).isCompatible());
    EXPECT_FALSE ((FirmwareVersion { 0, 3, 9 }).isCompatible());
    // All zeros means no version has been read yet.
    EXPECT_FALSE ((FirmwareVersion {}).isKnown());
    EXPECT_TRUE ((FirmwareVersion { 0, 0, 1 }).isKnown());
    EXPECT_EQ ((FirmwareVersion { 0, 4, 3 }).toString(), "0.4.3");
}

TEST (HidProtocol, ModeFromButtonBytes)
{
    // Bytes 34 to 36 of a received state are the mode buttons; when none is set the result is -1.
    std::array<uint8_t, 37> state {};
    EXPECT_EQ (modeOfButtonBytes (state.data()), -1);
    state[35] = 40;
    EXPECT_EQ (modeOfButtonBytes (state.data()), 1);
    // Any non-zero byte counts as pressed, as the values 1 and 3 show.
    state[34] = 1;
    state[36] = 3;
    EXPECT_EQ (modeOfButtonBytes (state.data()), 2);   // the highest index wins
}
