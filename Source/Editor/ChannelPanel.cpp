/*
 * Builds and wires one channel's part of the editor: ten knobs with captions, seven buttons and
 * switches, and a preset bar. KnobSection pairs its knobs with Controls::knobs by position and
 * attaches each one to the parameter named by the control's ID and a channel; ChannelPanel does
 * the same for its buttons. addControlsTo() styles the controls, adds them to the editor, fills
 * the preset list and ends by making the first attachments. Recalls run through recall(), which
 * groups a load into one undo step and one change; a save goes through a dialog and then refreshes
 * both channels' lists.
 */
#include "ChannelPanel.h"

#include <BinaryData.h>

namespace
{
    // The data is the SVG text compiled into BinaryData. Callers pass each drawable to setImages,
    // which keeps its own copies, so the temporary may be destroyed right after the call.
    std::unique_ptr<juce::Drawable> svg (const char* data, int size)
    {
        return juce::Drawable::createFromImageData (data, (size_t) size);
    }

    // The text-box suffix of a knob, including its leading space; a control without a unit shows a
    // bare number.
    const char* suffixOf (Controls::Unit unit)
    {
        switch (unit)
        {
            case Controls::Unit::hertz:     return " Hz";
            case Controls::Unit::kilohertz: return " kHz";
            case Controls::Unit::decibel:   return " dB";
            case Controls::Unit::none:      break;
        }

        return "";
    }
}

//==============================================================================
KnobSection::KnobSection (juce::AudioProcessorValueTreeState& parametersToUse)
    : parameters (parametersToUse)
{
    // members() returns references into this section in the order of Controls::knobs, so index i
    // names the same control in both.
    auto list = members();

    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& control = *Controls::knobs[i];
        KnobLookAndFeel* look = nullptr;

        // Knobs that look alike share one look.
        for (size_t j = 0; j < i && look == nullptr; ++j)
            if (Controls::knobs[j]->knob.colour == control.knob.colour && Controls::knobs[j]->knob.arc == control.knob.arc)
                look = dynamic_cast<KnobLookAndFeel*> (&list[j].knob.getLookAndFeel());

        // Only a colour and arc pair not seen on an earlier knob gets a new look. If knobs 0 and 2
        // match, knob 2 reuses knob 0's look, and `looks` holds one entry fewer. The search relies
        // on the earlier knobs already carrying the looks set by previous passes.
        if (look == nullptr)
        {
            looks.push_back (std::make_unique<KnobLookAndFeel> (juce::Colour (control.knob.colour), (int) control.knob.arc));
            look = looks.back().get();
        }

        // The knob's name is the control's ID, without the channel.
        list[i].knob.setName (control.id);
        list[i].knob.setLookAndFeel (look);
    }
}

KnobSection::~KnobSection()
{
    // The attachments go before the knobs, the knobs let go of their looks before those go.
    for (auto& attachment : attachments)
        attachment.reset();

    for (auto* knob : getKnobs())
        knob->setLookAndFeel (nullptr);
}

// The order here must match Controls::knobs, because every loop in this section pairs the two by
// index.
std::array<KnobSection::Member, KnobSection::numKnobs> KnobSection::members()
{
    return {{ { lo, loCaption }, { mid, midCaption }, { hi, hiCaption }, { gain_lo, gainLoCaption },
              { gain_mid, gainMidCaption }, { gain_hi, gainHiCaption }, { gain_input, gainInputCaption },
              { gain_output, gainOutputCaption }, { lo_cut, loCutCaption }, { hi_cut, hiCutCaption } }};
}

std::array<juce::Slider*, KnobSection::numKnobs> KnobSection::getKnobs()
{
    // Pointers in members() order, for callers that treat all the knobs alike.
    std::array<juce::Slider*, numKnobs> knobs {};
    auto list = members();

    for (size_t i = 0; i < list.size(); ++i)
        knobs[i] = &list[i].knob;

    return knobs;
}

std::array<juce::Label*, KnobSection::numKnobs> KnobSection::getCaptions()
{
    std::array<juce::Label*, numKnobs> captions {};
    auto list = members();

    for (size_t i = 0; i < list.size(); ++i)
        captions[i] = &list[i].caption;

    return captions;
}

void KnobSection::addTo (juce::Component& editor, std::initializer_list<juce::Slider::Listener*> listeners)
{
    auto list = members();

    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& control = *Controls::knobs[i];
        auto& knob = list[i].knob;

        // The parameter's own range, text and default take over once attached.
        knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, knob.getTextBoxHeight());
        knob.setRange (control.knob.minimum, control.knob.maximum, 0.0);
        knob.setNumDecimalPlacesToDisplay (0);
        knob.setTextValueSuffix (suffixOf (control.unit));

        // Null entries are skipped, so a caller may pass a listener it does not have.
        for (auto* listener : listeners)
            if (listener != nullptr)
                knob.addListener (listener);

        editor.addAndMakeVisible (knob);

        auto& caption = list[i].caption;
        caption.setText (control.caption, juce::dontSendNotification);
        caption.setJustificationType (juce::Justification::centred);
        caption.setColour (juce::Label::textColourId, juce::Colour (control.colour));
        // Attached with onLeft set to false, the caption sits above its knob and follows the knob
        // when it moves.
        caption.attachToComponent (&knob, false);
        editor.addAndMakeVisible (caption);
    }
}

void KnobSection::attachTo (const juce::String& channel)
{
    auto list = members();

    for (size_t i = 0; i < list.size(); ++i)
    {
        // The parameter ID is the control's ID, an underscore and the channel name.
        const auto id = juce::String (Controls::knobs[i]->id) + "_" + channel;
        // The old attachment goes before the new one is made, so the knob is never bound to two
        // parameters at once.
        attachments[i].reset();

        auto* parameter = parameters.getParameter (id);
        jassert (parameter != nullptr);   // every knob has its parameter on both channels

        if (parameter != nullptr)
            attachments[i] = std::make_unique<Attachment> (parameters, id, list[i].knob);
    }
}

//==============================================================================
ChannelPanel::ChannelPanel (juce::AudioProcessorValueTreeState& parametersToUse, ControlParameters& controls,
                            const juce::String& channel, const juce::File& presetFolder)
    : knobs (parametersToUse),
      presetStore (controls, presetFolder),
      parameters (parametersToUse),
      channelName (channel)
{
}

ChannelPanel::~ChannelPanel()
{
    // An open preset list is a window of its own that still draws with this panel's style.
    presetBox.hidePopup();

    // The controls outlive the look-and-feel members declared after them.
    for (auto* c : std::initializer_list<juce::Component*> { &divider, &lo_switch, &mid_switch, &hi_switch,
                                                             &lo_cut_switch, &hi_cut_switch, &in_button,
                                                             &ins_button, &presetButtonLeft, &presetButtonRight,
                                                             &savePreset, &link, &presetBox })
        c->setLookAndFeel (nullptr);
}

void ChannelPanel::addControlsTo (juce::Component& editor, juce::Button::Listener* editorButtonListener,
                                  juce::Slider::Listener* editorSliderListener, EditorLink* linkToUse)
{
    // Kept for recall(). It may be null, and loads then apply without being grouped into one
    // change.
    editorLink = linkToUse;

    editor.addAndMakeVisible (divider);
    divider.setLookAndFeel (&dividerStyle);
    divider.setImages (svg (BinaryData::filter_divider_svg, BinaryData::filter_divider_svgSize).get());

    knobs.addTo (editor, { this, editorSliderListener });

    for (auto* button : { &in_button, &ins_button })
    {
        // The button's name must be an ID in the control table, because the control found is
        // dereferenced to take its caption.
        button->setButtonText (Controls::find (button->getName().toStdString())->caption);
        editor.addAndMakeVisible (*button);
        button->setLookAndFeel (&inButtonStyle);
        button->setClickingTogglesState (true);
        button->addListener (this);

        if (editorButtonListener != nullptr)
            button->addListener (editorButtonListener);
    }

    // The four pictures of a two-state switch: off, off under the mouse, on, and on under the
    // mouse.
    struct SwitchImages
    {
        juce::DrawableButton& button;
        const char* off; int offSize;
        const char* offOver; int offOverSize;
        const char* on; int onSize;
        const char* onOver; int onOverSize;
    };

    using namespace BinaryData;
    // The two cut switches share one set of pictures; each of the three band switches has its own
    // colour.
    const SwitchImages switches[] = {
        { lo_cut_switch, switch_deact_svg, switch_deact_svgSize, switch_deact_over_svg, switch_deact_over_svgSize,
          switch_act_svg, switch_act_svgSize, switch_act_over_svg, switch_act_over_svgSize },
        { hi_cut_switch, switch_deact_svg, switch_deact_svgSize, switch_deact_over_svg, switch_deact_over_svgSize,
          switch_act_svg, switch_act_svgSize, switch_act_over_svg, switch_act_over_svgSize },
        { lo_switch, switch_deact_red_svg, switch_deact_red_svgSize, switch_deact_red_over_svg,
          switch_deact_red_over_svgSize, switch_act_red_svg, switch_act_red_svgSize, switch_act_red_over_svg,
          switch_act_red_over_svgSize },
        { mid_switch, switch_deact_green_svg, switch_deact_green_svgSize, switch_deact_green_over_svg,
          switch_deact_green_over_svgSize, switch_act_green_svg, switch_act_green_svgSize,
          switch_act_green_over_svg, switch_act_green_over_svgSize },
        { hi_switch, switch_deact_magenta_svg, switch_deact_magenta_svgSize, switch_deact_magenta_over_svg,
          switch_deact_magenta_over_svgSize, switch_act_magenta_svg, switch_act_magenta_svgSize,
          switch_act_magenta_over_svg, switch_act_magenta_over_svgSize },
    };

    for (const auto& s : switches)
    {
        editor.addAndMakeVisible (s.button);
        s.button.setLookAndFeel (&switchStyle);
        s.button.addListener (this);
        s.button.setClickingTogglesState (true);
        // The off pictures fill the normal and over slots, and the on pictures fill their
        // toggled-on counterparts; the down and disabled slots stay empty.
        s.button.setImages (svg (s.off, s.offSize).get(), svg (s.offOver, s.offOverSize).get(), nullptr, nullptr,
                            svg (s.on, s.onSize).get(), svg (s.onOver, s.onOverSize).get(), nullptr, nullptr);

        if (editorButtonListener != nullptr)
            s.button.addListener (editorButtonListener);
    }

    // The preset bar's buttons act on each click and keep no toggle state.
    for (auto* button : { &presetButtonLeft, &presetButtonRight, &savePreset, &link })
    {
        editor.addAndMakeVisible (*button);
        button->setLookAndFeel (&presetBarStyle);
        button->setClickingTogglesState (false);
    }

    {
        const auto left = svg (dropdown_button_left_svg, dropdown_button_left_svgSize);
        presetButtonLeft.setImages (left.get(), nullptr, nullptr, nullptr, left.get());
        presetButtonLeft.setConnectedEdges (juce::Button::ConnectedOnRight);
        presetButtonLeft.addListener (this);

        const auto right = svg (dropdown_button_right_svg, dropdown_button_right_svgSize);
        presetButtonRight.setImages (right.get(), nullptr, nullptr, nullptr, right.get());
        presetButtonRight.setConnectedEdges (juce::Button::ConnectedOnLeft);
        presetButtonRight.addListener (this);

        const auto save = svg (save_arrow_svg, save_arrow_svgSize);
        savePreset.setImages (save.get(), nullptr, nullptr, nullptr, save.get());

        // Only the editor listens to the save button; this panel does not add itself as its
        // listener.
        if (editorButtonListener != nullptr)
            savePreset.addListener (editorButtonListener);

        // The reload button has only a normal image; a click on it reloads the current preset
        // through buttonClicked().
        link.setImages (svg (reset_arrow_svg, reset_arrow_svgSize).get());
        link.addListener (this);
    }

    editor.addAndMakeVisible (presetBox);
    presetBox.setLookAndFeel (&presetBoxStyle);
    presetBox.setJustificationType (juce::Justification::centred);
    presetBox.clear (juce::dontSendNotification);
    // Item IDs start at 1, so the name at index i has ID i + 1, and ID 0 means that nothing is
    // selected.
    presetBox.addItemList (presetStore.getPresetNames(), 1);
    presetBox.addListener (this);
    presetBox.setTextWhenNothingSelected ("Preset");

    // The first attachments bind the controls to this panel's own channel.
    attachControls();
}

// `a` is the panel's left edge in the editor. Every x below is relative to it, while every y is
// absolute; with `a` at 0 the preset box spans x 185 to 385.
void ChannelPanel::layOut (int a)
{
    link.setBounds (a + 135, 5, 25, 25);
    presetButtonLeft.setBounds (a + 160, 5, 25, 25);
    presetBox.setBounds (a + 185, 5, 200, 25);
    presetButtonRight.setBounds (a + 385, 5, 25, 25);
    savePreset.setBounds (a + 410, 5, 25, 25);

    knobs.lo.setBounds (a + 130, 148, 100, 100);
    knobs.mid.setBounds (a + 230, 148, 100, 100);
    knobs.hi.setBounds (a + 330, 148, 100, 100);
    knobs.gain_input.setBounds (a + 30, 228, 100, 100);
    knobs.gain_output.setBounds (a + 430, 228, 100, 100);
    knobs.gain_lo.setBounds (a + 130, 283, 100, 100);
    knobs.gain_mid.setBounds (a + 230, 283, 100, 100);
    knobs.gain_hi.setBounds (a + 330, 283, 100, 100);

    in_button.setBounds (a + 55, 348, 50, 50);
    ins_button.setBounds (a + 455, 348, 50, 50);
    lo_switch.setBounds (a + 155, 388, 50, 25);
    mid_switch.setBounds (a + 255, 388, 50, 25);
    hi_switch.setBounds (a + 355, 388, 50, 25);
    divider.setBounds (a + 30, 423, 500, 25);

    knobs.lo_cut.setBounds (a + 155, 488, 100, 100);
    knobs.hi_cut.setBounds (a + 315, 488, 100, 100);
    lo_cut_switch.setBounds (a + 180, 593, 50, 25);
    hi_cut_switch.setBounds (a + 340, 593, 50, 25);
}

void ChannelPanel::attachControls()
{
    attachControlsTo (channelName);
}

void ChannelPanel::attachControlsTo (const juce::String& channel)
{
    knobs.attachTo (channel);

    for (auto& [button, slot] : attachedButtons())
    {
        // The same naming as for the knobs: the button's name, an underscore and the channel name.
        const auto id = button->getName() + "_" + channel;
        slot->reset();

        auto* parameter = parameters.getParameter (id);
        jassert (parameter != nullptr);   // every button has its parameter on both channels

        if (parameter != nullptr)
            *slot = std::make_unique<ButtonAttachment> (parameters, id, *button);
    }
}

void ChannelPanel::setLinked (bool linked)
{
    for (auto* control : linkableControls())
        control->setEnabled (! linked);

    // Linked, this channel follows the other one, so the greyed controls show the values it
    // follows. Disabled, they cannot be moved, so nothing is ever written through them.
    attachControlsTo (linked ? followedChannel() : channelName);
}

// Any channel name other than "right" follows "right", and "right" follows "left".
juce::String ChannelPanel::followedChannel() const
{
    return channelName == "right" ? "left" : "right";
}

// Pointers to the slots let attachControlsTo() replace each attachment in place.
std::array<std::pair<juce::Button*, std::unique_ptr<ChannelPanel::ButtonAttachment>*>, 7> ChannelPanel::attachedButtons()
{
    return {{ { &in_button, &inButtonAttachment },
              { &ins_button, &insButtonAttachment },
              { &lo_switch, &loSwitchAttachment },
              { &mid_switch, &midSwitchAttachment },
              { &hi_switch, &hiSwitchAttachment },
              { &lo_cut_switch, &loCutSwitchAttachment },
              { &hi_cut_switch, &hiCutSwitchAttachment } }};
}

juce::Array<juce::Component*> ChannelPanel::linkableControls()
{
    juce::Array<juce::Component*> controls;

    for (auto* knob : knobs.getKnobs())
        controls.add (knob);

    // The captions without text are left alone.
    for (auto* caption : knobs.getCaptions())
        if (caption->getText().isNotEmpty())
            controls.add (caption);

    // The preset bar and the divider are greyed along with the rest, so a linked channel can
    // neither recall nor save presets.
    controls.addArray (juce::Array<juce::Component*> { &in_button, &ins_button, &lo_switch, &mid_switch,
                                                       &hi_switch, &lo_cut_switch, &hi_cut_switch,
                                                       &presetButtonLeft, &presetButtonRight, &savePreset,
                                                       &link, &presetBox, &divider });
    return controls;
}

//==============================================================================
void ChannelPanel::buttonClicked (juce::Button* button)
{
    // Only the two arrows and the reload button recall a preset; every other button is handled by
    // its attachment or by the editor.
    if (button != &presetButtonLeft && button != &presetButtonRight && button != &link)
        return;

    recall ([this, button] (juce::Result& outcome)
    {
        // Each load returns a position in the preset list, which is checked against the box's item
        // count below.
        const auto index = button == &presetButtonLeft  ? presetStore.loadPrevious (channelName, &outcome)
                         : button == &presetButtonRight ? presetStore.loadNext (channelName, &outcome)
                                                        : presetStore.reloadCurrent (channelName, &outcome);

        // Nothing was recalled: the channel still holds the preset it had.
        if (index < 0)
        {
            showPresetInEffect();
            return;
        }

        // The box may be older than the folder listing; the entry at that position is shown.
        presetBox.setSelectedId (index < presetBox.getNumItems() ? presetBox.getItemId (index) : 0,
                                 juce::dontSendNotification);
    });
}

void ChannelPanel::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &presetBox)
        return;

    recall ([this] (juce::Result& outcome)
    {
        // With nothing selected the name is empty; the load is still attempted, and its result is
        // reported.
        const auto name = presetBox.getSelectedId() != 0 ? presetBox.getText() : juce::String();
        // The result is written to `outcome`, so recall() can report a failure.
        outcome = presetStore.loadFromFile (name, channelName);

        // A preset that could not be read was not applied: show the one still in effect.
        if (outcome.failed())
            showPresetInEffect();
    });
}

void ChannelPanel::showPresetInEffect()
{
    // The match is made by text, not by ID, because the box may have been refilled; a name that is
    // not in the box clears the selection, and the box then shows "Preset".
    const auto current = presetStore.currentPresetName.toString();
    juce::StringArray items;

    for (int i = 0; i < presetBox.getNumItems(); ++i)
        items.add (presetBox.getItemText (i));

    // With duplicate names, the first of them is selected.
    const auto position = items.indexOf (current);
    presetBox.setSelectedId (position >= 0 ? presetBox.getItemId (position) : 0, juce::dontSendNotification);
}

void ChannelPanel::recall (const std::function<void (juce::Result&)>& load)
{
    // The recall changes up to 17 parameters; none of them is sent on its own, the unit gets
    // the whole state once afterwards. It is one undo step.
    const EditSteps::ScopedStep step (editHistory);

    // Stays ok unless the load writes a failure into it.
    auto outcome = juce::Result::ok();

    // Without a link the load runs directly and is not grouped into one change.
    if (editorLink != nullptr)
        editorLink->applyAsOneChange ([&] { load (outcome); });
    else
        load (outcome);

    // The undo step is still open here; it closes when `step` goes out of scope at the end.
    if (outcome.failed())
        reportFailure (TRANS ("The preset could not be loaded"), outcome);
}

//==============================================================================
void ChannelPanel::showSavePresetDialog (juce::ComboBox& otherBox)
{
    // The dialog opens on the preset folder and shows only files with the store's extension.
    const SaveDialogRequest request { TRANS ("Enter the name of the preset."), presetStore.presetFolder,
                                      "*." + presetStore.fileExtension };

    // The callback may run after this panel or the other channel's box is gone. The weak reference
    // then turns the save into nothing, and the safe pointer makes the other box be skipped.
    juce::WeakReference<ChannelPanel> self (this);
    juce::Component::SafePointer<juce::ComboBox> other (&otherBox);

    auto whenChosen = [self, other] (const juce::File& chosen)
    {
        if (auto* panel = self.get())
            panel->saveChosenFile (chosen, other);
    };

    // A launcher set from outside takes the place of the system file chooser.
    if (saveDialogLauncher != nullptr)
    {
        saveDialogLauncher (request, std::move (whenChosen));
        return;
    }

    // Held as a member because an asynchronous FileChooser must stay alive until its callback has
    // run; a new dialog replaces the old chooser.
    saveChooser = std::make_unique<juce::FileChooser> (request.title, request.folder, request.filePattern);
    saveChooser->launchAsync (juce::FileBrowserComponent::saveMode,
                              [whenChosen] (const juce::FileChooser& chooser)
                              {
                                  whenChosen (chooser.getResult());
                              });
}

void ChannelPanel::saveChosenFile (const juce::File& chosen, juce::Component::SafePointer<juce::ComboBox> otherBox)
{
    // Only the name is taken, without the last extension; the preset always goes into the
    // preset folder. A file called just ".preset" has no name.
    const auto name = PresetStore::presetNameFromPath (chosen.getFullPathName());

    if (name.isEmpty())
        return;

    // Saves this channel's values under the chosen name into the preset folder.
    const auto result = presetStore.saveToFile (name, channelName);

    // Even after a failure the boxes show what the folder really holds.
    fillPresetBox (presetBox, name);

    // The other channel's list is refilled too, keeping the name it shows.
    if (otherBox != nullptr)
        refreshPresetList (*otherBox);

    if (result.failed())
        reportFailure (TRANS ("The preset could not be saved"), result);
}

void ChannelPanel::refreshPresetList (juce::ComboBox& box)
{
    // Keeps the box's current text selected if the folder still holds that name; otherwise nothing
    // is selected.
    fillPresetBox (box, box.getText());
}

void ChannelPanel::fillPresetBox (juce::ComboBox& box, const juce::String& nameToSelect)
{
    const auto names = presetStore.getPresetNames();

    box.clear (juce::dontSendNotification);
    box.addItemList (names, 1);
    // indexOf gives -1 for a missing name, so ID 0 leaves nothing selected. For names A, B and C
    // with B to select, the index is 1 and the ID is 2.
    box.setSelectedId (names.indexOf (nameToSelect) + 1, juce::dontSendNotification);
}

void ChannelPanel::reportFailure (const juce::String& title, const juce::Result& result)
{
    // A message sink set from outside takes the place of the alert window.
    if (messageSink != nullptr)
    {
        messageSink (title, result.getErrorMessage());
        return;
    }

    // The alert is shown asynchronously, so this call returns at once.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, result.getErrorMessage());
}
