#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Rotary knobs: a thin track ring, a dark body, a pointer and an optional value arc in the
    knob's colour, and a plain value box whose text takes the same colour. */
class KnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Where the value arc starts; anything else draws no arc. */
    enum ValueArc
    {
        fromEnd = 0,     // from the end of the travel to the pointer
        fromStart = 1,   // from the start of the travel
        fromCentre = 2,  // from the middle of the travel, for bipolar values
        noArc = 3
    };

    KnobLookAndFeel (juce::Colour knobColour, int valueArc);

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float position, float startAngle, float endAngle,
                           juce::Slider& slider) override;

    juce::Label* createSliderTextBox (juce::Slider& slider) override;

private:
    const juce::Colour knobColour;
    const int valueArc;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobLookAndFeel)
};
