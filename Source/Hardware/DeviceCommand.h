#pragma once

#include <juce_core/juce_core.h>

/** What a queued command asks the HID control thread to do. Any value not listed runs as
    writeValue. */
enum class CommandKind : juce::int32
{
    writeValue = 0,
    disconnect = 3,
    connect = 4,
    writeBrightness = 5,
    restoreFromDevice = 6,
    sendFullState = 7,
    forwardParameter = 8,
    unitStateTaken = 9,     // queued by the thread itself once the parameters hold the unit's state
    writeParameters = 10    // parameter writes handed back by a message thread the host does not know
};

/** One request for the unit; the only way anything reaches the device. */
struct DeviceCommand
{
    DeviceCommand() = default;

    DeviceCommand (CommandKind kindToUse, juce::int32 indexToUse = 0, float valueToUse = 0.0f,
                   juce::int32 delayMsToUse = 0, juce::String textToUse = {})
        : kind (kindToUse), index (indexToUse), value (valueToUse), delayMs (delayMsToUse), text (std::move (textToUse))
    {
    }

    CommandKind kind = CommandKind::writeValue;
    juce::int32 index = 0;       // wire index
    float value = 0.0f;          // for set-value reports the value byte before truncation
    juce::int32 delayMs = 0;     // wait after a set-value report has been written
    juce::String text;           // display name for connect
};
