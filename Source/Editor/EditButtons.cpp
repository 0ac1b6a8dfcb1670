/*
 * Puts the undo, redo, A/B compare and copy buttons on the editor and keeps them matched to the
 * processor. Clicks and the undo keys go through the processor's EditSteps history or its compare
 * calls, and each ends in refresh, which reads back what can be undone and which setting is in
 * use. The history's change broadcast and the editor's tick also call refresh. addTo must come
 * before listenIn, so that listenIn can tell the editor apart and leave its listener alone; the
 * destructor takes every listener off again.
 */
#include "Editor/EditButtons.h"

#include "Editor/EditorColours.h"

namespace
{
    /** A bent arrow pointing left, in a 16 x 16 box; mirrored for redo. */
    std::unique_ptr<juce::Drawable> arrowImage (bool pointsRight)
    {
        // The bend is stroked into an outline first, so that the head can be added to the same
        // path as a filled triangle and the whole shape takes one fill.
        juce::Path bend;
        bend.startNewSubPath (13.5f, 12.5f);
        bend.cubicTo (13.5f, 6.0f, 9.5f, 5.0f, 5.0f, 5.0f);

        juce::Path shape;
        juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (shape, bend);
        shape.addTriangle (1.5f, 5.0f, 6.0f, 1.0f, 6.0f, 9.0f);

        // Scaling by -1 and moving 16 right maps each x to 16 - x, so the mirrored arrow stays
        // inside the same 16 x 16 box.
        if (pointsRight)
            shape.applyTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated (16.0f, 0.0f));

        auto image = std::make_unique<juce::DrawablePath>();
        image->setPath (shape);
        image->setFill (juce::Colours::white);
        return image;
    }
}

EditButtons::EditButtons (EditorLink& p) : processor (p)
{
    // DrawableButton::setImages keeps its own copies, so the temporary drawable may go at the end
    // of the statement.
    undoButton.setImages (arrowImage (false).get());
    redoButton.setImages (arrowImage (true).get());

    undoButton.setTitle ("Undo");
    redoButton.setTitle ("Redo");
    compareButton.setTitle ("A/B Compare");
    copyButton.setTitle ("Copy A to B");

    undoButton.setTooltip ("Undo (Ctrl+Z)");
    redoButton.setTooltip ("Redo (Ctrl+Shift+Z)");

    undoButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    redoButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    compareButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    copyButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    copyButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);

    for (juce::Button* button : { (juce::Button*) &undoButton, (juce::Button*) &redoButton,
                                  (juce::Button*) &compareButton, (juce::Button*) &copyButton })
    {
        // style is declared after the buttons and is destroyed before them, which is why the
        // destructor clears each button's look-and-feel first.
        button->setLookAndFeel (&style);
        button->addListener (this);
    }

    // refresh runs once before the history's broadcasts are heard, so the buttons start with the
    // right enabled states.
    refresh();
    processor.getEditHistory().addChangeListener (this);
}

EditButtons::~EditButtons()
{
    processor.getEditHistory().removeChangeListener (this);
    // Drops the listener from the top-level window; the one on the editor is removed next, and
    // only if that component still exists.
    listenIn (nullptr);

    if (editor != nullptr)
        editor->removeKeyListener (this);

    for (juce::Button* button : { (juce::Button*) &undoButton, (juce::Button*) &redoButton,
                                  (juce::Button*) &compareButton, (juce::Button*) &copyButton })
        button->setLookAndFeel (nullptr);
}

void EditButtons::addTo (juce::Component& e)
{
    // Remembered so that listenIn can skip it and the destructor can unregister from it.
    editor = &e;

    for (juce::Button* button : { (juce::Button*) &undoButton, (juce::Button*) &redoButton,
                                  (juce::Button*) &compareButton, (juce::Button*) &copyButton })
        e.addAndMakeVisible (*button);

    e.addKeyListener (this);
}

void EditButtons::layOut()
{
    // Left of the first channel's preset bar and right of the second one's.
    undoButton.setBounds (70, 5, 30, 25);
    redoButton.setBounds (100, 5, 30, 25);
    compareButton.setBounds (990, 5, 55, 25);
    copyButton.setBounds (1045, 5, 55, 25);
}

void EditButtons::listenIn (juce::Component* newWindow)
{
    // Comparing against editor keeps a window that is the editor itself from getting the listener
    // twice, and keeps a later change of window from removing the one addTo added.
    if (window == newWindow)
        return;

    if (window != nullptr && window != editor)
        window->removeKeyListener (this);

    window = newWindow;

    if (window != nullptr && window != editor)
        window->addKeyListener (this);
}

bool EditButtons::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const auto mods = key.getModifiers();

    // isCommandDown means Ctrl on Windows and Linux and Cmd on a Mac; any combination with Alt is
    // left to other listeners.
    if (! mods.isCommandDown() || mods.isAltDown())
        return false;

    // Lowering the code makes an upper-case Z, as some platforms report it with Shift held, match
    // the same branch.
    const auto code = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode());
    bool handled = false;

    // Ctrl+Shift+Y falls through to the last branch and is not taken.
    if (code == 'z')
        handled = mods.isShiftDown() ? processor.getEditHistory().redo() : processor.getEditHistory().undo();
    else if (code == 'y' && ! mods.isShiftDown())
        handled = processor.getEditHistory().redo();
    else
        return false;

    // The buttons are refreshed whether or not a step actually moved.
    refresh();
    juce::ignoreUnused (handled);
    return true;   // nothing to undo is still our key
}

void EditButtons::buttonClicked (juce::Button* button)
{
    auto& history = processor.getEditHistory();

    if (button == &undoButton)
        history.undo();
    else if (button == &redoButton)
        history.redo();
    else if (button == &compareButton)
        processor.flipCompare();
    else if (button == &copyButton)
        processor.copyCompare();

    refresh();
}

void EditButtons::refresh()
{
    auto& history = processor.getEditHistory();
    undoButton.setEnabled (history.canUndo());
    redoButton.setEnabled (history.canRedo());

    // Example: with B in use the copy button shows B, the separator, then A, and its title becomes
    // "Copy B to A".
    const auto bInUse = processor.isCompareBInUse();
    const juce::String arrow (juce::CharPointer_UTF8 (" \xe2\x86\x92 "));
    const auto copyText = bInUse ? "B" + arrow + "A" : "A" + arrow + "B";

    // refresh runs on every tick, so the button is repainted only when the setting in use flips.
    if (compareButton.bInUse != bInUse)
    {
        compareButton.bInUse = bInUse;
        compareButton.setDescription (bInUse ? "B in use" : "A in use");
        compareButton.repaint();
    }

    if (copyButton.getButtonText() != copyText)
    {
        copyButton.setButtonText (copyText);
        copyButton.setTitle (bInUse ? "Copy B to A" : "Copy A to B");
    }
}

//==============================================================================
void EditButtons::CompareButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The font is at most 15 high and otherwise 60 % of the button's height; each letter is
    // centred in its own half of the width.
    getLookAndFeel().drawButtonBackground (g, *this, findColour (juce::TextButton::buttonColourId), highlighted, down);

    auto area = getLocalBounds().toFloat();
    const auto half = area.getWidth() / 2.0f;
    const auto font = juce::Font (juce::jmin (15.0f, area.getHeight() * 0.6f), juce::Font::bold);
    const auto lit = juce::Colours::white.withAlpha (isEnabled() ? 1.0f : 0.5f);
    const auto dim = juce::Colours::white.withAlpha (0.35f);

    g.setFont (font);
    g.setColour (bInUse ? dim : lit);
    g.drawText ("A", area.withWidth (half), juce::Justification::centred);
    g.setColour (bInUse ? lit : dim);
    g.drawText ("B", area.withTrimmedLeft (half), juce::Justification::centred);

    // A bar under the one in use, so that it does not rest on brightness alone.
    const auto bar = juce::Rectangle<float> (half * 0.5f - 5.0f, area.getBottom() - 5.0f, 10.0f, 2.0f);
    // For a 55-wide button half is 27.5, so the bar spans 8.75 to 18.75 under A, or the same span
    // moved 27.5 right under B, 5 px above the bottom.
    g.setColour (lit);
    g.fillRect (bInUse ? bar.translated (half, 0.0f) : bar);
}
