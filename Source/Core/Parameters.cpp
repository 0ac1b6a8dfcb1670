/*
 * Builds every parameter's model from the Controls table: each channel control once per channel
 * (left, then right) and the mode last, each with its range, its text and a reader for typed text.
 * A frequency parameter moves over the 41 entries of its table in equal normalised steps, and its
 * text reads back with an optional Hz or kHz unit. A second set of tables numbers the channel
 * parameters by wire index and puts the mode's buttons after them. That set gives lookups between
 * IDs, device numbers and each parameter's counterpart on the other channel. Both sets are
 * function-local statics that are forced into being during static initialisation, so later calls
 * only read them.
 */
#include "Parameters.h"

#include "NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

// Defined above modelsAtStart, so it is built first in this file; the mode model copies it, and
// the mode model's lambdas read it.
const juce::StringArray modeChoices (Controls::mode.choices.data(), Controls::numModes);

namespace
{
    // One step per table entry: 41 entries span 0 to 1 in 40 steps of 0.025.
    constexpr float positionStep = 0.025f;

    int clampIndex (int index) { return juce::jlimit (0, tableSize - 1, index); }

    // Lower-bound search: a frequency between two entries resolves to the upper one.
    int lowerBoundIndex (const FrequencyTable& table, float value)
    {
        if (! std::isfinite (value) || value <= (float) table.front())
            return 0;

        if (value >= (float) table.back())
            return tableSize - 1;

        // The value is truncated before the search. With lowFreqTable, 99.9 becomes 99 and
        // resolves to 100 at index 20; 100.7 becomes 100 and also stays at index 20.
        const auto whole = (int) value;
        const auto it = std::lower_bound (table.begin(), table.end(), whole);
        return clampIndex ((int) std::distance (table.begin(), it));
    }

    /** The framework's way of showing a number with the decimals its step needs, which hosts
        and saved sessions have always seen for the gains. */
    int decimalsForStep (float step)
    {
        if (juce::approximatelyEqual (std::abs (step - std::floor (step)), 0.0f))
            return 0;

        // For a step of 0.5: 0.5 × 10^7 is 5000000, and six trailing zeros are stripped, leaving 1
        // decimal. A whole step such as 1 has already returned 0.
        int decimals = 7;
        auto scaled = std::abs (juce::roundToInt (step * std::pow (10.0, decimals)));

        while ((scaled % 10) == 0 && decimals > 0)
        {
            --decimals;
            scaled /= 10;
        }

        return decimals;
    }

    ParameterModel makeChannelModel (const Controls::Control& control, const Controls::Channel& channel)
    {
        using Controls::Coding;

        // For "gain_lo" on the left channel this gives the ID "gain_lo_left" and the name "1 Low
        // Gain". The kind starts as onOff, and the gain and frequency cases replace it.
        ParameterModel model { juce::String (control.id) + "_" + channel.suffix,
                               juce::String (channel.namePrefix) + control.name,
                               ParameterModel::Kind::onOff, {}, control.defaultValue, {}, {}, {}, {} };

        switch (control.coding)
        {
            case Coding::onOff:
                model.range = { 0.0f, 1.0f, 1.0f };
                model.textOf = [] (float value, int) { return juce::String (value >= 0.5f ? "On" : "Off"); };
                model.valueOf = [] (const juce::String& text)
                {
                    const auto lower = text.toLowerCase();

                    if (lower == "on" || lower == "yes" || lower == "true")
                        return 1.0f;

                    if (lower == "off" || lower == "no" || lower == "false")
                        return 0.0f;

                    // Any other text is read as an integer, so "2" is on and "abc" is off.
                    return text.getIntValue() != 0 ? 1.0f : 0.0f;
                };
                return model;

            case Coding::gain:
                model.kind = ParameterModel::Kind::gain;
                model.range = { -control.limit, control.limit, control.step };
                model.textOf = [decimals = decimalsForStep (control.step)] (float value, int maximumLength)
                {
                    const juce::String text (value, decimals);
                    // With 1 decimal, -2.5 shows as "-2.5", and a maximumLength of 2 cuts it to
                    // "-2". A length of 0 or less keeps the whole text.
                    return maximumLength > 0 ? text.substring (0, maximumLength) : text;
                };
                model.valueOf = numberFromText;
                return model;

            case Coding::frequency:
            {
                const auto kilohertz = control.unit == Controls::Unit::kilohertz;
                model.kind = ParameterModel::Kind::frequency;
                model.range = makeTableRange (*control.table);
                model.label = kilohertz ? "kHz" : "Hz";
                model.textOf = kilohertz ? kilohertzText : hertzText;
                model.valueOf = kilohertz ? hertzFromKilohertzText : hertzFromHertzText;
                return model;
            }

            case Coding::mode:
                break;
        }

        // Mode coding belongs only to the separate mode parameter, and the checks in Controls.h
        // stop the build if a channel control uses it.
        jassertfalse;
        return model;
    }

    // Normalised positions 0, 0.5 and 1 stand for choices 0, 1 and 2. The snapping function rounds
    // a value between them to the nearer whole choice.
    ParameterModel makeModeModel()
    {
        // Positions 0, 0.5 and 1; a value between choices rounds to the nearer one.
        juce::NormalisableRange<float> range { 0.0f, (float) Controls::numModes - 1.0f,
                                               [] (float start, float end, float v) { return juce::jlimit (start, end, v * (end - start) + start); },
                                               [] (float start, float end, float v) { return juce::jlimit (0.0f, 1.0f, (v - start) / (end - start)); },
                                               [] (float start, float end, float v) { return (float) juce::roundToInt (juce::jlimit (start, end, v)); } };
        range.interval = 1.0f;

        // A typed text is read by exact match against the choice texts, giving that choice's
        // index.
        return { Controls::mode.id, Controls::mode.name, ParameterModel::Kind::choice, range,
                 (float) Controls::mode.defaultChoice, {}, modeChoices,
                 [] (float value, int) { return modeChoices[(int) value]; },
                 [] (const juce::String& text) { return (float) modeChoices.indexOf (text); } };
    }

    struct Models
    {
        Models()
        {
            // The parameters come in host order: the 17 controls of the left channel, then the
            // right channel's, then the mode, 35 in all.
            for (const auto& channel : Controls::channels)
                for (const auto& control : Controls::channelControls)
                    all.push_back (makeChannelModel (control, channel));

            all.push_back (makeModeModel());

            // The map points into `all`, which is not changed after this, so the pointers stay
            // valid.
            for (const auto& model : all)
                byId[model.id] = &model;
        }

        std::vector<ParameterModel> all;
        std::map<juce::String, const ParameterModel*> byId;
    };

    const Models& models()
    {
        static const Models instance;
        return instance;
    }

    // Forces the models to be built during static initialisation, after modeChoices.
    [[maybe_unused]] const Models& modelsAtStart = models();
} // namespace

const std::vector<ParameterModel>& parameterModels()
{
    return models().all;
}

const ParameterModel* findParameterModel (const juce::String& id)
{
    const auto& byId = models().byId;
    const auto it = byId.find (id);
    return it == byId.end() ? nullptr : it->second;
}

juce::NormalisableRange<float> makeTableRange (const FrequencyTable& table)
{
    // The range keeps only a pointer, so the table must outlive it; the Controls tables are
    // program-long constants.
    const auto* tablePtr = &table;

    auto fromNormalised = [tablePtr] (float, float, float normalised)
    {
        // A position is rounded to the nearest step. For example, 0.51 / 0.025 + 0.5 is 20.9,
        // which floors to index 20, and lowFreqTable[20] is 100.
        const auto k = std::floor (normalised / positionStep + 0.5f);
        // Clamping to -1..41 before the int cast keeps huge positions within int; tableValueAt
        // then clamps the index to 0-40.
        return (float) tableValueAt (*tablePtr, std::isfinite (k) ? (int) juce::jlimit (-1.0f, 41.0f, k) : 0);
    };

    auto toNormalised = [tablePtr] (float, float, float value)
    {
        const auto index = lowerBoundIndex (*tablePtr, value);
        // The whole-number product keeps the arithmetic exact: index 20 gives 500 / 1000 = 0.5.
        return (float) ((double) (index * 25) / 1000.0);
    };

    auto snap = [] (float start, float end, float value)
    {
        // Rounds to the nearest whole hertz within start..end, not to a table entry. With a start
        // of 20, 99.6 becomes 100. Anything at or below start, and NaN, gives start.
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
    // For example, 12456 shows as "12.5".
    return juce::String (value / 1000.0f, 1);
}

float numberFromText (const juce::String& text)
{
    const auto number = readNumber (text);

    // NaN reads as 0, and infinities are limited to the largest float.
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
    // Non-finite values and values beyond 1e9 give 0 before the int cast. Other values are
    // truncated and must equal an entry exactly: 100.7 finds index 20, while 101 is not in the
    // table and gives 0.
    if (! std::isfinite (value) || std::abs (value) > 1.0e9f)
        return 0;

    const auto whole = (int) value;
    const auto it = std::find (table.begin(), table.end(), whole);
    return it == table.end() ? 0 : (int) std::distance (table.begin(), it);
}

const FrequencyTable* tableForId (const juce::String& id)
{
    // Yields nullptr for an unknown ID, for the mode and for controls without a table.
    const auto* parameter = findChannelParameter (id);
    return parameter != nullptr ? parameter->control.table : nullptr;
}

namespace
{
    // Built once on first use (thread-safe static initialisation), read-only afterwards.
    struct Numbering
    {
        Numbering()
        {
            parameters.reserve (2 * numChannelParameters);

            for (const auto& channel : Controls::channels)
                for (int index = 0; index < numChannelParameters; ++index)
                {
                    // Fills each channel in wire order, so a parameter's place in `parameters` is
                    // its wire index.
                    const auto& control = *Controls::atLeftWireIndex (index);
                    parameters.push_back ({ control, channel, juce::String (control.id) + "_" + channel.suffix,
                                            index + channel.wireOffset });
                }

            for (const auto& p : parameters)
            {
                // Confirms that ids[wireIndex] is this parameter's ID, which idOfDeviceNumber and
                // the counterpart step below depend on.
                jassert (p.wireIndex == ids.size());
                ids.add (p.id);
                // Keys are lower-cased, and findChannelParameter lower-cases the caller's ID when
                // the exact ID misses.
                byLowerCaseId[p.id.toLowerCase()] = &p;
            }

            // The mode's buttons take the device numbers after every channel parameter.
            for (int choice = 0; choice < Controls::numModes; ++choice)
                ids.add (modeButtonId (choice));

            for (int number = 0; number < numDeviceNumbers; ++number)
                numbers[ids[number]] = number;

            for (const auto& p : parameters)
                counterparts[p.id] = ids[(p.wireIndex + numChannelParameters) % (2 * numChannelParameters)];
        }

        std::vector<ChannelParameter> parameters;   // by wire index
        juce::StringArray ids;
        std::map<juce::String, int> numbers;
        std::map<juce::String, const ChannelParameter*> byLowerCaseId;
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

const ChannelParameter* findChannelParameter (const juce::String& id)
{
    const auto& byId = numbering().byLowerCaseId;
    auto it = byId.find (id);

    if (it == byId.end())
        it = byId.find (id.toLowerCase());

    return it == byId.end() ? nullptr : it->second;
}

const ChannelParameter* channelParameterAtWireIndex (int index)
{
    const auto& parameters = numbering().parameters;
    // Yields nullptr outside the channel parameters, which also covers the mode buttons' numbers.
    return index >= 0 && index < (int) parameters.size() ? &parameters[(size_t) index] : nullptr;
}

juce::String idOfDeviceNumber (int number)
{
    // A number out of range gives an empty ID.
    if (number < 0 || number >= numDeviceNumbers)
        return {};

    return numbering().ids[number];
}

int deviceNumberOf (const juce::String& id)
{
    const auto& numbers = numbering().numbers;
    const auto it = numbers.find (id);
    // An unknown ID gives 0, which is also the number of the first ID.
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
    // A mode button's number, or a number out of range, has no counterpart ID, so it gives 0.
    return (juce::uint8) deviceNumberOf (counterpartId (idOfDeviceNumber (number)));
}
