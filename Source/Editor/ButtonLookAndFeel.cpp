/*
 * Draws no button background, leaving only the button's image or text.
 */
#include "Editor/ButtonLookAndFeel.h"

void ButtonLookAndFeel::drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool)
{
}
