#pragma once

#include "Editor/DeviceBoxColours.h"

#include <juce_gui_basics/juce_gui_basics.h>

class HidControlThread;

/** Keeps the device box in step with the units that are plugged in: names are added as they
    turn up and never removed, a unit that goes away is greyed, and one that another window
    holds is greyed with " (in use)" after its name. It only shows: the processor's device
    watcher connects and disconnects. */
class DeviceSelector
{
public:
    static constexpr int noneItemId = 1;
    static constexpr int firstDeviceItemId = 2;
    static constexpr const char* noneText = "None";
    static constexpr const char* inUseSuffix = " (in use)";

    /** The unit's display name of a box item, without the " (in use)" it may carry. */
    static juce::String nameOfItem (const juce::String& itemText);

    DeviceSelector (DeviceBoxColours& colours, HidControlThread* hidThread);

    /** Looks at the unit scan and acts only when it differs from the last one. */
    void refreshDevices();

    /** Refills the box with "None" and every known name, without notification. */
    void rebuildBox() const;

    /** The names of `names` whose unit another window (or program) holds. */
    juce::StringArray unitsHeldElsewhere (const juce::StringArray& names) const;

    DeviceBoxColours& colours;
    HidControlThread* hidThread = nullptr;

    juce::StringArray knownDevices;   // every name seen since the editor was made, first seen first
    juce::StringArray lastScan;       // the last scan that differed from the one before
    juce::StringArray inUse;          // listed units that another window holds

private:
    static bool sameNames (const juce::StringArray& a, const juce::StringArray& b);

    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceSelector)
};
