#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Text and image buttons on a dark rounded plate; an "on" toggle gets a white outline, and
    corners on connected edges stay square so neighbouring buttons join up. */
class TextButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TextButtonLookAndFeel() = default;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextButtonLookAndFeel)
};
