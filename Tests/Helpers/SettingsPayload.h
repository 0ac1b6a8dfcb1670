#pragma once

#include <juce_core/juce_core.h>

// The values that the settings writer helper stores, one per round, large enough that each
// write of the file takes a while, and checkable: a value cut short or mixed from two rounds is
// told from a whole one.

namespace settingspayload
{
    constexpr const char* key = "filterState";

    inline juce::String valueFor (int round)
    {
        juce::String text;
        text.preallocateBytes (300'000);
        text << round << ".";

        juce::Random random (round);
        for (int i = 0; i < 20'000; ++i)
            text << juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8) << "+";

        return text;
    }

    /** The round a stored value was written in, or -1 when it is not exactly one round's value. */
    inline int roundOf (const juce::String& value)
    {
        const auto round = value.upToFirstOccurrenceOf (".", false, false);

        if (round.isEmpty() || ! round.containsOnly ("0123456789") || round.length() > 9)
            return -1;

        return value == valueFor (round.getIntValue()) ? round.getIntValue() : -1;
    }
}
