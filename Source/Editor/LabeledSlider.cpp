#include "Editor/LabeledSlider.h"

LabeledSlider::LabeledSlider (const juce::String& labelText, juce::Slider::Listener* listener)
{
    slider.setRange (1.0, 100.0, 1.0);
    // No notification: nothing may reach the device until the user moves the slider.
    slider.setValue (50.0, juce::dontSendNotification);
    slider.setTextValueSuffix (" %");
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 20);

    if (listener != nullptr)
        slider.addListener (listener);

    label.setText (labelText, juce::dontSendNotification);
    label.attachToComponent (&slider, true);

    // Adding the slider also brings the attached label in, since it follows its owner's parent.
    addAndMakeVisible (slider);
}

void LabeledSlider::resized()
{
    const auto h = getHeight();
    label.setBounds (14, 0, 80, h);
    slider.setBounds (86, 0, 150, h);
}
