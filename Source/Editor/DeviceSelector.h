#pragma once

#include "Editor/DeviceBoxColours.h"

#include <juce_gui_basics/juce_gui_basics.h>

class HidControlThread;

/** Keeps the device box in step with the units that are plugged in: names are added as they
    turn up and never removed, a unit that goes away is greyed and disconnected, and the chosen
    unit is connected again when it comes back. */
class DeviceSelector
{
public:
    static constexpr int noneItemId = 1;
    static constexpr int firstDeviceItemId = 2;
    static constexpr const char* noneText = "None";

    DeviceSelector (DeviceBoxColours& colours, HidControlThread* hidThread);

    /** Looks at the unit scan and acts only when it differs from the last one. */
    void refreshDevices();

    /** Refills the box with "None" and every known name, without notification. */
    void rebuildBox() const;

    DeviceBoxColours& colours;
    HidControlThread* hidThread = nullptr;

    juce::StringArray knownDevices;   // every name seen since the editor was made, first seen first
    juce::StringArray lastScan;       // the last scan that differed from the one before

private:
    static bool sameNames (const juce::StringArray& a, const juce::StringArray& b);

    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceSelector)
};
