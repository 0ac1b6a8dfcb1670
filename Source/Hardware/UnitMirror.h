#pragma once

#include "HidProtocol.h"

#include <optional>

/** What the unit holds, as far as the program can know it: the state reply read when it was
    opened, every full-state or set-value report it accepted since, and every change it
    announced. A report goes out exactly when what the program wants differs from it, so a
    change the unit made itself is not sent back, and a change back to an earlier value always
    is, however soon it follows. Unknown until the unit gave its state or took a full one.
    Used by the control thread only. */
class UnitMirror
{
public:
    /** A unit was opened or closed: nothing is known of it yet. */
    void forget() noexcept { state.reset(); }

    bool isKnown() const noexcept { return state.has_value(); }

    /** A state reply, or a full-state report the unit accepted: bytes 0-36. */
    void takeState (const uint8_t* stateBytes) noexcept;

    /** A change notification, with the index the program applied it under (a right-channel
        control in Stereo moves the left channel). Any mode button copies the left channel to
        the right, as the unit does; one pressed selects its mode alone, one released no mode. */
    void takeNotification (int index, int value) noexcept;

    /** A set-value report the unit accepted. */
    void takeSetValue (int index, int value) noexcept;

    /** True when the unit is known to hold every state byte of `wanted`. */
    bool holds (const StateBlock& wanted) const noexcept;

    /** True when the unit is known to hold `value` at `index` already. Only the state's indices
        are known; the keep-alive pair, brightness and advanced settings always go out. */
    bool holdsValue (int index, int value) const noexcept;

private:
    std::optional<std::array<uint8_t, WireFormat::numStateBytes>> state;
};
