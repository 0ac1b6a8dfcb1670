/*
 * Owns the three link-mode buttons and turns a chosen mode index into a posted change of the mode
 * parameter; buttonForMode and modeOfButton share the same 0, 1, 2 numbering.
 */
#include "Editor/ModeSelector.h"

ModeSelector::ModeSelector (juce::AudioProcessorValueTreeState& parametersToUse, EditorLink& linkToUse)
    : parameters (parametersToUse), link (linkToUse)
{
}

ModeSelector::~ModeSelector()
{
    // The look-and-feel goes before the buttons that use it.
    for (auto* button : { &dual_mono_button, &stereo_button, &mid_side_button })
        button->setLookAndFeel (nullptr);
}

void ModeSelector::setMode (int index)
{
    auto* mode = parameters.getParameter ("mode");

    // With no mode parameter, setMode does nothing.
    if (mode == nullptr)
        return;

    const auto& range = mode->getNormalisableRange();
    // The index is snapped to a legal value and then normalised, because postParameterChange takes
    // a 0 to 1 value.
    link.postParameterChange (*mode, range.convertTo0to1 (range.snapToLegalValue ((float) index)));
}

juce::DrawableButton* ModeSelector::buttonForMode (int index)
{
    switch (index)
    {
        case 0: return &dual_mono_button;
        case 1: return &stereo_button;
        case 2: return &mid_side_button;
        default: return nullptr;
    }
}

int ModeSelector::modeOfButton (const juce::Button* button) const
{
    if (button == &dual_mono_button) return 0;
    if (button == &stereo_button) return 1;
    if (button == &mid_side_button) return 2;
    return -1;
}
