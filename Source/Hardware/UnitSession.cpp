#include "UnitSession.h"

#include <algorithm>
#include <utility>

void UnitSession::reset()
{
    countNext = false;
    taking = false;
    restoring = false;
}

UnitSession::ConnectStep UnitSession::stateReplied (const juce::String& serial, const juce::uint8* reply, bool keepUnitSettings)
{
    if (keepUnitSettings)
    {
        std::copy (reply, reply + unitState.size(), unitState.begin());
        return ConnectStep::takeUnitState;
    }

    // Opened again while it still holds exactly what it was sent last (plugged in again after it
    // went away): nothing on it was set by hand since, so the settings it had before are kept
    // for "Restore Hardware State", and so is the report of what replaced them. Changes made on
    // screen meanwhile go out without being told as replacements.
    if (serial == sentTo && numDifferingControls (reply, sent.data()) == 0)
        return ConnectStep::keepAsBefore;

    std::copy (reply, reply + unitState.size(), unitState.begin());
    countNext = true;
    return ConnectStep::countNextFullState;
}

std::optional<int> UnitSession::fullStateSent (const juce::String& serial, const StateBlock& block)
{
    sent = block;
    sentTo = serial;

    if (! std::exchange (countNext, false))
        return {};

    // The first values sent after a connect are what replaced the unit's own settings.
    return numDifferingControls (unitState.data(), sent.data());
}

int UnitSession::startTaking (bool restoringAfterwards)
{
    taking = true;
    restoring = restoringAfterwards;
    return ++marker;
}

bool UnitSession::finishTaking (int takenMarker, const StateBlock& live)
{
    if (! taking || takenMarker != marker)
        return false;

    taking = false;
    return std::exchange (restoring, false) || numDifferingControls (unitState.data(), live.data()) > 0;
}
