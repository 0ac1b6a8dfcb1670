/*
 * Checks the advanced settings panel against a virtual unit connected directly: every switch and
 * knob has a fixed device number, a click or value change sends that number with the new value,
 * nothing goes out while forwarding is off or without a processor, and the dialog opens fresh,
 * closes on Escape and opens only from its own editor button. The fixture clears the unit's logs
 * after connecting, so only what a test causes is counted.
 */
#include "Editor/AdvancedSettings.h"

#include "EditorRig.h"

// The service panel: its switches and knobs write fixed device numbers straight to the unit.

namespace
{
    struct AdvancedSettingsTest : EditorRig
    {
        void SetUp() override
        {
            EditorRig::SetUp();
            unit = addUnit ("U1");
            ASSERT_TRUE (connectDirectly ("U1"));
            unit->clearLogs();
        }

        /** Set-value reports the unit received for the panel's numbers, in order. */
        std::vector<std::pair<int, int>> panelValues()
        {
            std::vector<std::pair<int, int>> values;

            // Buttons use 50-61 and knobs 70-93, the panel's 36 numbers; any other set-value the
            // unit logs is left out, and arrival order is kept.
            for (const auto& v : unit->setValues())
                if ((v.index >= 50 && v.index <= 61) || (v.index >= 70 && v.index <= 93))
                    values.emplace_back (v.index, v.value);

            return values;
        }

        bool waitForPanelValues (size_t count)
        {
            // Waits only until at least count values arrived; a test that must also show nothing
            // more follows pumps a little longer before comparing.
            return testhelpers::pumpUntil ([&] { return panelValues().size() >= count; });
        }

        std::shared_ptr<virtualunit::Unit> unit;
    };

    using Values = std::vector<std::pair<int, int>>;
} // namespace

TEST_F (AdvancedSettingsTest, EveryControlHasItsDeviceNumber)
{
    const auto& numbers = bq::AdvancedSettings::controlNumbers();
    EXPECT_EQ (numbers.size(), 36u);
    EXPECT_EQ (numbers.at ("button0"), 50);
    EXPECT_EQ (numbers.at ("button11"), 61);
    EXPECT_EQ (numbers.at ("knob0"), 70);
    EXPECT_EQ (numbers.at ("knob23"), 93);

    // Each control's component name is its key in controlNumbers, and every knob starts at 0.
    bq::AdvancedSettings panel (processor.get());

    for (const auto& button : panel.buttons)
        EXPECT_EQ (numbers.count (button.getName()), 1u) << button.getName();

    for (const auto& knob : panel.knobs)
    {
        EXPECT_EQ (numbers.count (knob.getName()), 1u) << knob.getName();
        EXPECT_EQ (knob.getValue(), 0.0);
    }

    // The bottom row of knobs, value boxes included, lies inside the panel.
    EXPECT_EQ (panel.buttons[6].getBounds(), juce::Rectangle<int> (6, 35, 75, 25));
    // The last knob ends at y 385, which the panel's height must reach; the width is fixed at 490.
    EXPECT_EQ (panel.knobs[23].getBounds(), juce::Rectangle<int> (411, 310, 75, 75));
    EXPECT_GE (panel.getHeight(), panel.knobs[23].getBottom());
    EXPECT_EQ (panel.getWidth(), 490);
}

TEST_F (AdvancedSettingsTest, ClicksAndDragsSendTheirNumbers)
{
    bq::AdvancedSettings panel (processor.get());

    // On and back off gives two commands on button 3's number 53, first 1, then 0.
    panel.buttons[3].setToggleState (true, juce::sendNotificationSync);
    panel.buttons[3].setToggleState (false, juce::sendNotificationSync);
    ASSERT_TRUE (waitForPanelValues (2));
    EXPECT_EQ (panelValues(), (Values { { 53, 1 }, { 53, 0 } }));

    // A drag from 0 to 40: one command for every whole value passed.
    unit->clearLogs();
    // Each synchronous setValue is one change, so forty steps give forty commands on number 70, in
    // order.
    for (int v = 1; v <= 40; ++v)
        panel.knobs[0].setValue (v, juce::sendNotificationSync);

    ASSERT_TRUE (waitForPanelValues (40));
    Values expected;
    for (int v = 1; v <= 40; ++v)
        expected.emplace_back (70, v);
    EXPECT_EQ (panelValues(), expected);

    unit->clearLogs();
    panel.knobs[23].setValue (17, juce::sendNotificationSync);
    panel.buttons[11].setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (waitForPanelValues (2));
    EXPECT_EQ (panelValues(), (Values { { 93, 17 }, { 61, 1 } }));
}

TEST_F (AdvancedSettingsTest, NothingIsSentWhileForwardingIsOff)
{
    bq::AdvancedSettings panel (processor.get());

    // Both changes below must stay on the controls, as checked later, while neither reaches the
    // unit.
    hid().forwardingEnabled = false;
    panel.knobs[5].setValue (12, juce::sendNotificationSync);
    panel.buttons[0].setToggleState (true, juce::sendNotificationSync);
    hid().forwardingEnabled = true;

    // Returning forwarding does not send the values set meanwhile; the next change goes out.
    panel.knobs[1].setValue (3, juce::sendNotificationSync);
    ASSERT_TRUE (waitForPanelValues (1));
    testhelpers::pumpFor (50);
    EXPECT_EQ (panelValues(), (Values { { 71, 3 } }));
    EXPECT_EQ (panel.knobs[5].getValue(), 12.0);
    EXPECT_TRUE (panel.buttons[0].getToggleState());

    // Without a control thread the panel works and sends nothing.
    bq::AdvancedSettings detached (nullptr);
    detached.knobs[0].setValue (5, juce::sendNotificationSync);
    EXPECT_EQ (detached.knobs[0].getValue(), 5.0);

    // The dialog is a window of its own: a host may close the plug-in, and with it the control
    // thread, while the panel is still on screen.
    auto gone = std::make_unique<AudioPluginAudioProcessor>();
    bq::AdvancedSettings outlived (gone.get());
    // The processor is destroyed while the panel still holds its pointer; the panel must keep
    // taking changes afterwards.
    gone = nullptr;
    outlived.knobs[0].setValue (7, juce::sendNotificationSync);
    outlived.buttons[0].setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (outlived.knobs[0].getValue(), 7.0);
}

TEST_F (AdvancedSettingsTest, DialogOpensFreshAndEscapeClosesIt)
{
    if (! haveDisplay())
        TQ7_SKIP() << "needs a display (run under Xvfb)";

    for (int opening = 0; opening < 2; ++opening)
    {
        // The SafePointer turns null once the dialog deletes itself, which is how its closing is
        // detected below.
        juce::Component::SafePointer<juce::DialogWindow> dialog (bq::showAdvancedSettings (processor.get()));
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getName(), "Advanced Settings");
        EXPECT_TRUE (dialog->isCurrentlyModal());
        EXPECT_FALSE (dialog->isResizable());

        auto* panel = dynamic_cast<bq::AdvancedSettings*> (dialog->getContentComponent());
        ASSERT_NE (panel, nullptr);

        // Every opening starts with all switches off and all knobs at 0.
        for (const auto& knob : panel->knobs)
            EXPECT_EQ (knob.getValue(), 0.0);
        for (const auto& button : panel->buttons)
            EXPECT_FALSE (button.getToggleState());

        panel->knobs[2].setValue (9, juce::sendNotificationSync);
        panel->buttons[2].setToggleState (true, juce::sendNotificationSync);

        ASSERT_NE (dialog->getPeer(), nullptr);
        EXPECT_TRUE (dialog->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return dialog == nullptr; }));
    }

    // Nothing is sent on opening or closing; only the changes made.
    ASSERT_TRUE (waitForPanelValues (4));
    testhelpers::pumpFor (50);
    // Each opening starts at 0 again, so the same change, knob 2 as 72 with 9 and switch 2 as 52
    // with 1, is sent once per opening.
    EXPECT_EQ (panelValues(), (Values { { 72, 9 }, { 52, 1 }, { 72, 9 }, { 52, 1 } }));
}

TEST_F (AdvancedSettingsTest, TheEditorOpensItOnlyForItsOwnButton)
{
    if (! haveDisplay())
        TQ7_SKIP() << "needs a display (run under Xvfb)";

    auto& e = openEditor();
    testhelpers::pumpFor (30);
    // Counted after the editor settles, so any modal component already present is not taken for
    // the dialog.
    const auto modalBefore = juce::ModalComponentManager::getInstance()->getNumModalComponents();

    // A click on another button must leave the modal count unchanged.
    e.buttonClicked (&e.leftPanel.in_button);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), modalBefore);

    e.buttonClicked (&e.advancedSettingsButton);
    ASSERT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), modalBefore + 1);

    auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Advanced Settings");
    ASSERT_NE (dialog->getPeer(), nullptr);
    // Escape through the peer closes the dialog, and pumping waits for the modal count to return.
    dialog->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == modalBefore; }));
}
