#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Makes the front panel usable from the keyboard: Tab visits the registered controls in the
    order they were registered, the arrow keys step a knob by one of its positions, space
    presses a button, and each control carries a title for screen readers. */
class KeyboardAccess : private juce::KeyListener
{
public:
    /** Every frequency and gain has this many positions; a knob steps by one of them. */
    static constexpr int knobPositions = 41;

    KeyboardAccess() = default;
    ~KeyboardAccess() override;

    void addKnob (juce::Slider& knob, const juce::String& title);
    void addButton (juce::Button& button, const juce::String& title);

    /** Combo boxes work with the arrow keys on their own; they only join the Tab order. */
    void addComboBox (juce::ComboBox& box, const juce::String& title);

    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;

private:
    void add (juce::Component& component, const juce::String& title);

    juce::Array<juce::Component::SafePointer<juce::Component>> listenedTo;
    int nextFocusOrder = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardAccess)
};
