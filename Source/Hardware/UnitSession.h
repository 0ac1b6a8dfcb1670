#pragma once

#include "HidProtocol.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

/** What the control thread knows of its time with one unit and decides from it: what the unit
    reported at connect, what was sent to it last and to which unit, whether the first values
    sent are to be counted as replacements, and whether the unit's own state is being taken into
    the parameters (by "Keep the Unit's Settings on Connect" or a restore), during which no full
    state goes out, so the unit never sees half of it replaced. It does no I/O; the control
    thread opens, asks, writes and tells. Control thread only. */
class UnitSession
{
public:
    /** What to do once a unit that was just opened has reported its state. */
    enum class ConnectStep
    {
        takeUnitState,          // keep its settings: take them into the parameters
        keepAsBefore,           // it holds exactly what it was sent last: nothing to do or tell
        countNextFullState      // the program's values go out; count what they replace
    };

    /** Forgets the pending comparison and any taking of the unit's state (disconnect, loss, a
        new connect). */
    void reset();

    /** The unit `serial` reported `reply` just after it was opened. */
    ConnectStep stateReplied (const juce::String& serial, const juce::uint8* reply, bool keepUnitSettings);

    /** The unit `serial` accepted `block`; when the first values sent after a connect are to be
        counted, how many of the unit's controls they replaced. */
    std::optional<int> fullStateSent (const juce::String& serial, const StateBlock& block);

    /** Starts taking the unit's state into the parameters; the marker to queue behind the
        writes. With `restoring`, the taken state goes back to the unit afterwards. */
    int startTaking (bool restoring);

    /** True while the unit's state is being taken: no full state goes out meanwhile. */
    bool isTakingUnitState() const noexcept { return taking; }

    /** Ends the taking that `marker` began (a stale marker does nothing); true when the
        program's values `live` must then go to the unit: after a restore, or when they differ
        from the unit's state (changes made on screen or by the host meanwhile, or a byte of the
        unit's that names nothing). */
    bool finishTaking (int marker, const StateBlock& live);

    /** The state the unit reported at its last connect (all zero before any). */
    const std::array<juce::uint8, WireFormat::readBufferSize>& getUnitState() const noexcept { return unitState; }

private:
    std::array<juce::uint8, WireFormat::readBufferSize> unitState {};
    StateBlock sent {};
    juce::String sentTo;                // the unit `sent` was written to
    bool countNext = false;
    bool taking = false;
    bool restoring = false;
    int marker = 0;
};
