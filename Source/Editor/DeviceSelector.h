#pragma once

#include "Editor/DeviceBoxColours.h"
#include "Editor/EditorLink.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps the device box in step with the units that are plugged in, as the processor reports
    them: names are added as they turn up and never removed, a unit that goes away is greyed,
    and one that another window holds is greyed with " (in use)" after its name. It only shows:
    the processor's device watcher connects and disconnects. */
class DeviceSelector
{
public:
    static constexpr int noneItemId = 1;
    static constexpr int firstDeviceItemId = 2;
    static constexpr const char* noneText = "None";
    static constexpr const char* inUseSuffix = " (in use)";

    /** The unit's display name of a box item, without the " (in use)" it may carry. */
    static juce::String nameOfItem (const juce::String& itemText);

    explicit DeviceSelector (DeviceBoxColours& colours);

    /** Follows the units of `status`; acts only when they differ from the last ones. Message thread. */
    void refreshDevices (const UnitStatus& status);

    /** Refills the box with "None" and every known name, without notification. */
    void rebuildBox() const;

    DeviceBoxColours& colours;

    juce::StringArray knownDevices;   // every name seen since the editor was made, first seen first
    juce::StringArray lastScan;       // the last list of units that differed from the one before
    juce::StringArray inUse;          // listed units that another window holds

private:
    static bool sameNames (const juce::StringArray& a, const juce::StringArray& b);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceSelector)
};
