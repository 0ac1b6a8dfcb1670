#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace fuzzchecks
{
    /** Finite, within its range and one of the values the parameter can take. */
    inline bool isLegal (const juce::RangedAudioParameter& parameter, float plain)
    {
        if (! std::isfinite (plain))
            return false;

        const auto& range = parameter.getNormalisableRange();

        if (plain < range.start || plain > range.end)
            return false;

        // A legal value maps onto itself.
        return parameter.convertFrom0to1 (parameter.convertTo0to1 (plain)) == plain;
    }
}
