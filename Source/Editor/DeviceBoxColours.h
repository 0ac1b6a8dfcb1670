#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The text colours of the device box: white for a unit that is plugged in, a darker grey for
    one that is not. */
struct DeviceBoxColours
{
    DeviceBoxColours (juce::ComboBox* boxToColour, float darkeningToUse, juce::Colour availableColourToUse);

    /** `availableColour` darkened by `darkening`. */
    juce::Colour unavailableColour() const;

    void markAvailable() const;
    void markUnavailable() const;

    juce::ComboBox* box = nullptr;
    float darkening = 0.6f;
    juce::Colour availableColour { 0xFFFFFFFF };
};
