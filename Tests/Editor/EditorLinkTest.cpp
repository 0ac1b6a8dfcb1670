#include "FakeEditorLink.h"

#include "Editor/AdvancedSettings.h"
#include "Editor/PluginEditor.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

// The editor on a processor side of the test's own: what it shows comes from the link's status,
// and what it asks for goes to the link.

namespace
{
    juce::StringArray itemTexts (juce::ComboBox& box)
    {
        juce::StringArray texts;

        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (box.getItemText (i));

        return texts;
    }

    UnitStatus unitsPresent (juce::StringArray units, juce::StringArray inUse = {})
    {
        UnitStatus status;
        status.units = std::move (units);
        status.unitsInUse = std::move (inUse);
        return status;
    }
} // namespace

TEST (EditorLinkTest, TheDeviceBoxAndStatusLineShowTheLinksStatus)
{
    FakeEditorLink link;
    auto status = unitsPresent ({ "Kelvara_TQ7 A", "Kelvara_TQ7 B" }, { "Kelvara_TQ7 B" });
    status.chosenUnit = "Kelvara_TQ7 A";
    link.status = status;

    auto editor = std::make_unique<AudioPluginAudioProcessorEditor> (link, link);
    auto& e = *editor;
    EXPECT_EQ (link.listeners, 1);
    EXPECT_EQ (itemTexts (e.deviceBox), juce::StringArray ("None", "Kelvara_TQ7 A", "Kelvara_TQ7 B (in use)"));
    testhelpers::pumpFor (20);
    EXPECT_EQ (e.deviceBox.getText(), "Kelvara_TQ7 A");
    EXPECT_EQ (link.chosen, juce::StringArray ("Kelvara_TQ7 A"));   // the box's first selection

    // A unit that turns up, and one let go by the window that held it, show without a tick.
    link.publish (unitsPresent ({ "Kelvara_TQ7 A", "Kelvara_TQ7 B", "Kelvara_TQ7 C" }));
    EXPECT_EQ (itemTexts (e.deviceBox), juce::StringArray ("None", "Kelvara_TQ7 A", "Kelvara_TQ7 B", "Kelvara_TQ7 C"));
    EXPECT_EQ (e.deviceBox.getText(), "Kelvara_TQ7 A");

    // The status line follows the link's status at each tick.
    status = link.status;
    status.chosenUnit = "Kelvara_TQ7 A";
    status.connected = true;
    status.firmwareKnown = true;
    status.firmwareText = "0.5.0";
    link.status = status;
    e.timerCallback();
    EXPECT_EQ (e.info.getText(), "Warning: Connected to Kelvara TQ7 version: 0.5.0 (Incompatible!), update firmware version!");
    EXPECT_TRUE (e.light.isVisible());

    status.connected = false;
    status.chosenHeldElsewhere = true;
    status.chosenHolder = "a kelvara-tq7 command";
    link.status = status;
    e.timerCallback();
    EXPECT_EQ (e.info.getText(), "Info: Kelvara_TQ7 A is in use by a kelvara-tq7 command");
    EXPECT_FALSE (e.light.isVisible());

    editor = nullptr;
    EXPECT_EQ (link.listeners, 0);
}

TEST (EditorLinkTest, WhatTheUserAsksForGoesToTheLink)
{
    FakeEditorLink link;
    AudioPluginAudioProcessorEditor e (link, link);
    testhelpers::pumpFor (20);
    link.chosen.clear();

    e.brightnessSlider.slider.setValue (40, juce::sendNotificationSync);
    EXPECT_EQ (link.brightness, std::vector<double> { 40.0 });

    e.menuItemChosen (AudioPluginAudioProcessorEditor::restoreHardwareStateItem);
    EXPECT_EQ (link.restores, 1);

    e.menuItemChosen (AudioPluginAudioProcessorEditor::autoConnectItem);
    e.menuItemChosen (AudioPluginAudioProcessorEditor::keepUnitSettingsItem);
    EXPECT_TRUE (link.autoConnect);
    EXPECT_TRUE (link.keepUnitSettings);

    // A mode click posts the mode and the copy of channel 1 to channel 2.
    e.modeSelector.stereo_button.setToggleState (true, juce::dontSendNotification);
    e.buttonClicked (&e.modeSelector.stereo_button);
    EXPECT_EQ (link.parameters.getRawParameterValue ("mode")->load(), 1.0f);
    EXPECT_EQ (link.copies, 1);

    e.deviceBox.setSelectedId (DeviceSelector::noneItemId, juce::dontSendNotification);
    e.comboBoxChanged (&e.deviceBox);
    EXPECT_EQ (link.chosen, juce::StringArray ("None"));

    bq::AdvancedSettings panel (&link);
    panel.knobs[3].setValue (9, juce::sendNotificationSync);
    panel.buttons[1].setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (link.settings, (std::vector<std::pair<int, float>> { { 73, 9.0f }, { 51, 1.0f } }));
}

TEST (EditorLinkTest, UndoRedoAndAPresetRecallGoToTheLinksHistory)
{
    FakeEditorLink link;
    AudioPluginAudioProcessorEditor e (link, link);
    auto& b = e.editButtons;
    auto& history = link.history;

    // The buttons follow the history when it tells of a change.
    EXPECT_FALSE (b.undoButton.isEnabled());
    EXPECT_FALSE (b.redoButton.isEnabled());
    history.undoable = true;
    history.changed();
    EXPECT_TRUE (b.undoButton.isEnabled());
    EXPECT_FALSE (b.redoButton.isEnabled());
    history.redoable = true;
    history.changed();
    EXPECT_TRUE (b.redoButton.isEnabled());

    b.undoButton.triggerClick();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return history.undos == 1; }));
    b.redoButton.triggerClick();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return history.redos == 1; }));

    const auto command = juce::ModifierKeys::commandModifier;
    EXPECT_TRUE (b.keyPressed (juce::KeyPress ('z', command, 0), nullptr));
    EXPECT_TRUE (b.keyPressed (juce::KeyPress ('z', command | juce::ModifierKeys::shiftModifier, 0), nullptr));
    EXPECT_TRUE (b.keyPressed (juce::KeyPress ('y', command, 0), nullptr));
    EXPECT_EQ (history.undos, 2);
    EXPECT_EQ (history.redos, 3);

    // A preset recall (here a step through an empty folder, which still sends the state) is one
    // step that holds the whole change.
    e.leftPanel.presetButtonRight.triggerClick();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return link.oneChanges == 1; }));
    EXPECT_EQ (link.depthsInChange, std::vector<int> { 1 });
    EXPECT_EQ (history.steps, 1);
    EXPECT_EQ (history.depth, 0);
}
