#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A horizontal 1-100 % slider with a text label on its left. It has no parameter behind it:
    the owner hears its changes through the listener it passes in. */
class LabeledSlider : public juce::Component
{
public:
    LabeledSlider (const juce::String& labelText, juce::Slider::Listener* listener);

    void resized() override;

    juce::Label label;
    juce::Slider slider;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledSlider)
};
