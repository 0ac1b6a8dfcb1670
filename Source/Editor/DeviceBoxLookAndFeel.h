#pragma once

#include "Editor/ComboBoxLookAndFeel.h"

/** The combo box look for the device box: a long unit name may shrink a little instead of losing
    the end of its serial number, so that two units stay told apart. */
class DeviceBoxLookAndFeel : public ComboBoxLookAndFeel
{
public:
    static constexpr float minimumTextScale = 0.7f;

    DeviceBoxLookAndFeel() = default;

    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceBoxLookAndFeel)
};
