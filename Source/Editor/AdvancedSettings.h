#pragma once

#include "Editor/EditorLink.h"
#include "Editor/KnobLookAndFeel.h"
#include "Editor/TextButtonLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <map>

namespace bq
{
    /** The unit's service settings: 12 switches and 24 knobs, each bound to a fixed device
        parameter number outside the equaliser's own (switches 50-61, knobs 70-93). Every change
        goes straight to the unit; nothing is read back or stored. */
    class AdvancedSettings : public juce::Component,
                             public juce::Button::Listener,
                             public juce::Slider::Listener
    {
    public:
        static constexpr int numButtons = 12;
        static constexpr int numKnobs = 24;
        static constexpr int panelWidth = 490;
        static constexpr int panelHeight = 390;

        /** `link` may be null; the panel then sends nothing. The panel keeps no reference to
            it: it is a window of its own and may outlive the processor. */
        explicit AdvancedSettings (EditorLink* link);
        ~AdvancedSettings() override;

        void paint (juce::Graphics& g) override;
        void resized() override;

        void buttonClicked (juce::Button* button) override;
        void buttonStateChanged (juce::Button*) override {}
        void sliderValueChanged (juce::Slider* slider) override;
        void sliderDragStarted (juce::Slider*) override {}
        void sliderDragEnded (juce::Slider*) override {}

        /** Device parameter number of each control name ("button0" -> 50, "knob0" -> 70, ...). */
        static const std::map<juce::String, int>& controlNumbers();

        /** Sends the named control's value to the unit, unless a preset is being loaded. */
        void sendControlValue (const juce::String& name, float value);

        std::array<juce::TextButton, numButtons> buttons;
        std::array<juce::Slider, numKnobs> knobs;

    private:
        KnobLookAndFeel knobStyle { juce::Colour (0xFFFFFFFF), KnobLookAndFeel::fromStart };
        TextButtonLookAndFeel buttonStyle;
        EditorLink::SettingSender send;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdvancedSettings)
    };

    /** Opens a fresh panel for `link` in its own asynchronous dialog "Advanced Settings",
        which deletes itself when closed (close button or Escape). Returns the dialog. */
    juce::DialogWindow* showAdvancedSettings (EditorLink* link);
}
