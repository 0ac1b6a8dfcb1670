#pragma once

#include "Core/Parameters.h"
#include "Editor/EditorLink.h"
#include "Editor/TextButtonLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** The three link-mode buttons (Dual Mono, Stereo, Mid Side), one radio group, and the change
    of the `mode` parameter that a click asks for. */
class ModeSelector
{
public:
    static constexpr int radioGroup = 1001;

    /** `link` posts the parameter writes. */
    ModeSelector (juce::AudioProcessorValueTreeState& parameters, EditorLink& link);
    ~ModeSelector();

    /** Posts the change of `mode` to link-mode index 0, 1 or 2 to the message thread. */
    void setMode (int index);

    /** The button of a link-mode index, or nullptr for any other index. */
    juce::DrawableButton* buttonForMode (int index);

    /** Link-mode index of one of the three buttons, or -1. */
    int modeOfButton (const juce::Button* button) const;

    juce::DrawableButton dual_mono_button { modeButtonId (Controls::dualMono), juce::DrawableButton::ImageOnButtonBackground };
    juce::DrawableButton stereo_button { modeButtonId (Controls::stereo), juce::DrawableButton::ImageOnButtonBackground };
    juce::DrawableButton mid_side_button { modeButtonId (Controls::midSide), juce::DrawableButton::ImageOnButtonBackground };
    juce::AudioProcessorValueTreeState& parameters;
    TextButtonLookAndFeel buttonStyle;

private:
    EditorLink& link;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeSelector)
};
