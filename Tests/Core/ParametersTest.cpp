/*
 * Checks the parameter layout and its frequency tables: host order and names, the defaults of a
 * fresh set, how a 0-1 position picks a table entry and back, how plain and typed values snap to
 * entries, the texts shown, and the device numbering that pairs the two channels. Each test builds
 * its own ParameterHost or calls the free table and numbering functions, so no test leans on
 * another's state.
 */
#include "Core/Parameters.h"
#include "ParameterHost.h"

#include <gtest/gtest.h>

using testhelpers::ParameterHost;

// Thirty-five is seventeen per channel, left then right, plus the mode last, so the right channel
// runs from 17 to 33. Host order opens each channel with its in button, unlike the device
// numbering below, where 0 is lo_left.
TEST (Parameters, LayoutHasThirtyFiveParametersInHostOrder)
{
    ParameterHost set;
    const auto& parameters = set.getParameters();
    ASSERT_EQ (parameters.size(), 35);

    auto idAt = [&] (int i) { return dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i])->paramID; };

    EXPECT_EQ (idAt (0), "in_button_left");
    EXPECT_EQ (idAt (2), "lo_left");
    EXPECT_EQ (idAt (11), "hi_cut_left");
    EXPECT_EQ (idAt (16), "gain_output_left");
    EXPECT_EQ (idAt (17), "in_button_right");
    EXPECT_EQ (idAt (33), "gain_output_right");
    EXPECT_EQ (idAt (34), "mode");
    EXPECT_EQ (parameters[4]->getName (100), "1 Hi Freq");
    EXPECT_EQ (parameters[29]->getName (100), "2 LoCut Freq");
    EXPECT_EQ (parameters[34]->getName (100), "Mode");
}

TEST (Parameters, FreshSetHoldsTheDefaults)
{
    ParameterHost set;

    // Both channels share every default, so one loop over the suffixes covers 34 of the 35
    // parameters and the mode is checked after it.
    for (const auto* channel : { "_left", "_right" })
    {
        const juce::String c (channel);
        EXPECT_EQ (set.value ("in_button" + c), 1.0f);
        EXPECT_EQ (set.value ("lo_switch" + c), 1.0f);
        EXPECT_EQ (set.value ("mid_switch" + c), 1.0f);
        EXPECT_EQ (set.value ("hi_switch" + c), 1.0f);
        EXPECT_EQ (set.value ("lo_cut_switch" + c), 0.0f);
        EXPECT_EQ (set.value ("hi_cut_switch" + c), 0.0f);
        EXPECT_EQ (set.value ("ins_button" + c), 0.0f);

        for (const auto* gain : { "gain_input", "gain_output", "gain_lo", "gain_mid", "gain_hi" })
            EXPECT_EQ (set.value (gain + c), 0.0f) << gain;

        EXPECT_EQ (set.value ("lo" + c), 100.0f);
        EXPECT_EQ (set.value ("mid" + c), 1500.0f);
        EXPECT_EQ (set.value ("hi" + c), 12000.0f);
        EXPECT_EQ (set.value ("lo_cut" + c), 18.0f);
        EXPECT_EQ (set.value ("hi_cut" + c), 40000.0f);
    }

    EXPECT_EQ (set.value ("mode"), 0.0f);
}

TEST (Parameters, NormalisedToFrequency)
{
    // A position times 40, rounded to the nearest index, picks the entry: 0.0125 gives 0.5, which
    // rounds up to index 1, 22 Hz, while 0.012 gives 0.48 and stays at 20 Hz. Positions outside
    // 0-1 take the end entries.
    struct Case { const FrequencyTable* table; float normalised; int expected; };
    const Case cases[] {
        { &lowFreqTable, 0.0f, 20 },        { &lowFreqTable, 1.0f, 420 },
        { &lowFreqTable, 0.5f, 100 },       { &midFreqTable, 0.5f, 1500 },
        { &highFreqTable, 0.5f, 12000 },    { &lowCutFreqTable, 0.5f, 100 },
        { &highCutFreqTable, 0.5f, 16000 }, { &lowFreqTable, 0.0125f, 22 },   // a half rounds up
        { &lowFreqTable, 0.012f, 20 },      { &highCutFreqTable, 1.5f, 40000 }, // clamped
        { &lowFreqTable, -0.5f, 20 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (makeTableRange (*c.table).convertFrom0to1 (c.normalised), (float) c.expected) << c.normalised;

    // Every position maps to its own entry and back.
    for (int k = 0; k < tableSize; ++k)
    {
        const auto range = makeTableRange (midFreqTable);
        // Index k sits at position k/40; the way back uses a float compare because k/40 need not
        // be exact in binary.
        EXPECT_EQ (range.convertFrom0to1 ((float) k / 40.0f), (float) midFreqTable[(size_t) k]);
        EXPECT_FLOAT_EQ (range.convertTo0to1 ((float) midFreqTable[(size_t) k]), (float) k / 40.0f);
    }
}

TEST (Parameters, SettingAFrequencySnapsToTheTable)
{
    // A plain value goes to the nearest entry, a tie going up: 21 lies midway between 20 and 22
    // and is stored as 22. Values past either end take the end entry, as 500 becomes 420.
    struct Case { const char* id; float requested; float stored; };
    const Case cases[] {
        { "lo_left", 21.0f, 22.0f },     { "lo_left", 21.5f, 22.0f },   { "lo_left", 500.0f, 420.0f },
        { "lo_left", 0.0f, 20.0f },      { "hi_cut_right", 25000.0f, 26500.0f },
        { "mid_right", 1499.6f, 1500.0f }, { "lo_cut_left", 19.0f, 20.0f },
    };

    for (const auto& c : cases)
    {
        ParameterHost set;
        set.setPlain (c.id, c.requested);
        EXPECT_EQ (set.value (c.id), c.stored) << c.id << " " << c.requested;
    }
}

TEST (Parameters, Texts)
{
    ParameterHost set;
    auto* hi = set.state.getParameter ("hi_left");
    auto* lo = set.state.getParameter ("lo_left");

    // The high band shows kHz with one decimal, the low band whole hertz; kilohertzText keeps one
    // decimal even when asked for two, so 5225 shows as 5.2.
    EXPECT_EQ (hi->getCurrentValueAsText(), "12.0");
    EXPECT_EQ (hi->getLabel(), "kHz");
    EXPECT_EQ (lo->getCurrentValueAsText(), "100");
    EXPECT_EQ (lo->getLabel(), "Hz");

    EXPECT_EQ (hertzText (6200.0f, 2), "6200");
    EXPECT_EQ (kilohertzText (5225.0f, 2), "5.2");
    EXPECT_EQ (kilohertzText (26500.0f, 2), "26.5");

    EXPECT_EQ (set.state.getParameter ("gain_lo_left")->getText (set.state.getParameter ("gain_lo_left")->convertTo0to1 (-3.5f), 100), "-3.5");
    EXPECT_EQ (set.state.getParameter ("gain_input_left")->getText (set.state.getParameter ("gain_input_left")->convertTo0to1 (6.0f), 100), "6");
    EXPECT_EQ (set.state.getParameter ("mode")->getText (0.5f, 100), "Stereo");
}

TEST (Parameters, TypedFrequenciesAreReadInTheUnitShownUnlessTheyNameTheirOwn)
{
    ParameterHost set;

    // What a text box and the command line hand to the parameter, snapped to the table.
    struct Case { const char* id; const char* typed; float expected; };
    // A bare number is read in the unit the parameter shows: mid shows Hz, so 3000 is 3000 Hz,
    // snapped to 3063; hi shows kHz, so 15 is 15 kHz and 15000 is 15000 kHz, clamped to 25000. A
    // named unit wins in any letter case. Text with no number reads as 0 and takes the lowest
    // entry, as abc gives 200 on mid.
    const Case cases[] {
        { "mid_left", "1500", 1500.0f },     { "mid_left", "3000", 3063.0f },    { "mid_left", "1.5 kHz", 1500.0f },
        { "mid_left", "3kHz", 3063.0f },     { "mid_left", "2000 Hz", 2143.0f }, { "mid_left", "abc", 200.0f },
        { "hi_left", "15", 15009.0f },       { "hi_left", "12.0", 12000.0f },    { "hi_left", "15 kHz", 15009.0f },
        { "hi_left", "15000 Hz", 15009.0f }, { "hi_left", "15000 hz", 15009.0f }, { "hi_left", "15000", 25000.0f },
        { "hi_left", "+5.3", 5460.0f },      { "hi_left", "", 5000.0f },
        { "hi_cut_right", "20", 20000.0f },  { "hi_cut_right", "25", 26500.0f }, { "hi_cut_right", "20 KHZ", 20000.0f },
        { "hi_cut_right", "9100 Hz", 9250.0f }, { "hi_cut_right", "8", 8000.0f }, { "hi_cut_right", "99", 40000.0f },
        { "lo_left", "21", 22.0f },          { "lo_left", "0.1 kHz", 100.0f },
        { "hi_left", "1e99999999999", 25000.0f }, { "mid_left", "-1e99999999999", 200.0f },
        // Gains: a number beyond any float is the end of the range; no number is 0 dB.
        { "gain_lo_left", "3.5", 3.5f },     { "gain_lo_left", "1e99999999999", 10.0f },
        { "gain_input_right", "-5e99999999999 dB", -20.0f }, { "gain_mid_left", "nan", 0.0f },
        { "gain_hi_left", "1e39", 10.0f },
    };

    for (const auto& c : cases)
    {
        auto* parameter = set.state.getParameter (c.id);
        // getValueForText answers a 0-1 position, so it is turned back into a plain value to
        // compare.
        EXPECT_EQ (parameter->convertFrom0to1 (parameter->getValueForText (c.typed)), c.expected) << c.id << " " << c.typed;
    }
}

TEST (Parameters, TableLookups)
{
    // tableValueAt clamps its index, so -3 gives the first entry and 41 the last. tableIndexOf
    // matches only the whole-number part and answers 0 when nothing matches, NaN included, so 0
    // means both the first entry and no match.
    EXPECT_EQ (tableValueAt (lowFreqTable, 0), 20);
    EXPECT_EQ (tableValueAt (highCutFreqTable, 40), 40000);
    EXPECT_EQ (tableValueAt (highCutFreqTable, 41), 40000);   // never past the end
    EXPECT_EQ (tableValueAt (highCutFreqTable, -3), 8000);
    EXPECT_EQ (tableIndexOf (highCutFreqTable, 26500.0f), 33);
    EXPECT_EQ (tableIndexOf (lowFreqTable, 22.9f), 1);          // whole-number part
    EXPECT_EQ (tableIndexOf (lowFreqTable, 21.0f), 0);          // not an entry
    EXPECT_EQ (tableIndexOf (lowFreqTable, std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST (Parameters, DeviceNumbering)
{
    // Device numbers 0-16 are the left channel and 17-33 the right in the same order, then ids up
    // to 36; numbers outside 0-36 give an empty id, and an unknown id gives 0, the same as
    // lo_left.
    EXPECT_EQ (idOfDeviceNumber (0), "lo_left");
    EXPECT_EQ (idOfDeviceNumber (7), "gain_output_left");
    EXPECT_EQ (idOfDeviceNumber (16), "hi_cut_switch_left");
    EXPECT_EQ (idOfDeviceNumber (17), "lo_right");
    EXPECT_EQ (idOfDeviceNumber (36), "mid_side_button");
    EXPECT_EQ (idOfDeviceNumber (37), "");
    EXPECT_EQ (idOfDeviceNumber (-1), "");

    for (int n = 0; n < 37; ++n)
        EXPECT_EQ (deviceNumberOf (idOfDeviceNumber (n)), n);

    EXPECT_EQ (deviceNumberOf ("no_such_id"), 0);
    // Counterparts are 17 apart, so 5 and 22 name one control on both channels; stereo_button gets
    // an empty counterpart.
    EXPECT_EQ (counterpartNumber (5), 22);
    EXPECT_EQ (counterpartNumber (22), 5);
    EXPECT_EQ (counterpartId ("lo_left"), "lo_right");
    EXPECT_EQ (counterpartId ("hi_cut_switch_right"), "hi_cut_switch_left");
    EXPECT_EQ (counterpartId ("stereo_button"), "");

    for (int n = 0; n < 34; ++n)
        EXPECT_EQ (counterpartNumber (n), n < 17 ? n + 17 : n - 17);
}
