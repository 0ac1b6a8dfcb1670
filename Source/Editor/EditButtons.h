#pragma once

#include "Editor/TextButtonLookAndFeel.h"
#include "Editor/EditorLink.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The top bar's undo and redo buttons and the A/B compare: a button that flips between the
    two settings, showing the one in use, and one that copies it over the other. Also takes
    Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y (Cmd on a Mac) from the window it sits in. The buttons
    follow the history when it tells of a change, and the editor's tick. */
class EditButtons : public juce::KeyListener,
                    private juce::Button::Listener,
                    private juce::ChangeListener
{
public:
    /** Draws "A | B" with the setting in use lit. */
    struct CompareButton : juce::Button
    {
        CompareButton() : juce::Button ("compare") {}
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
        bool bInUse = false;
    };

    explicit EditButtons (EditorLink& processor);
    ~EditButtons() override;

    /** Adds the buttons to `editor` and listens there for the keys. */
    void addTo (juce::Component& editor);

    /** Places the buttons in the editor's 1110 x 660 surface. */
    void layOut();

    /** Listens for the keys in `window` too, so that they work while nothing has the focus. */
    void listenIn (juce::Component* window);

    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;

    /** Brings the buttons' states up to date with the processor. */
    void refresh();

    juce::DrawableButton undoButton { "undo", juce::DrawableButton::ImageOnButtonBackground };
    juce::DrawableButton redoButton { "redo", juce::DrawableButton::ImageOnButtonBackground };
    CompareButton compareButton;
    juce::TextButton copyButton { "copy_compare" };

private:
    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { refresh(); }

    EditorLink& processor;
    TextButtonLookAndFeel style;
    juce::Component::SafePointer<juce::Component> editor;
    juce::Component::SafePointer<juce::Component> window;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditButtons)
};
