#pragma once

#include "PluginHolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{

/** The program's only window: shows the processor's editor, sizes itself to it and remembers
    where it was. */
class TonewellEqStandaloneWindow : public DocumentWindow
{
public:
    static constexpr const char* xKey = "windowX";
    static constexpr const char* yKey = "windowY";
    static constexpr int noPosition = -100;

    TonewellEqStandaloneWindow (const String& title, Colour backgroundColour, PropertySet* settingsToUse);
    ~TonewellEqStandaloneWindow() override;

    void resized() override;
    void parentSizeChanged() override;
    void closeButtonPressed() override;
    virtual TonewellEqPluginHolder* getPluginHolder();

    /** Where the window opens: the stored position pulled into the display's user area, or the
        centre of the primary display when none is stored. */
    static Rectangle<int> initialBounds (PropertySet* settings, int width, int height);

    /** The bounds moved into the user area of the display they are mostly on; a window larger
        than that area keeps its top-left corner inside it. */
    static Rectangle<int> keptOnDisplay (Rectangle<int> bounds);

    class MainContentComponent;

    class DecoratorConstrainer : public ComponentBoundsConstrainer
    {
    public:
        void setMainContentComponent (MainContentComponent* content) { contentComponent = content; }
        ComponentBoundsConstrainer* getWrappedConstrainer() const;
        BorderSize<int> getAdditionalBorder() const;

        void checkBounds (Rectangle<int>& bounds, const Rectangle<int>& previousBounds, const Rectangle<int>& limits,
                          bool isStretchingTop, bool isStretchingLeft, bool isStretchingBottom,
                          bool isStretchingRight) override;

    private:
        MainContentComponent* contentComponent = nullptr;
    };

    class MainContentComponent : public Component, private ComponentListener
    {
    public:
        explicit MainContentComponent (TonewellEqStandaloneWindow& window);
        ~MainContentComponent() override;

        void resized() override;

        ComponentBoundsConstrainer* getEditorConstrainer() const;
        BorderSize<int> computeBorder() const;
        AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

    private:
        void componentMovedOrResized (Component&, bool wasMoved, bool wasResized) override;
        void handleResized();
        void handleMovedOrResized();
        Rectangle<int> getSizeToContainEditor() const;

        TonewellEqStandaloneWindow& owner;
        std::unique_ptr<AudioProcessorEditor> editor;
        bool preventResizingEditor = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
    };

private:
    void updateContent();
    void keepOnDisplay();

    std::unique_ptr<TonewellEqPluginHolder> pluginHolder;
    DecoratorConstrainer decoratorConstrainer;
    PropertySet* settings = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonewellEqStandaloneWindow)
};

} // namespace juce
