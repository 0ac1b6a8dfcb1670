/*
 * Builds a fixed panel of 12 toggle buttons and 24 knobs and forwards every change to the unit
 * through a sender taken from the editor link at construction. Each control's name is its key:
 * controlNumbers() maps "buttonN" and "knobN" to device numbers, and sendControlValue() looks the
 * name up and calls the sender. showAdvancedSettings() wraps a new panel in a dialog that owns it.
 */
#include "Editor/AdvancedSettings.h"

#include <cmath>

namespace bq
{
    namespace
    {
        // Device numbers of button0 and knob0; the others follow by index, so button11 is 61 and
        // knob23 is 93.
        constexpr int firstButtonNumber = 50;
        constexpr int firstKnobNumber = 70;
        // Columns start 6 px from the left edge and lie 81 px apart, which leaves 6 px between
        // controls that are 75 px wide.
        constexpr int columnX = 6;
        constexpr int columnStep = 81;
    }

    // The sender is copied once here. A null link leaves an empty sender, and the check in
    // sendControlValue() then drops every change.
    AdvancedSettings::AdvancedSettings (EditorLink* link)
        : send (link != nullptr ? link->makeSettingSender() : EditorLink::SettingSender())
    {
        setOpaque (true);

        for (size_t i = 0; i < buttons.size(); ++i)
        {
            auto& button = buttons[i];
            // The name doubles as the key into controlNumbers(), so renaming a control cuts it off
            // from the unit.
            const auto name = "button" + juce::String ((int) i);
            button.setClickingTogglesState (true);
            button.setButtonText (name);
            button.setName (name);
            button.setLookAndFeel (&buttonStyle);
            button.addListener (this);
            addAndMakeVisible (button);
        }

        for (size_t i = 0; i < knobs.size(); ++i)
        {
            auto& knob = knobs[i];
            knob.setLookAndFeel (&knobStyle);
            knob.setName ("knob" + juce::String ((int) i));
            knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
            knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, knob.getTextBoxHeight());
            // Whole steps from 0 to 40; each change sends the integer value.
            knob.setRange (0.0, 40.0, 1.0);
            knob.addListener (this);
            addAndMakeVisible (knob);
        }

        // Tall enough for the value boxes of the bottom row of knobs.
        setSize (panelWidth, panelHeight);
    }

    // The looks are members declared after the controls, so they are destroyed first; the controls
    // must let go of them here.
    AdvancedSettings::~AdvancedSettings()
    {
        for (auto& button : buttons)
            button.setLookAndFeel (nullptr);

        for (auto& knob : knobs)
            knob.setLookAndFeel (nullptr);
    }

    void AdvancedSettings::paint (juce::Graphics& g)
    {
        g.fillAll (juce::Colour (0xFF2B2B2B));
    }

    void AdvancedSettings::resized()
    {
        const auto columnOf = [] (int column) { return columnX + columnStep * column; };

        // Six buttons to a row, in two rows: button 7 goes to column 1, which puts it at x 87, and
        // into the second row at y 35.
        for (int i = 0; i < numButtons; ++i)
            buttons[(size_t) i].setBounds (columnOf (i % 6), i < 6 ? 5 : 35, 75, 25);

        // Knobs fill four rows of six, starting at y 70 and 80 px apart: knob 13 sits in column 1
        // of row 2, at x 87, y 230.
        for (int i = 0; i < numKnobs; ++i)
            knobs[(size_t) i].setBounds (columnOf (i % 6), 70 + 80 * (i / 6), 75, 75);
    }

    void AdvancedSettings::buttonClicked (juce::Button* button)
    {
        sendControlValue (button->getName(), button->getToggleState() ? 1.0f : 0.0f);
    }

    void AdvancedSettings::sliderValueChanged (juce::Slider* slider)
    {
        // The value is truncated to an integer before it is sent; with a step of 1 it already is
        // one.
        sendControlValue (slider->getName(), (float) (int) slider->getValue());
    }

    const std::map<juce::String, int>& AdvancedSettings::controlNumbers()
    {
        // Built once, on the first call, and shared by all panels.
        static const std::map<juce::String, int> numbers = []
        {
            std::map<juce::String, int> map;

            for (int i = 0; i < numButtons; ++i)
                map["button" + juce::String (i)] = firstButtonNumber + i;

            for (int i = 0; i < numKnobs; ++i)
                map["knob" + juce::String (i)] = firstKnobNumber + i;

            return map;
        }();

        return numbers;
    }

    void AdvancedSettings::sendControlValue (const juce::String& name, float value)
    {
        const auto& numbers = controlNumbers();
        const auto entry = numbers.find (name);

        // Unknown names and an empty sender are dropped without notice.
        if (entry != numbers.end() && send != nullptr)
            send (entry->second, value);
    }

    juce::DialogWindow* showAdvancedSettings (EditorLink* link)
    {
        auto panel = std::make_unique<AdvancedSettings> (link);

        juce::DialogWindow::LaunchOptions options;
        options.dialogTitle = "Advanced Settings";
        // Read before the panel is released into the options, while `panel` still points at it.
        options.dialogBackgroundColour = panel->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        // The dialog's content takes ownership of the panel.
        options.content.setOwned (panel.release());
        options.componentToCentreAround = nullptr;
        options.escapeKeyTriggersCloseButton = true;
        options.useNativeTitleBar = true;
        options.resizable = false;
        options.useBottomRightCornerResizer = false;

        // The dialog is shown asynchronously; the pointer returned is the dialog window itself.
        return options.launchAsync();
    }
}
