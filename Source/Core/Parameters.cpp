#include "Parameters.h"

#include "NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

const juce::StringArray modeChoices (Controls::mode.choices.data(), Controls::numModes);

namespace
{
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

    std::unique_ptr<juce::RangedAudioParameter> makeChannelParameter (const Controls::Control& control,
                                                                      const Controls::Channel& channel)
    {
        using Controls::Coding;

        const juce::ParameterID id { juce::String (control.id) + "_" + channel.suffix, 0 };
        const auto name = juce::String (channel.namePrefix) + control.name;

        switch (control.coding)
        {
            case Coding::onOff:
                return std::make_unique<juce::AudioParameterBool> (id, name, control.defaultValue != 0.0f);

            case Coding::gain:
                return std::make_unique<juce::AudioParameterFloat> (id, name,
                                                                    juce::NormalisableRange<float> (-control.limit, control.limit, control.step),
                                                                    control.defaultValue,
                                                                    juce::AudioParameterFloatAttributes()
                                                                        .withValueFromStringFunction (numberFromText));

            case Coding::frequency:
            {
                const auto kilohertz = control.unit == Controls::Unit::kilohertz;
                auto attributes = juce::AudioParameterFloatAttributes()
                                      .withLabel (kilohertz ? "kHz" : "Hz")
                                      .withStringFromValueFunction (kilohertz ? kilohertzText : hertzText)
                                      .withValueFromStringFunction (kilohertz ? hertzFromKilohertzText : hertzFromHertzText);
                return std::make_unique<juce::AudioParameterFloat> (id, name, makeTableRange (*control.table),
                                                                    control.defaultValue, attributes);
            }

            case Coding::mode:
                break;
        }

        jassertfalse;
        return {};
    }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& channel : Controls::channels)
        for (const auto& control : Controls::channelControls)
            layout.add (makeChannelParameter (control, channel));

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { Controls::mode.id, 0 },
                                                              Controls::mode.name, modeChoices,
                                                              Controls::mode.defaultChoice));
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
                    const auto& control = *Controls::atLeftWireIndex (index);
                    parameters.push_back ({ control, channel, juce::String (control.id) + "_" + channel.suffix,
                                            index + channel.wireOffset });
                }

            for (const auto& p : parameters)
            {
                jassert (p.wireIndex == ids.size());
                ids.add (p.id);
                byLowerCaseId[p.id.toLowerCase()] = &p;
            }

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
    return index >= 0 && index < (int) parameters.size() ? &parameters[(size_t) index] : nullptr;
}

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
