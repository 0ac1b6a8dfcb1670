/*
 * The plug-in's main window. Every control sits on one fixed-size surface, content, which is
 * scaled as a whole. The constructor wires the controls and listens to the mode parameter and to
 * the processor's unit status. A timer tick then reads one UnitStatus and passes it to the status
 * line, the device box and the edit buttons. User actions go back only through EditorLink:
 * chooseUnit, postParameterChange, setBrightness and the settings calls. The status listener is
 * added before the device box is first filled, and the destructor removes the listeners before it
 * clears the look-and-feels.
 */
#include "Editor/PluginEditor.h"

#include "Editor/AdvancedSettings.h"
#include "Editor/EditorColours.h"
#include "Editor/NullPanel.h"

#include <BinaryData.h>

namespace
{
    std::unique_ptr<juce::Drawable> loadImage (const char* data, int size)
    {
        return juce::Drawable::createFromImageData (data, (size_t) size);
    }

// Pairs a resource with its size symbol, so that TQ7_IMAGE (title_svg) reads BinaryData::title_svg
// and BinaryData::title_svgSize.
#define TQ7_IMAGE(id) loadImage (BinaryData::id, BinaryData::id##Size)

    // Item ids are the index plus one, so "100%" at index 3 has id 4, which is defaultScaleId.
    const juce::StringArray scaleTexts { "70%", "80%", "90%", "100%", "110%", "120%", "130%", "140%", "150%" };
    constexpr int defaultScaleId = 4;   // "100%"
}

//==============================================================================
AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor (juce::AudioProcessor& p, EditorLink& linkToUse)
    : AudioProcessorEditor (p),
      link (linkToUse),
      parameters (linkToUse.getParameterState()),
      leftPanel (parameters, linkToUse.getControls(), "left"),
      rightPanel (parameters, linkToUse.getControls(), "right"),
      brightnessSlider ("Brightness", this),
      deviceSelector (deviceBoxColours),
      deviceBoxColours (&deviceBox, 0.6f, juce::Colour (0xFFFFFFFF)),
      modeSelector (parameters, linkToUse),
      editButtons (linkToUse),
      factoryPanel (std::make_unique<NullPanel>())
{
    JUCE_ASSERT_MESSAGE_THREAD

    content.addAndMakeVisible (info);
    info.setText ("Info: ", juce::dontSendNotification);
    info.setColour (juce::Label::textColourId, juce::Colour (statusColour));
    info.setJustificationType (juce::Justification::left);
    info.setFont (juce::Font (16.0f, juce::Font::plain));

    // The editor starts at the base size; resized lays everything out in base coordinates whatever
    // scale is later chosen.
    setBounds (getX(), getY(), baseWidth, baseHeight);

    addAndMakeVisible (content);
    leftPanel.addControlsTo (content, this, this, &link);
    rightPanel.addControlsTo (content, this, this, &link);
    leftPanel.editHistory = &link.getEditHistory();
    rightPanel.editHistory = &link.getEditHistory();
    editButtons.addTo (content);

    // Header images and the connection light: pictures only, nothing listens to them.
    for (auto* image : { &leftTitle, &rightTitle, &light })
    {
        // The pictures are kept out of focus, mouse-click focus and accessibility, so Tab and
        // screen readers pass over them.
        content.addAndMakeVisible (*image);
        image->setLookAndFeel (&buttonStyle);
        image->setWantsKeyboardFocus (false);
        image->setMouseClickGrabsKeyboardFocus (false);
        image->setAccessible (false);
    }

    // setImages copies each drawable, so the temporaries may go at the end of each statement.
    leftTitle.setImages (TQ7_IMAGE (title_svg).get());
    rightTitle.setImages (TQ7_IMAGE (title_right_svg).get());
    light.setImages (TQ7_IMAGE (light_svg).get());
    light.setInterceptsMouseClicks (false, false);
    // Set once from the status here; each tick keeps it current afterwards.
    light.setVisible (link.getUnitStatus().connected);

    // Each button is paired with its picture; the drawables live until the end of the constructor
    // and are copied by setImages.
    const std::pair<juce::DrawableButton*, std::unique_ptr<juce::Drawable>> modeButtons[] {
        { &modeSelector.dual_mono_button, TQ7_IMAGE (dual_mono_button_svg) },
        { &modeSelector.stereo_button, TQ7_IMAGE (stereo_button_svg) },
        { &modeSelector.mid_side_button, TQ7_IMAGE (mid_button_svg) },
    };

    for (const auto& [button, image] : modeButtons)
    {
        content.addAndMakeVisible (*button);
        button->setLookAndFeel (&modeSelector.buttonStyle);
        button->addListener (this);
        // With clicks toggling state inside one radio group, turning one mode on turns the others
        // off, and modeButtonClicked reads the new toggle state.
        button->setClickingTogglesState (true);
        button->setImages (image.get());
        button->setRadioGroupId (ModeSelector::radioGroup);
    }

    setUpDeviceBox();
    setUpScalingBox();

    content.addAndMakeVisible (settingsButton);
    settingsButton.setLookAndFeel (&textButtonStyle);
    settingsButton.addListener (this);
    settingsButton.setClickingTogglesState (false);
    {
        // The same gear picture serves the normal, over, normal-on and over-on states, and the
        // down states are left empty.
        const auto gear = TQ7_IMAGE (settings_svg);
        settingsButton.setImages (gear.get(), gear.get(), nullptr, nullptr, gear.get(), gear.get());
    }
    settingsButton.setConnectedEdges (juce::Button::ConnectedOnRight);

    content.addAndMakeVisible (version);
    version.setText ("V" + juce::String (applicationVersion) + " Beta", juce::dontSendNotification);
    version.setColour (juce::Label::textColourId, juce::Colour (statusColour));
    version.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 20.0f, juce::Font::bold));
    version.setJustificationType (juce::Justification::right);

    // Heard so that a host's change of the mode, automation included, moves the buttons.
    parameters.addParameterListener ("mode", this);

    // From here on the units' list is kept up to date for this window.
    link.addStatusListener (this);
    // Filled only after the status listener is added, since the units' list is kept up to date
    // only while a listener is present.
    fillDeviceBox();

    if (auto* mode = parameters.getParameter ("mode"))
    {
        // getValue is normalised, so it is mapped back to the range and snapped to get the mode
        // index; applyMode only sets the buttons and posts nothing.
        const auto& range = mode->getNormalisableRange();
        applyMode ((int) range.snapToLegalValue (range.convertFrom0to1 (mode->getValue())));
    }

    // Runs after every control exists, so the titles can be taken from the parameters.
    setUpKeyboardAccess();

    startTimer (tickIntervalMs);
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    // Listeners and the timer go first, so no callback can reach an editor whose members are being
    // destroyed.
    parameters.removeParameterListener ("mode", this);
    link.removeStatusListener (this);
    stopTimer();
    // The factory panel is released while the controls it may refer to still exist.
    factoryPanel = nullptr;

    // Every control goes before the look-and-feel it uses; the panels release their own.
    for (auto* image : { &leftTitle, &rightTitle, &light })
        image->setLookAndFeel (nullptr);

    settingsButton.setLookAndFeel (nullptr);
    deviceBox.setLookAndFeel (nullptr);
    scalingBox.setLookAndFeel (nullptr);
}

void AudioPluginAudioProcessorEditor::setUpDeviceBox()
{
    content.addAndMakeVisible (deviceBox);
    deviceBox.setLookAndFeel (&deviceBoxStyle);
    deviceBox.setJustificationType (juce::Justification::centred);
    deviceBox.addListener (this);
    // Asynchronous, so deviceChosen runs later on the message thread, after the constructor has
    // finished.
    deviceBox.setSelectedId (DeviceSelector::noneItemId, juce::sendNotificationAsync);
}

void AudioPluginAudioProcessorEditor::setUpScalingBox()
{
    content.addAndMakeVisible (scalingBox);
    scalingBox.setLookAndFeel (&comboStyle);
    scalingBox.setJustificationType (juce::Justification::centred);
    scalingBox.addListener (this);
    scalingBox.setSelectedId (1, juce::sendNotificationAsync);

    for (int i = 0; i < scaleTexts.size(); ++i)
        scalingBox.addItem (scaleTexts[i], i + 1);

    // Every editor starts at 100 %: the scale is not stored anywhere.
    scalingBox.setSelectedId (defaultScaleId, juce::sendNotificationAsync);
}

void AudioPluginAudioProcessorEditor::setUpKeyboardAccess()
{
    // Looks for the parameter whose ID is the control's name, an underscore and the channel: a
    // control named "lo" on the left asks for "lo_left". It returns that parameter's name, cut to
    // 64 characters, or else the control's name.
    const auto parameterName = [this] (const juce::Component& control, const juce::String& channel)
    {
        if (auto* parameter = parameters.getParameter (control.getName() + "_" + channel))
            return parameter->getName (64);

        return control.getName();
    };

    // The order of these calls is the Tab order: edit buttons, device box, modes, each channel's
    // controls, then compare, copy, settings and scale.
    keyboardAccess.addButton (editButtons.undoButton, "Undo");
    keyboardAccess.addButton (editButtons.redoButton, "Redo");
    keyboardAccess.addComboBox (deviceBox, "Device");
    keyboardAccess.addButton (modeSelector.dual_mono_button, "Dual Mono");
    keyboardAccess.addButton (modeSelector.stereo_button, "Stereo");
    keyboardAccess.addButton (modeSelector.mid_side_button, "Mid Side");

    for (auto* panel : { &leftPanel, &rightPanel })
    {
        const auto channel = panel == &leftPanel ? juce::String ("left") : juce::String ("right");
        // The number prefix keeps the two channels' preset controls apart for a screen reader.
        const auto prefix = panel == &leftPanel ? juce::String ("1 ") : juce::String ("2 ");

        keyboardAccess.addButton (panel->link, prefix + "Reload Preset");
        keyboardAccess.addButton (panel->presetButtonLeft, prefix + "Previous Preset");
        keyboardAccess.addComboBox (panel->presetBox, prefix + "Preset");
        keyboardAccess.addButton (panel->presetButtonRight, prefix + "Next Preset");
        keyboardAccess.addButton (panel->savePreset, prefix + "Save Preset");

        auto& k = panel->knobs;

        for (auto* knob : { &k.gain_input, &k.lo, &k.mid, &k.hi, &k.gain_lo, &k.gain_mid, &k.gain_hi,
                            &k.gain_output })
            keyboardAccess.addKnob (*knob, parameterName (*knob, channel));

        for (auto* button : { &panel->in_button, &panel->ins_button })
            keyboardAccess.addButton (*button, parameterName (*button, channel));

        for (auto* button : { &panel->lo_switch, &panel->mid_switch, &panel->hi_switch })
            keyboardAccess.addButton (*button, parameterName (*button, channel));

        keyboardAccess.addKnob (k.lo_cut, parameterName (k.lo_cut, channel));
        keyboardAccess.addKnob (k.hi_cut, parameterName (k.hi_cut, channel));

        for (auto* button : { &panel->lo_cut_switch, &panel->hi_cut_switch })
            keyboardAccess.addButton (*button, parameterName (*button, channel));

        // The divider is a picture, not a control.
        panel->divider.setWantsKeyboardFocus (false);
    }

    keyboardAccess.addButton (editButtons.compareButton, "A/B Compare");
    keyboardAccess.addButton (editButtons.copyButton, "Copy A to B");
    keyboardAccess.addButton (settingsButton, "Settings");
    keyboardAccess.addComboBox (scalingBox, "Interface Scale");
}

//==============================================================================
void AudioPluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
}

void AudioPluginAudioProcessorEditor::Surface::paint (juce::Graphics& g)
{
    g.setFont (16.0f);
    g.fillAll (juce::Colour (backgroundColour));
    g.setColour (trackColour);
    // The two dividing lines run across the full 1110-wide surface, one under the top bar and one
    // above the status line.
    g.drawLine (0.0f, 34.0f, 1110.0f, 34.0f, 1.0f);
    g.drawLine (0.0f, 625.0f, 1110.0f, 625.0f, 1.0f);
}

void AudioPluginAudioProcessorEditor::resized()
{
    // Base sizes, not getWidth, because the scale lives in content's transform and the children
    // are placed in unscaled coordinates.
    const auto w = baseWidth;
    const auto h = baseHeight;

    content.setBounds (0, 0, w, h);
    leftPanel.layOut (0);
    rightPanel.layOut (550);

    leftTitle.setBounds (30, 28, 500, 100);
    rightTitle.setBounds (580, 28, 500, 100);
    deviceBox.setBounds (480, 5, 160, 25);
    light.setBounds (457, 9, 17, 17);
    // The bottom-right controls are placed relative to the base corner, so they stay put when the
    // surface is scaled.
    scalingBox.setBounds (w - 65, h - 30, 60, 25);
    settingsButton.setBounds (w - 90, h - 30, 25, 25);
    version.setBounds (w - 180, h - 33, 90, 30);
    info.setBounds (2, h - 33, 800, 30);
    modeSelector.dual_mono_button.setBounds (480, 128, 50, 50);
    modeSelector.stereo_button.setBounds (530, 128, 50, 50);
    modeSelector.mid_side_button.setBounds (580, 128, 50, 50);
    editButtons.layOut();

    // The factory panel gets every layout pass after the editor's own controls are placed.
    if (factoryPanel != nullptr)
        factoryPanel->editorResized();
}

//==============================================================================
void AudioPluginAudioProcessorEditor::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto status = link.getUnitStatus();
    // One status read per tick feeds every consumer, so they all show the same moment.
    updateStatusLine (status);
    deviceSelector.refreshDevices (status);

    // A state the host loaded may have switched the A/B setting in use.
    editButtons.refresh();
}

void AudioPluginAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The units came or went, or another window took or let go of one.
    deviceSelector.refreshDevices (link.getUnitStatus());
}

void AudioPluginAudioProcessorEditor::parentHierarchyChanged()
{
    // The undo keys work in the whole window, also while no control has the focus.
    editButtons.listenIn (getTopLevelComponent());
}

void AudioPluginAudioProcessorEditor::showStatus (const juce::String& text)
{
    // The colour is reset each time, because the firmware warning may have left the line in the
    // warning colour.
    info.setColour (juce::Label::textColourId, juce::Colour (statusColour));
    info.setText ("Info: " + text, juce::dontSendNotification);
}

void AudioPluginAudioProcessorEditor::updateStatusLine (const UnitStatus& status)
{
    light.setVisible (status.connected);

    // When connected, the line reports the firmware as compatible, unknown or incompatible. When
    // not, it reports the unit as held elsewhere, refused or simply disconnected.
    if (status.connected)
    {
        deviceBoxColours.markAvailable();

        // The notice is worked out on every tick, so that it runs out even behind the warning.
        const auto notice = connectNotice (status);

        if (status.firmwareCompatible)
        {
            showStatus ("Connected to Kelvara TQ7 version: " + status.firmwareText + notice);
        }
        else if (! status.firmwareKnown)
        {
            showStatus ("Connected to Kelvara TQ7" + notice);
        }
        else
        {
            info.setColour (juce::Label::textColourId, juce::Colour (warningColour));
            info.setText ("Warning: Connected to Kelvara TQ7 version: " + status.firmwareText
                              + " (Incompatible!), update firmware version!",
                          juce::dontSendNotification);
        }

        return;
    }

    if (status.chosenHeldElsewhere)
    {
        showStatus (inUseStatus (status.chosenUnit, status));
        deviceBoxColours.markUnavailable();
        return;
    }

    if (status.chosenRefused)
        showStatus (refusedStatus (status.chosenUnit));
    else
        showStatus ("Disconnected");

    // With "None" chosen the box stays in its normal colours; only a chosen unit that is not open
    // is greyed.
    if (deviceBox.getSelectedId() != DeviceSelector::noneItemId)
        deviceBoxColours.markUnavailable();
}

juce::String AudioPluginAudioProcessorEditor::refusedStatus (const juce::String& name)
{
    // The unit's name comes first, followed by fixed text on how to grant access.
    return name + " may not be opened by this user (permission denied): install the udev rule"
                  " 70-kelvara-tq7.rules (see Installing in the README)";
}

juce::String AudioPluginAudioProcessorEditor::connectNotice (const UnitStatus& status)
{
    const auto now = status.now;

    // With no controls replaced there is nothing to report, and the timing below is left
    // untouched.
    if (status.controlsReplaced <= 0)
        return {};

    // Told for a while from the first tick that sees it; a window opened long after the
    // connect does not bring it up again.
    if (status.connectNumber != noticedConnect)
    {
        noticedConnect = status.connectNumber;
        // Example: a new connectNumber whose connectTime is within connectNoticeMaxAgeMs of now
        // shows the notice until now plus connectNoticeMs. An older connect sets the end to 0,
        // which the next check already passes, so nothing is shown.
        noticeEndsAt = now - status.connectTime <= connectNoticeMaxAgeMs ? now + connectNoticeMs : 0;
    }

    if (now >= noticeEndsAt)
        return {};

    // One replaced control takes the singular wording; any other positive count takes the plural.
    const auto count = status.controlsReplaced == 1 ? juce::String ("1 control on the unit was replaced")
                                                    : juce::String (status.controlsReplaced) + " controls on the unit were replaced";

    return juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 ")) + count + " (Settings: Restore Hardware State)";
}

juce::String AudioPluginAudioProcessorEditor::inUseStatus (const juce::String& name, const UnitStatus& status) const
{
    return name + " is in use by " + status.chosenHolder;
}

// Rebuilds the device box from a fresh status read and selects the unit the processor follows.
void AudioPluginAudioProcessorEditor::fillDeviceBox()
{
    auto& known = deviceSelector.knownDevices;
    const auto status = link.getUnitStatus();

    // The unit the processor follows; while nothing has been chosen, the one open or being opened.
    auto name = status.chosenUnit;

    // Example: chosenUnit empty and requestedUnit "X" gives "X"; a chosenUnit of "None" is cleared
    // to no name.
    if (name.isEmpty())
        name = status.requestedUnit;

    // A stored choice of no unit names none.
    if (name == DeviceSelector::noneText)
        name.clear();

    known = status.units;
    deviceSelector.inUse = status.unitsInUse;

    if (name.isNotEmpty())
        known.addIfNotAlreadyThere (name);

    deviceSelector.rebuildBox();

    const auto index = known.indexOf (name);
    // Example: a name at index 0 of known gets item id 2; no name, or one not found, selects
    // "None". The asynchronous notification then runs deviceChosen with that selection.
    deviceBox.setSelectedId (name.isNotEmpty() && index >= 0 ? DeviceSelector::firstDeviceItemId + index
                                                             : DeviceSelector::noneItemId,
                             juce::sendNotificationAsync);
    deviceBox.setTextWhenNothingSelected (DeviceSelector::noneText);
}

void AudioPluginAudioProcessorEditor::deviceChosen()
{
    // The box text may carry the " (in use)" suffix, which nameOfItem strips before the name
    // reaches the processor.
    const auto name = DeviceSelector::nameOfItem (deviceBox.getText());

    if (name.isNotEmpty() && name != DeviceSelector::noneText)
    {
        // The processor opens the unit and sends it the settings on screen, now or as soon as it
        // is plugged in and free; the unit already open stays as it is.
        link.chooseUnit (name);

        // The unit stays chosen, but the line says who holds it and the box is greyed until the
        // next tick shows otherwise.
        if (deviceSelector.inUse.contains (name))
        {
            showStatus (inUseStatus (name, link.getUnitStatus()));
            deviceBoxColours.markUnavailable();
        }

        return;
    }

    // Every empty or "None" selection ends here.
    link.chooseUnit (DeviceSelector::noneText);
    showStatus ("Disconnected");
    deviceBoxColours.markAvailable();
}

void AudioPluginAudioProcessorEditor::scaleChosen()
{
    // Example: "120%" reads as 120, so the surface is drawn at 1.2 and the editor takes 1.2 times
    // the base size, rounded to whole pixels.
    const auto percent = scalingBox.getText().upToFirstOccurrenceOf ("%", false, false).getDoubleValue();

    // Nothing readable is chosen while the box is being filled.
    if (percent <= 0.0)
        return;

    // This window only: the surface is drawn larger or smaller and the editor takes its size.
    interfaceScale = (float) (percent / 100.0);
    content.setTransform (juce::AffineTransform::scale (interfaceScale));
    setSize (juce::roundToInt ((float) baseWidth * interfaceScale), juce::roundToInt ((float) baseHeight * interfaceScale));
}

//==============================================================================
void AudioPluginAudioProcessorEditor::comboBoxChanged (juce::ComboBox* box)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (box == &deviceBox)
        deviceChosen();
    else if (box == &scalingBox)
        scaleChosen();
}

void AudioPluginAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (button == &leftPanel.savePreset)
        leftPanel.showSavePresetDialog (rightPanel.presetBox);
    else if (button == &rightPanel.savePreset)
        rightPanel.showSavePresetDialog (leftPanel.presetBox);

    // The checks do not exclude one another: a click may match a later test as well, and the
    // factory panel hears every click.
    if (const auto modeIndex = modeSelector.modeOfButton (button); modeIndex >= 0)
        modeButtonClicked (button, modeIndex);

    if (button == &advancedSettingsButton)
        bq::showAdvancedSettings (&link);

    if (factoryPanel != nullptr)
        factoryPanel->editorButtonClicked (button);

    if (button == &settingsButton)
        showSettingsMenu();
}

void AudioPluginAudioProcessorEditor::modeButtonClicked (juce::Button* button, int modeIndex)
{
    // The toggle state is read after the click has already changed it.
    const auto on = button->getToggleState();

    if (on)
        modeSelector.setMode (modeIndex);

    // Any mode other than stereo unlinks the right channel. Stereo links it only when its button
    // ends up on.
    if (button != &modeSelector.stereo_button)
    {
        rightPanel.setLinked (false);
        rightTitle.setEnabled (true);
    }
    else if (on)
    {
        rightPanel.setLinked (true);
        rightTitle.setEnabled (false);
    }

    // Both channels start equal after any mode click: the left values are read now and
    // written to the right channel later, on the message thread.
    link.postCopyLeftToRight();
}

void AudioPluginAudioProcessorEditor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID != "mode")
        return;

    // The value arrives unnormalised, so a mode of 1.0 becomes index 1.
    const auto index = (int) newValue;

    // A host may automate the mode from another thread; the controls are touched only here.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        applyMode (index);
        return;
    }

    // safeThis is checked for null inside the call, so a change that arrives after the editor has
    // closed is dropped.
    juce::MessageManager::callAsync ([safe = safeThis, index]
    {
        if (safe != nullptr)
            safe->applyMode (index);
    });
}

void AudioPluginAudioProcessorEditor::applyMode (int index)
{
    // Indices other than 0, 1 and 2 give no button and change nothing.
    auto* button = modeSelector.buttonForMode (index);

    if (button == nullptr)
        return;

    // No notification is sent, so buttonClicked does not run and no further parameter change or
    // channel copy is posted.
    if (! button->getToggleState())
        button->setToggleState (true, juce::dontSendNotification);

    // Index 1 is stereo, the only mode that links the right channel to the left.
    const auto linked = index == 1;
    rightPanel.setLinked (linked);
    rightTitle.setEnabled (! linked);
}

//==============================================================================
void AudioPluginAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (slider == &brightnessSlider.slider)
        link.setBrightness (slider->getValue());
}

juce::PopupMenu AudioPluginAudioProcessorEditor::createSettingsMenu()
{
    juce::PopupMenu menu;
    menu.addItem (aboutItem, TRANS ("About Kelvara TQ7 Control"));
    // The ticks show the current settings each time the menu is built.
    menu.addItem (autoConnectItem, TRANS ("Auto Connect"), true, link.getAutoConnect());
    menu.addItem (keepUnitSettingsItem, TRANS ("Keep the Unit's Settings on Connect"), true,
                  link.getKeepUnitSettings());

    // The slider stays the editor's; the menu stays open while it is used.
    menu.addCustomItem (brightnessItem, brightnessSlider, 100, 20, false, nullptr, "Brightness");
    menu.addItem (restoreHardwareStateItem, TRANS ("Restore Hardware State"));
    return menu;
}

void AudioPluginAudioProcessorEditor::showSettingsMenu()
{
    // The menu holds only a safe pointer to the editor, so a choice made after the editor has
    // closed is dropped.
    createSettingsMenu().showMenuAsync (juce::PopupMenu::Options(),
                                        [safe = juce::Component::SafePointer<AudioPluginAudioProcessorEditor> (this)] (int result)
                                        {
                                            if (safe != nullptr)
                                                safe->menuItemChosen (result);
                                        });
}

void AudioPluginAudioProcessorEditor::menuItemChosen (int result)
{
    JUCE_ASSERT_MESSAGE_THREAD

    switch (result)
    {
        case aboutItem:
            showAbout();
            break;

        case autoConnectItem:
            link.setAutoConnect (! link.getAutoConnect());
            break;

        case keepUnitSettingsItem:
            link.setKeepUnitSettings (! link.getKeepUnitSettings());
            break;

        case restoreHardwareStateItem:
            link.restoreHardwareState();
            break;

        // A result of 0, as when the menu is dismissed, and the brightness item fall through here.
        default:
            break;
    }
}

juce::String AudioPluginAudioProcessorEditor::aboutTitle()
{
    return "Kelvara TQ7 Control Beta " + juce::String (applicationVersion);
}

juce::String AudioPluginAudioProcessorEditor::aboutMessage()
{
    // The plug-in formats are the ones this build makes.
    const juce::String pluginFormats (TQ7_PLUGIN_FORMATS);
    // An empty TQ7_PLUGIN_FORMATS drops the whole plug-in paragraph from the message.
    const auto pluginParagraph = pluginFormats.isEmpty()
        ? juce::String()
        : "Plugin: " + pluginFormats + "\n"
          "Insert the plug-in on an audio track of your project (some hosts also take plug-ins on clips "
          "or mixer channels). It does not have to sit on the track that carries the audio to and from "
          "the hardware, although putting it there keeps the project tidy and saves a track. The "
          "plug-in passes the digital audio through unchanged.\n\n";

    return juce::String ("This software stores settings on the Kelvara TQ7 connected by USB and recalls them "
                         "from it. It comes in several formats: use the one that suits the way you work.\n\n")
         + pluginParagraph
         + "Standalone Application\n"
           "The standalone version works much like the plug-in, but runs as an application of its own "
           "instead of on an audio track. It also talks to the hardware over USB.\n\n"
         + "More information: " + juce::String (productPage);
}

void AudioPluginAudioProcessorEditor::showAbout()
{
    // A launcher, when one is set, shows the box in its own way; otherwise an asynchronous alert
    // window is used.
    if (aboutBoxLauncher != nullptr)
    {
        aboutBoxLauncher (aboutTitle(), aboutMessage());
        return;
    }

    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, aboutTitle(), aboutMessage(), "OK");
}
