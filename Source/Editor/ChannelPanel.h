#pragma once

#include "Core/Controls.h"
#include "Editor/ButtonLookAndFeel.h"
#include "Editor/ComboBoxLookAndFeel.h"
#include "Editor/EditSteps.h"
#include "Editor/EditorLink.h"
#include "Editor/KnobLookAndFeel.h"
#include "Editor/TextButtonLookAndFeel.h"
#include "Presets/PresetStore.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>


/** The ten knobs of one channel with their captions and parameter attachments. What each knob
    is (name, range before it is attached, caption, colours) comes from the control table. */
class KnobSection
{
public:
    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    static constexpr int numKnobs = Controls::numKnobs;

    explicit KnobSection (juce::AudioProcessorValueTreeState& parameters);
    ~KnobSection();

    /** Shows the knobs and their captions in `editor`, set up as the table says until they are
        attached; every knob tells `listeners` (null entries are skipped) of its changes. */
    void addTo (juce::Component& editor, std::initializer_list<juce::Slider::Listener*> listeners);

    /** (Re)attaches every knob to its parameter on `channel` ("left" or "right"). */
    void attachTo (const juce::String& channel);

    /** The knobs in wire order: lo, mid, hi, gain_lo, gain_mid, gain_hi, gain_input,
        gain_output, lo_cut, hi_cut. */
    std::array<juce::Slider*, numKnobs> getKnobs();
    std::array<juce::Label*, numKnobs> getCaptions();

    juce::Slider lo, mid, hi, gain_lo, gain_mid, gain_hi, gain_input, gain_output, lo_cut, hi_cut;
    juce::Label loCaption, midCaption, hiCaption, gainLoCaption, gainMidCaption, gainHiCaption,
                gainInputCaption, gainOutputCaption, loCutCaption, hiCutCaption;

    juce::AudioProcessorValueTreeState& parameters;

private:
    struct Member
    {
        juce::Slider& knob;
        juce::Label& caption;
    };

    /** The named members of the knob of each entry of `Controls::knobs`, in the same order. */
    std::array<Member, numKnobs> members();

    std::array<std::unique_ptr<Attachment>, numKnobs> attachments;
    std::vector<std::unique_ptr<KnobLookAndFeel>> looks;   // one per colour and arc

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobSection)
};

/** The controls of one equaliser channel ("left" or "right"): knobs, channel-in and insert
    buttons, band and filter switches, a divider and the preset bar. Not a component: it adds
    its controls straight to the editor and places them with a horizontal offset. Each control
    that stands for a parameter is attached to control name + "_" + channel. Every preset recall
    is sent to the unit as one full-state report instead of one report per changed parameter.

    Used by the main editor as follows (keep this stable):
        ChannelPanel panel (parameters, "left");
        panel.addControlsTo (editor, &editor, &editor, &link);       // in the editor's constructor
        panel.layOut (0);                                             // 550 for the right channel
        panel.setLinked (true);                                       // Stereo: right panel only
        panel.showSavePresetDialog (otherPanel.presetBox);           // on a savePreset click
    The editor is the only listener of `savePreset`, and reads both panels' `presetBox`. */
class ChannelPanel : public juce::Button::Listener,
                     public juce::ComboBox::Listener,
                     public juce::Slider::Listener
{
public:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    /** What the save dialog is asked for. */
    struct SaveDialogRequest
    {
        juce::String title;
        juce::File folder;
        juce::String filePattern;
    };

    /** Shows a save dialog and later calls `chosen` on the message thread with the chosen file,
        or with an empty File when the dialog was cancelled. */
    using SaveDialogLauncher = std::function<void (const SaveDialogRequest& request,
                                                   std::function<void (const juce::File& chosen)> chosen)>;

    /** Tells the user about a failed save or recall without blocking. */
    using MessageSink = std::function<void (const juce::String& title, const juce::String& message)>;

    /** `presetFolder` replaces the store's default folder (tests use a temporary one). */
    ChannelPanel (juce::AudioProcessorValueTreeState& parameters, ControlParameters& controls, const juce::String& channelName,
                  const juce::File& presetFolder = {});
    ~ChannelPanel() override;

    /** Shows every control in `editor`, sets up looks, images and listeners, fills the preset
        box and attaches the controls. `editorLink` may be null (no unit is then told anything). */
    void addControlsTo (juce::Component& editor, juce::Button::Listener* editorButtonListener,
                        juce::Slider::Listener* editorSliderListener, EditorLink* editorLink);

    /** Places the controls; `xOffset` is 0 for the left channel and 550 for the right. */
    void layOut (int xOffset);

    /** Linked (Stereo, right panel only): disabled, showing the values of the channel it follows
        (the other one). Unlinked: enabled and attached to its own parameters again, showing
        their current values. */
    void setLinked (bool linked);

    /** (Re)creates the 17 attachments. Every control has its parameter: a missing one is a
        programming error (the control then stays free in a release build). */
    void attachControls();

    /** Asks for a preset name and saves this channel under it, then refills this panel's box
        and `otherBox` (the other panel's preset box). */
    void showSavePresetDialog (juce::ComboBox& otherBox);

    /** Refills `box` from the preset folder, keeping its current text selected if still there. */
    void refreshPresetList (juce::ComboBox& box);

    void buttonClicked (juce::Button* button) override;
    void buttonStateChanged (juce::Button*) override {}
    void comboBoxChanged (juce::ComboBox* box) override;
    void sliderValueChanged (juce::Slider*) override {}

    /** Replaces the file chooser of the save dialog (tests supply the file directly). */
    SaveDialogLauncher saveDialogLauncher;

    /** Replaces the asynchronous message box used to report failures. */
    MessageSink messageSink;

    KnobSection knobs;

    juce::TextButton in_button { "in_button" };
    std::unique_ptr<ButtonAttachment> inButtonAttachment;
    juce::TextButton ins_button { "ins_button" };
    std::unique_ptr<ButtonAttachment> insButtonAttachment;

    juce::DrawableButton lo_switch { "lo_switch", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    std::unique_ptr<ButtonAttachment> loSwitchAttachment;
    juce::DrawableButton mid_switch { "mid_switch", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    std::unique_ptr<ButtonAttachment> midSwitchAttachment;
    juce::DrawableButton hi_switch { "hi_switch", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    std::unique_ptr<ButtonAttachment> hiSwitchAttachment;
    juce::DrawableButton lo_cut_switch { "lo_cut_switch", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    std::unique_ptr<ButtonAttachment> loCutSwitchAttachment;
    juce::DrawableButton hi_cut_switch { "hi_cut_switch", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    std::unique_ptr<ButtonAttachment> hiCutSwitchAttachment;

    juce::DrawableButton divider { "divider", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };

    juce::ComboBox presetBox { "preset" };
    juce::DrawableButton presetButtonLeft { "presetButtonLeft", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::DrawableButton presetButtonRight { "presetButtonRight", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::DrawableButton savePreset { "savePreset", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    juce::DrawableButton link { "link", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };

    /** Where a preset recall is recorded as one step; may be null. */
    EditSteps* editHistory = nullptr;

    TextButtonLookAndFeel inButtonStyle;
    ButtonLookAndFeel switchStyle;
    TextButtonLookAndFeel presetBarStyle;
    ButtonLookAndFeel dividerStyle;
    ComboBoxLookAndFeel presetBoxStyle;

    PresetStore presetStore;

private:
    /** The seven buttons that stand for parameters, in attachment order, with their slots. */
    std::array<std::pair<juce::Button*, std::unique_ptr<ButtonAttachment>*>, 7> attachedButtons();

    /** Every control that is disabled while the panel is linked. */
    juce::Array<juce::Component*> linkableControls();

    void attachControlsTo (const juce::String& channel);
    juce::String followedChannel() const;
    void showPresetInEffect();
    void recall (const std::function<void (juce::Result&)>& load);
    void fillPresetBox (juce::ComboBox& box, const juce::String& nameToSelect);
    void reportFailure (const juce::String& title, const juce::Result& result);
    void saveChosenFile (const juce::File& chosen, juce::Component::SafePointer<juce::ComboBox> otherBox);

    std::unique_ptr<juce::FileChooser> saveChooser;
    juce::AudioProcessorValueTreeState& parameters;
    const juce::String channelName;
    EditorLink* editorLink = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ChannelPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelPanel)
};
