#pragma once

#include <juce_graphics/juce_graphics.h>

/** The dark fill shared by knob bodies and tracks, text-button plates, combo boxes, popup menus
    and the editor's dividing lines. */
inline const juce::Colour trackColour { 0xFF3F4040 };
