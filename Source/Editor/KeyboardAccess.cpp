/*
 * Registers front-panel controls for keyboard use. Each control gets keyboard focus and a Tab
 * order number in call order, and a title unless it already has one. Knobs and buttons also get
 * this object as their key listener and are remembered through safe pointers, so the destructor
 * unregisters only from controls that still exist. keyPressed turns unmodified arrow keys into
 * one-position knob steps and the space key into a click.
 */
#include "Editor/KeyboardAccess.h"

#include <cmath>

KeyboardAccess::~KeyboardAccess()
{
    for (auto& component : listenedTo)
        if (component != nullptr)
            component->removeKeyListener (this);
}

void KeyboardAccess::add (juce::Component& component, const juce::String& title)
{
    component.setWantsKeyboardFocus (true);
    component.setExplicitFocusOrder (nextFocusOrder++);

    // A title given by the control's owner is kept.
    if (component.getTitle().isEmpty())
        component.setTitle (title);
}

void KeyboardAccess::addKnob (juce::Slider& knob, const juce::String& title)
{
    add (knob, title);
    knob.addKeyListener (this);
    listenedTo.add (&knob);
}

void KeyboardAccess::addButton (juce::Button& button, const juce::String& title)
{
    add (button, title);
    button.addKeyListener (this);
    listenedTo.add (&button);
}

void KeyboardAccess::addComboBox (juce::ComboBox& box, const juce::String& title)
{
    add (box, title);
}

bool KeyboardAccess::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    // Any modifier passes the key on, so Ctrl+Z still reaches the undo handler.
    if (origin == nullptr || ! origin->isEnabled() || key.getModifiers().isAnyModifierKeyDown())
        return false;

    if (auto* knob = dynamic_cast<juce::Slider*> (origin))
    {
        int direction = 0;

        if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::rightKey))
            direction = 1;
        else if (key.isKeyCode (juce::KeyPress::downKey) || key.isKeyCode (juce::KeyPress::leftKey))
            direction = -1;
        else
            return false;

        // Stepping by the knob's own interval can stay stuck where the legal values lie
        // further apart (the frequency tables), so step by one position instead.
        constexpr auto step = 1.0 / (knobPositions - 1);
        // Example: 41 positions give a step of 0.025; a knob at proportion 0.5 is position 20, and
        // Up takes it to 0.525. jlimit stops the ends from running past 0 or 1.
        const auto position = std::round (knob->valueToProportionOfLength (knob->getValue()) / step);
        const auto target = juce::jlimit (0.0, 1.0, (position + direction) * step);

        // The synchronous notification lets the slider's listeners see the new value before the
        // key handler returns.
        knob->setValue (knob->proportionOfLengthToValue (target), juce::sendNotificationSync);
        return true;
    }

    if (auto* button = dynamic_cast<juce::Button*> (origin))
    {
        if (! key.isKeyCode (juce::KeyPress::spaceKey))
            return false;

        button->triggerClick();
        return true;
    }

    return false;
}
