#include "Parameters.h"

#include "NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

const FrequencyTable lowFreqTable { 20, 22, 24, 26, 28, 30, 33, 36, 39, 42, 46, 50, 54, 58, 63, 69, 75, 81, 88, 96, 100,
                                    108, 116, 124, 134, 144, 154, 166, 178, 192, 206, 222, 238, 256, 275, 296, 318, 342,
                                    368, 395, 420 };

const FrequencyTable midFreqTable { 200, 222, 246, 272, 301, 334, 370, 410, 454, 503, 558, 618, 685, 759, 841, 931, 1032,
                                    1143, 1267, 1404, 1500, 1611, 1730, 1858, 1996, 2143, 2302, 2472, 2655, 2852, 3063,
                                    3290, 3533, 3794, 4075, 4377, 4701, 5049, 5422, 5823, 6200 };

const FrequencyTable highFreqTable { 5000, 5225, 5460, 5706, 5963, 6231, 6511, 6804, 7111, 7430, 7765, 8114, 8479, 8861,
                                     9260, 9676, 10112, 10567, 11042, 11539, 12000, 12456, 12929, 13421, 13931, 14460,
                                     15009, 15580, 16172, 16786, 17424, 18086, 18774, 19487, 20228, 20996, 21794, 22622,
                                     23482, 24374, 25000 };

// No 25000 entry: the unit's high-cut steps from 24000 straight to 26500.
const FrequencyTable lowCutFreqTable { 18, 20, 25, 30, 35, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96,
                                       100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144, 148, 152, 156, 160,
                                       164, 168, 172, 176, 180 };

const FrequencyTable highCutFreqTable { 8000, 8250, 8500, 8750, 9000, 9250, 9500, 9750, 10000, 10500, 11000, 11500,
                                        12000, 12500, 13000, 13500, 14000, 14500, 15000, 15500, 16000, 16500, 17000,
                                        17500, 18000, 18500, 19000, 19500, 20000, 21000, 22000, 23000, 24000, 26500,
                                        28000, 30000, 32000, 34000, 36000, 38000, 40000 };

const std::array<const char*, numChannelParameters> channelBaseIds {
    "in_button", "gain_input", "lo", "mid", "hi", "gain_lo", "gain_mid", "gain_hi", "lo_switch", "mid_switch",
    "hi_switch", "hi_cut", "lo_cut", "hi_cut_switch", "lo_cut_switch", "ins_button", "gain_output"
};

const std::array<const char*, numChannelParameters> deviceOrderBaseIds {
    "lo", "mid", "hi", "gain_lo", "gain_mid", "gain_hi", "gain_input", "gain_output", "lo_cut", "hi_cut",
    "in_button", "ins_button", "lo_switch", "mid_switch", "hi_switch", "lo_cut_switch", "hi_cut_switch"
};

const juce::StringArray modeChoices { "Dual Mono", "Stereo", "Mid Side" };

namespace
{
    const char* const modeButtonIds[] { "dual_mono_button", "stereo_button", "mid_side_button" };

    constexpr float positionStep = 0.025f;

    int clampIndex (int index) { return juce::jlimit (0, tableSize - 1, index); }

    // Lower-bound search: a frequency between two entries resolves to the upper one.
    int lowerBoundIndex (const FrequencyTable& table, float value)
    {
        if (! std::isfinite (value) || value <= (float) table.front())
            return 0;

        if (value >= (float) table.back())
            return tableSize - 1;

        const auto whole = (int) value;
        const auto it = std::lower_bound (table.begin(), table.end(), whole);
        return clampIndex ((int) std::distance (table.begin(), it));
    }

    struct ChannelParameterInfo
    {
        const char* baseId;
        const char* name;
    };

    std::unique_ptr<juce::RangedAudioParameter> makeChannelParameter (const juce::String& baseId,
                                                                      const juce::String& channelSuffix,
                                                                      const juce::String& namePrefix,
                                                                      const juce::String& name)
    {
        const juce::ParameterID id { baseId + "_" + channelSuffix, 0 };
        const auto fullName = namePrefix + name;

        auto switchParameter = [&] (bool defaultOn)
        {
            return std::make_unique<juce::AudioParameterBool> (id, fullName, defaultOn);
        };

        auto gainParameter = [&] (float limit, float step)
        {
            return std::make_unique<juce::AudioParameterFloat> (id, fullName,
                                                                juce::NormalisableRange<float> (-limit, limit, step),
                                                                0.0f,
                                                                juce::AudioParameterFloatAttributes()
                                                                    .withValueFromStringFunction (numberFromText));
        };

        auto tableParameter = [&] (const FrequencyTable& table, int defaultIndex, bool kilohertz)
        {
            auto attributes = juce::AudioParameterFloatAttributes()
                                  .withLabel (kilohertz ? "kHz" : "Hz")
                                  .withStringFromValueFunction (kilohertz ? kilohertzText : hertzText)
                                  .withValueFromStringFunction (kilohertz ? hertzFromKilohertzText : hertzFromHertzText);
            return std::make_unique<juce::AudioParameterFloat> (id, fullName, makeTableRange (table),
                                                                (float) table[(size_t) defaultIndex], attributes);
        };

        if (baseId == "in_button" || baseId == "lo_switch" || baseId == "mid_switch" || baseId == "hi_switch")
            return switchParameter (true);
        if (baseId == "hi_cut_switch" || baseId == "lo_cut_switch" || baseId == "ins_button")
            return switchParameter (false);
        if (baseId == "gain_input" || baseId == "gain_output")
            return gainParameter (20.0f, 1.0f);
        if (baseId == "gain_lo" || baseId == "gain_mid" || baseId == "gain_hi")
            return gainParameter (10.0f, 0.5f);
        if (baseId == "lo")
            return tableParameter (lowFreqTable, 20, false);
        if (baseId == "mid")
            return tableParameter (midFreqTable, 20, false);
        if (baseId == "hi")
            return tableParameter (highFreqTable, 20, true);
        if (baseId == "hi_cut")
            return tableParameter (highCutFreqTable, 40, true);
        if (baseId == "lo_cut")
            return tableParameter (lowCutFreqTable, 0, false);

        jassertfalse;
        return {};
    }

    const ChannelParameterInfo channelParameterInfo[] {
        { "in_button", "In" },           { "gain_input", "Input Gain" },  { "lo", "Low Freq" },
        { "mid", "Mid Freq" },           { "hi", "Hi Freq" },             { "gain_lo", "Low Gain" },
        { "gain_mid", "Mid Gain" },      { "gain_hi", "Hi Gain" },        { "lo_switch", "Low In" },
        { "mid_switch", "Mid In" },      { "hi_switch", "Hi In" },        { "hi_cut", "HiCut Freq" },
        { "lo_cut", "LoCut Freq" },      { "hi_cut_switch", "HiCut In" }, { "lo_cut_switch", "LoCut In" },
        { "ins_button", "Insert In" },   { "gain_output", "Output Gain" }
    };
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto* channel : { "left", "right" })
    {
        const juce::String suffix (channel);
        const auto prefix = suffix == "left" ? "1 " : "2 ";

        for (const auto& info : channelParameterInfo)
            layout.add (makeChannelParameter (info.baseId, suffix, prefix, info.name));
    }

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 0 }, "Mode", modeChoices, 0));
    return layout;
}

juce::NormalisableRange<float> makeTableRange (const FrequencyTable& table)
{
    const auto* tablePtr = &table;

    auto fromNormalised = [tablePtr] (float, float, float normalised)
    {
        const auto k = std::floor (normalised / positionStep + 0.5f);
        return (float) tableValueAt (*tablePtr, std::isfinite (k) ? (int) juce::jlimit (-1.0f, 41.0f, k) : 0);
    };

    auto toNormalised = [tablePtr] (float, float, float value)
    {
        const auto index = lowerBoundIndex (*tablePtr, value);
        return (float) ((double) (index * 25) / 1000.0);
    };

    auto snap = [] (float start, float end, float value)
    {
        const auto candidate = std::floor (value - start + 0.5f) + start;

        if (start >= candidate || start >= end || std::isnan (candidate))
            return start;

        return juce::jmin (end, candidate);
    };

    return { (float) table.front(), (float) table.back(), fromNormalised, toNormalised, snap };
}

juce::String hertzText (float value, int)
{
    return juce::String (value, 0);
}

juce::String kilohertzText (float value, int)
{
    return juce::String (value / 1000.0f, 1);
}

float numberFromText (const juce::String& text)
{
    const auto number = readNumber (text);

    if (std::isnan (number))
        return 0.0f;

    // A float cannot hold every double; the parameter limits the value to its range anyway.
    constexpr auto largest = (double) std::numeric_limits<float>::max();
    return (float) juce::jlimit (-largest, largest, number);
}

float frequencyFromText (const juce::String& text, bool kilohertzByDefault)
{
    // The number at the start, as the framework reads it; no number reads as 0.
    const auto number = numberFromText (text.trim().trimCharactersAtStart ("+"));
    const auto unit = text.trim().toLowerCase();

    // A unit typed after the number wins over the one the box shows.
    const auto kilohertz = unit.endsWith ("khz") || (kilohertzByDefault && ! unit.endsWith ("hz"));
    return kilohertz ? number * 1000.0f : number;
}

float hertzFromHertzText (const juce::String& text)
{
    return frequencyFromText (text, false);
}

float hertzFromKilohertzText (const juce::String& text)
{
    return frequencyFromText (text, true);
}

int tableValueAt (const FrequencyTable& table, int index)
{
    return table[(size_t) clampIndex (index)];
}

int tableIndexOf (const FrequencyTable& table, float value)
{
    if (! std::isfinite (value) || std::abs (value) > 1.0e9f)
        return 0;

    const auto whole = (int) value;
    const auto it = std::find (table.begin(), table.end(), whole);
    return it == table.end() ? 0 : (int) std::distance (table.begin(), it);
}

const FrequencyTable* tableForId (const juce::String& id)
{
    const auto lower = id.toLowerCase();

    if (lower == "lo_left" || lower == "lo_right")
        return &lowFreqTable;
    if (lower == "mid_left" || lower == "mid_right")
        return &midFreqTable;
    if (lower == "hi_left" || lower == "hi_right")
        return &highFreqTable;
    if (lower == "lo_cut_left" || lower == "lo_cut_right")
        return &lowCutFreqTable;
    if (lower == "hi_cut_left" || lower == "hi_cut_right")
        return &highCutFreqTable;

    return nullptr;
}

namespace
{
    // Built once on first use (thread-safe static initialisation), read-only afterwards.
    struct Numbering
    {
        Numbering()
        {
            for (int number = 0; number < numDeviceNumbers; ++number)
            {
                juce::String id;

                if (number < numChannelParameters)
                    id = juce::String (deviceOrderBaseIds[(size_t) number]) + "_left";
                else if (number < 2 * numChannelParameters)
                    id = juce::String (deviceOrderBaseIds[(size_t) (number - numChannelParameters)]) + "_right";
                else
                    id = modeButtonIds[number - firstModeButtonNumber];

                ids.add (id);
                numbers[id] = number;
            }

            for (int number = 0; number < 2 * numChannelParameters; ++number)
            {
                const auto other = number < numChannelParameters ? number + numChannelParameters
                                                                 : number - numChannelParameters;
                counterparts[ids[number]] = ids[other];
            }
        }

        juce::StringArray ids;
        std::map<juce::String, int> numbers;
        std::map<juce::String, juce::String> counterparts;
    };

    const Numbering& numbering()
    {
        static const Numbering instance;
        return instance;
    }

    // Complete the tables before main() so that no thread ever builds them.
    [[maybe_unused]] const Numbering& numberingAtStart = numbering();
} // namespace

juce::String idOfDeviceNumber (int number)
{
    if (number < 0 || number >= numDeviceNumbers)
        return {};

    return numbering().ids[number];
}

int deviceNumberOf (const juce::String& id)
{
    const auto& numbers = numbering().numbers;
    const auto it = numbers.find (id);
    return it == numbers.end() ? 0 : it->second;
}

juce::String counterpartId (const juce::String& id)
{
    const auto& counterparts = numbering().counterparts;
    const auto it = counterparts.find (id);
    return it == counterparts.end() ? juce::String() : it->second;
}

juce::uint8 counterpartNumber (int number)
{
    return (juce::uint8) deviceNumberOf (counterpartId (idOfDeviceNumber (number)));
}
