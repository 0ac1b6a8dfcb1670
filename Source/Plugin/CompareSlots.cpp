/*
 * Holds the A/B setting that is not in the parameters, and which of the two is in use, behind one
 * lock. It also turns them to and from a stored tree whose values are in the parameters' own
 * units. The other setting starts as a copy of the parameters' values at construction, and
 * fromTree checks each stored number before it replaces a live value.
 */
#include "Plugin/CompareSlots.h"

#include "Core/NumberText.h"

#include <cmath>

CompareSlots::CompareSlots (std::vector<juce::RangedAudioParameter*> parametersToUse)
    : parameters (std::move (parametersToUse)), other (liveValues())
{
}

bool CompareSlots::isBInUse() const
{
    const juce::ScopedLock sl (lock);
    return bInUse;
}

std::vector<float> CompareSlots::getOther() const
{
    const juce::ScopedLock sl (lock);
    return other;
}

void CompareSlots::set (bool shouldUseB, std::vector<float> otherValues)
{
    // A vector of the wrong length is dropped whole, so `other` stays index for index with
    // `parameters`.
    if (otherValues.size() != parameters.size())
        return;

    const juce::ScopedLock sl (lock);
    bInUse = shouldUseB;
    other = std::move (otherValues);
}

std::vector<float> CompareSlots::liveValues() const
{
    std::vector<float> values;
    values.reserve (parameters.size());

    for (const auto* parameter : parameters)
        values.push_back (parameter->getValue());

    return values;
}

juce::ValueTree CompareSlots::toTree() const
{
    const juce::ScopedLock sl (lock);
    // Anything but a valid tree whose property is exactly "B" reads back as A, so this writes the
    // two literal letters.
    juce::ValueTree tree (nodeType, { { inUseProperty, bInUse ? "B" : "A" } });

    for (size_t i = 0; i < parameters.size(); ++i)
        tree.appendChild (juce::ValueTree (settingNodeType, { { "parameter", parameters[i]->paramID },
                                                              { "value", parameters[i]->convertFrom0to1 (other[i]) } }),
                          nullptr);

    return tree;
}

void CompareSlots::fromTree (const juce::ValueTree& tree)
{
    // Starting from the live values means a parameter with no node, or with a rejected number,
    // gets its current value in the other setting.
    auto values = liveValues();
    const auto useB = tree.isValid() && tree.getProperty (inUseProperty).toString() == "B";

    if (tree.isValid())
    {
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const auto node = tree.getChildWithProperty ("parameter", parameters[i]->paramID);
            const auto stored = node.getProperty ("value");

            // Only numbers count: text such as "nan" or "1e999" keeps the value in use.
            const auto text = stored.toString().trim();

            if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE"))
                continue;

            const auto number = readNumber (text);

            if (! std::isfinite (number))
                continue;

            const auto& range = parameters[i]->getNormalisableRange();
            // The number is clamped before it is snapped, then normalised. For example, 30 on a
            // range from -24 to 24 becomes 24, which normalises to 1.
            values[i] = range.convertTo0to1 (range.snapToLegalValue ((float) juce::jlimit ((double) range.start, (double) range.end, number)));
        }
    }

    set (useB, std::move (values));
}
