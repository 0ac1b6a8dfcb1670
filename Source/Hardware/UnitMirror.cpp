/*
 * Keeps the control thread's copy of the unit's state bytes up to date from state replies, change
 * notifications and accepted set-value reports, and answers whether a wanted value is already
 * there. Every update and question is ignored or answered false until a full state has arrived.
 */
#include "UnitMirror.h"

#include "Core/Parameters.h"

#include <algorithm>

void UnitMirror::takeState (const uint8_t* stateBytes) noexcept
{
    // emplace makes the mirror known before the copy. The caller must pass at least numStateBytes
    // readable bytes.
    state.emplace();
    std::copy (stateBytes, stateBytes + WireFormat::numStateBytes, state->begin());
}

void UnitMirror::takeNotification (int index, int value) noexcept
{
    if (! state.has_value() || index < 0 || index >= WireFormat::numStateBytes)
        return;

    // Indices below the mode buttons are plain values, so they are stored as they are.
    if (index < firstModeButtonNumber)
    {
        (*state)[(size_t) index] = (uint8_t) value;
        return;
    }

    // Any mode button makes the unit start both channels equal, as the program does.
    std::copy (state->begin(), state->begin() + numChannelParameters, state->begin() + numChannelParameters);

    // A released button changes no mode button; only the channel copy above happens.
    if (value == 0)
        return;

    // Pressing one button clears every other: for example, if button index+1 was on, it becomes 0
    // and `index` takes `value`.
    for (int button = firstModeButtonNumber; button < WireFormat::numStateBytes; ++button)
        (*state)[(size_t) button] = (uint8_t) (button == index ? value : 0);
}

void UnitMirror::takeSetValue (int index, int value) noexcept
{
    if (state.has_value() && index >= 0 && index < firstModeButtonNumber)
        (*state)[(size_t) index] = (uint8_t) value;
}

bool UnitMirror::holds (const StateBlock& wanted) const noexcept
{
    return state.has_value() && std::equal (state->begin(), state->end(), wanted.begin());
}

bool UnitMirror::holdsValue (int index, int value) const noexcept
{
    return state.has_value() && index >= 0 && index < firstModeButtonNumber
        && (*state)[(size_t) index] == (uint8_t) value;
}
