/*
 * Keeps the base text placement but lets the label shrink to 70% width.
 */
#include "Editor/DeviceBoxLookAndFeel.h"

void DeviceBoxLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    ComboBoxLookAndFeel::positionComboBoxText (box, label);
    label.setMinimumHorizontalScale (minimumTextScale);
}
