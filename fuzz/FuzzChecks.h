#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace fuzzchecks
{
    /** Finite, within its range and one of the values the parameter can take. */
    template <typename Parameter>
    bool isLegal (const Parameter& parameter, float plain)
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
