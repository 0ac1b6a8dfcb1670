/*
 * Holds the device box's two text colours and applies one of them to the box. A null box makes
 * both mark calls do nothing, and the unavailable colour is derived from the available one on each
 * call.
 */
#include "Editor/DeviceBoxColours.h"

DeviceBoxColours::DeviceBoxColours (juce::ComboBox* boxToColour, float darkeningToUse, juce::Colour availableColourToUse)
    : box (boxToColour), darkening (darkeningToUse), availableColour (availableColourToUse)
{
}

juce::Colour DeviceBoxColours::unavailableColour() const
{
    return availableColour.darker (darkening);
}

void DeviceBoxColours::markAvailable() const
{
    if (box != nullptr)
        box->setColour (juce::ComboBox::textColourId, availableColour);
}

void DeviceBoxColours::markUnavailable() const
{
    if (box != nullptr)
        box->setColour (juce::ComboBox::textColourId, unavailableColour());
}
