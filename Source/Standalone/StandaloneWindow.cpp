/*
 * Shows the hosted processor's editor in a desktop window that sizes itself to the editor and
 * reopens where it last was. The constructor builds the plugin holder on the given settings,
 * restores the stored state, starts saving changes, then creates the content and places the
 * window. The destructor stores the position and drops the content before the holder. Sizing runs
 * both ways: the window's constrainer lets the editor's own constrainer judge the area left after
 * the native frame and title bar, and the content component follows the editor's size changes.
 */
#include "StandaloneWindow.h"

namespace juce
{

//==============================================================================
TonewellEqStandaloneWindow::TonewellEqStandaloneWindow (const String& title, Colour backgroundColour,
                                                        PropertySet* settingsToUse)
    : DocumentWindow (title, backgroundColour, DocumentWindow::minimiseButton | DocumentWindow::closeButton),
      settings (settingsToUse)
{
    // Set before any content exists; until updateContent hands it the content component,
    // checkBounds falls back to the plain base-class limits.
    setConstrainer (&decoratorConstrainer);
    setTitleBarButtonsRequired (DocumentWindow::minimiseButton | DocumentWindow::closeButton, false);

    pluginHolder = std::make_unique<TonewellEqPluginHolder> (settingsToUse);

    // The stored state comes back before the window shows, so that the editor opens on it.
    pluginHolder->reloadPluginState();
    pluginHolder->startSavingStateAsItChanges();

    // setContentOwned resizes the window to the editor, so this must come before the bounds below,
    // which read getWidth and getHeight.
    updateContent();

    setBoundsConstrained (initialBounds (settings, getWidth(), getHeight()));

    if (auto* processor = pluginHolder->getProcessor())
        if (auto* editor = processor->getActiveEditor())
            setResizable (editor->isResizable(), false);
}

TonewellEqStandaloneWindow::~TonewellEqStandaloneWindow()
{
    // Without settings the position is not stored; a window at (120, 80) stores "120" and "80"
    // under the two keys in one write.
    if (settings != nullptr)
    {
        StringPairArray position;
        position.set (xKey, String (getX()));
        position.set (yKey, String (getY()));
        TonewellEqStateSaver::writeToSettings (*settings, position);
    }

    // The content goes first because its destructor reaches the processor through getPluginHolder
    // to report the editor's deletion, so the holder must still exist then.
    clearContentComponent();
    pluginHolder = nullptr;
}

void TonewellEqStandaloneWindow::updateContent()
{
    auto* content = new MainContentComponent (*this);
    // The window owns the content; the constrainer keeps only a plain pointer, used to reach the
    // editor's constrainer and the border.
    decoratorConstrainer.setMainContentComponent (content);
    setContentOwned (content, true);
}

Rectangle<int> TonewellEqStandaloneWindow::initialBounds (PropertySet* settingsToRead, int width, int height)
{
    const auto x = settingsToRead != nullptr ? settingsToRead->getIntValue (xKey, noPosition) : noPosition;
    const auto y = settingsToRead != nullptr ? settingsToRead->getIntValue (yKey, noPosition) : noPosition;
    const auto& displays = Desktop::getInstance().getDisplays();

    // A stored place is used only when both coordinates were read and the desktop gives a display
    // for it, and even then it is pulled into that display's user area.
    if (x != noPosition && y != noPosition && displays.getDisplayForRect ({ x, y, width, height }) != nullptr)
        return keptOnDisplay ({ x, y, width, height });

    Rectangle<int> area;
    if (const auto* primary = displays.getPrimaryDisplay())
        area = primary->userArea;

    // Otherwise the window is centred on the primary display's user area: a 600 x 400 window in an
    // area at (0, 0) of 1920 x 1040 gets its top left at (660, 320).
    return { (area.getX() + area.getWidth() / 2) - width / 2,
             (area.getY() + area.getHeight() / 2) - height / 2,
             width, height };
}

Rectangle<int> TonewellEqStandaloneWindow::keptOnDisplay (Rectangle<int> bounds)
{
    const auto* display = Desktop::getInstance().getDisplays().getDisplayForRect (bounds);

    if (display == nullptr)
        return bounds;

    const auto area = display->userArea;
    // Each coordinate is clamped so the far edge stays inside: in (0, 0, 1920, 1040), bounds
    // (1800, 50, 600, 400) move to x = 1320; a window 2500 wide gets jmax (0, -580) = 0 as its
    // limit, so its left edge sits at the area's left.
    return bounds.withPosition (jlimit (area.getX(), jmax (area.getX(), area.getRight() - bounds.getWidth()), bounds.getX()),
                                jlimit (area.getY(), jmax (area.getY(), area.getBottom() - bounds.getHeight()), bounds.getY()));
}

void TonewellEqStandaloneWindow::resized()
{
    DocumentWindow::resized();
    keepOnDisplay();
}

void TonewellEqStandaloneWindow::parentSizeChanged()
{
    DocumentWindow::parentSizeChanged();
    keepOnDisplay();
}

void TonewellEqStandaloneWindow::keepOnDisplay()
{
    // The window only changes size with the interface scale; a larger scale (or a smaller screen)
    // would otherwise push its right and bottom parts, perhaps its title bar, off the screen.
    if (isOnDesktop() && ! isFullScreen() && ! isMinimised())
    {
        const auto kept = keptOnDisplay (getBounds());

        if (kept != getBounds())
            setTopLeftPosition (kept.getPosition());
    }
}

void TonewellEqStandaloneWindow::closeButtonPressed()
{
    // The state is written before the quit request, so the last edits reach the settings before
    // shutdown begins.
    pluginHolder->savePluginState();
    JUCEApplicationBase::quit();
}

TonewellEqPluginHolder* TonewellEqStandaloneWindow::getPluginHolder()
{
    return pluginHolder.get();
}

//==============================================================================
ComponentBoundsConstrainer* TonewellEqStandaloneWindow::DecoratorConstrainer::getWrappedConstrainer() const
{
    return contentComponent != nullptr ? contentComponent->getEditorConstrainer() : nullptr;
}

BorderSize<int> TonewellEqStandaloneWindow::DecoratorConstrainer::getAdditionalBorder() const
{
    return contentComponent != nullptr ? contentComponent->computeBorder() : BorderSize<int>();
}

void TonewellEqStandaloneWindow::DecoratorConstrainer::checkBounds (Rectangle<int>& bounds,
                                                                    const Rectangle<int>& previousBounds,
                                                                    const Rectangle<int>& limits,
                                                                    bool isStretchingTop, bool isStretchingLeft,
                                                                    bool isStretchingBottom, bool isStretchingRight)
{
    auto* wrapped = getWrappedConstrainer();

    if (wrapped == nullptr)
    {
        ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                                 isStretchingBottom, isStretchingRight);
        return;
    }

    // Ask the editor's constrainer about the editor's part of the window only.
    const auto border = getAdditionalBorder();
    // The editor's constrainer may move the rectangle as well as resize it; only the size it
    // settles on is kept, put back at the requested position.
    const auto requested = bounds;

    // With a 30-pixel top border, a requested (100, 100, 800, 630) reaches the editor as (100,
    // 130, 800, 600); if it picks 800 x 500, adding the border back gives 800 x 530 at (100, 100).
    border.subtractFrom (bounds);
    wrapped->checkBounds (bounds, border.subtractedFrom (previousBounds), limits, isStretchingTop, isStretchingLeft,
                          isStretchingBottom, isStretchingRight);
    border.addTo (bounds);
    bounds = bounds.withPosition (requested.getPosition());

    // The edge opposite the dragged one must stay put: dragging the top of a window whose bottom
    // was at 730, the 530-high result gets y = 200; withBottomY and the calls below move without
    // resizing.
    if (isStretchingTop && ! isStretchingBottom)
        bounds = bounds.withBottomY (previousBounds.getBottom());
    if (! isStretchingTop && isStretchingBottom)
        bounds = bounds.withY (previousBounds.getY());
    if (isStretchingLeft && ! isStretchingRight)
        bounds = bounds.withRightX (previousBounds.getRight());
    if (! isStretchingLeft && isStretchingRight)
        bounds = bounds.withX (previousBounds.getX());
}

//==============================================================================
TonewellEqStandaloneWindow::MainContentComponent::MainContentComponent (TonewellEqStandaloneWindow& window)
    : owner (window)
{
    // A processor without an editor of its own gets the generic parameter editor, so the window
    // shows something either way.
    if (auto* processor = owner.getPluginHolder()->getProcessor())
    {
        editor.reset (processor->hasEditor() ? processor->createEditorIfNeeded()
                                             : new GenericAudioProcessorEditor (*processor));
    }

    if (editor != nullptr)
    {
        // Listening first means every later size change of the editor resizes this component; the
        // first sizing is done by hand just after.
        editor->addComponentListener (this);
        handleMovedOrResized();
        addAndMakeVisible (editor.get());
    }
}

TonewellEqStandaloneWindow::MainContentComponent::~MainContentComponent()
{
    if (editor != nullptr)
    {
        // The processor is told before the editor is destroyed, since it keeps a pointer to its
        // active editor.
        editor->removeComponentListener (this);

        if (auto* processor = owner.getPluginHolder()->getProcessor())
            processor->editorBeingDeleted (editor.get());

        editor = nullptr;
    }
}

void TonewellEqStandaloneWindow::MainContentComponent::resized()
{
    handleResized();
}

void TonewellEqStandaloneWindow::MainContentComponent::handleResized()
{
    if (editor == nullptr)
        return;

    const auto r = getLocalBounds();
    // The editor may carry a transform such as a scale; its position is mapped through the inverse
    // so that, once transformed, it sits at this component's top left.
    const auto newPosition = r.getTopLeft().toFloat().transformedBy (editor->getTransform().inverted());

    // While this component is sizing itself to the editor, only the position is set; resizing the
    // editor here would start another round of size changes.
    if (preventResizingEditor)
        editor->setTopLeftPosition (newPosition.roundToInt());
    else
        editor->setBoundsConstrained (editor->getLocalArea (this, r.toFloat()).withPosition (newPosition).toNearestInt());
}

void TonewellEqStandaloneWindow::MainContentComponent::componentMovedOrResized (Component&, bool, bool)
{
    handleMovedOrResized();
}

void TonewellEqStandaloneWindow::MainContentComponent::handleMovedOrResized()
{
    const ScopedValueSetter<bool> scope (preventResizingEditor, true);

    if (editor != nullptr)
    {
        const auto rect = getSizeToContainEditor();
        setSize (rect.getWidth(), rect.getHeight());
    }
}

Rectangle<int> TonewellEqStandaloneWindow::MainContentComponent::getSizeToContainEditor() const
{
    // Measured from this component, so the transform is included: a 400 x 300 editor scaled by 1.5
    // needs 600 x 450 here.
    return editor != nullptr ? getLocalArea (editor.get(), editor->getLocalBounds()) : Rectangle<int>();
}

ComponentBoundsConstrainer* TonewellEqStandaloneWindow::MainContentComponent::getEditorConstrainer() const
{
    return editor != nullptr ? editor->getConstrainer() : nullptr;
}

BorderSize<int> TonewellEqStandaloneWindow::MainContentComponent::computeBorder() const
{
    // The native frame counts only when the peer reports one; together with the content border,
    // such as the title bar, it is what the constrainer takes off before asking the editor.
    BorderSize<int> nativeFrame;

    if (auto* peer = owner.getPeer())
        if (const auto frameSize = peer->getFrameSizeIfPresent())
            nativeFrame = *frameSize;

    return nativeFrame.addedTo (owner.getContentComponentBorder());
}

} // namespace juce
