/*
 * Drives the real editor over a real processor, through EditorRig, to test its link modes,
 * interface scale, painting, factory panel, settings menu, brightness control and keyboard use.
 * Channel state is read back through the parameter tree: rightEqualsLeft compares every device
 * parameter pair, and rightKnobAttached probes whether the right knob still follows its parameter.
 * Many editor reactions are posted to the message thread, so tests pump messages until a condition
 * holds before checking. Tests that need a native window skip themselves when no display is
 * present.
 */
#include "EditorRig.h"

#include "Core/Parameters.h"

#include "Editor/NullPanel.h"
#include "PixelHelpers.h"

#include <thread>

// The front panel: link modes, the interface scale, painting, the settings menu, brightness and
// keyboard use.

namespace
{
    struct PluginEditorTest : EditorRig
    {
        // Pumping 30 ms lets the combo boxes' first selections be delivered before the test acts
        // on the editor.
        AudioPluginAudioProcessorEditor& openSettled()
        {
            auto& e = openEditor();
            testhelpers::pumpFor (30);   // the boxes' first selections
            return e;
        }

        /** Makes the two channels differ in a knob, a table knob and a switch. */
        void makeChannelsDiffer()
        {
            setParameter ("gain_lo_left", 4.0f);
            setParameter ("gain_lo_right", -2.0f);
            // Entries 10 and 30 of the mid frequency table give the two channels different
            // frequencies.
            setParameter ("mid_left", (float) midFreqTable[10]);
            setParameter ("mid_right", (float) midFreqTable[30]);
            setParameter ("hi_cut_switch_left", 1.0f);
            setParameter ("hi_cut_switch_right", 0.0f);
        }

        // Compares normalised values for every base id in deviceOrderBaseIds; a single differing
        // pair returns false.
        bool rightEqualsLeft()
        {
            for (const auto* base : deviceOrderBaseIds)
                if (parameters().getParameter (juce::String (base) + "_left")->getValue()
                    != parameters().getParameter (juce::String (base) + "_right")->getValue())
                    return false;

            return true;
        }

        float mode() { return valueOf ("mode"); }

        // Builds a saved state as a host would hand it back: a copy of the current tree with the
        // mode child's value set to the index, stored as XML binary.
        juce::MemoryBlock stateWithMode (int modeIndex)
        {
            auto state = parameters().copyState();
            state.getChildWithProperty ("id", "mode").setProperty ("value", modeIndex, nullptr);
            juce::MemoryBlock block;
            juce::AudioProcessor::copyXmlToBinary (*state.createXml(), block);
            return block;
        }

        /** Whether the right knob follows its parameter. */
        bool rightKnobAttached (AudioPluginAudioProcessorEditor& e)
        {
            // Sets 8 if the value is already 7, so the probe is always a real change; the original
            // value is restored afterwards.
            const auto before = valueOf ("gain_lo_right");
            setParameter ("gain_lo_right", before == 7.0f ? 8.0f : 7.0f);
            const auto follows = e.rightPanel.knobs.gain_lo.getValue() == (double) valueOf ("gain_lo_right");
            setParameter ("gain_lo_right", before);
            return follows;
        }
    };

    /** Records what the editor tells its factory panel. */
    struct RecordingPanel : FactoryPanel
    {
        void editorResized() override { ++layouts; }
        void editorButtonClicked (juce::Button* button) override { clicked.add (button); }

        int layouts = 0;
        juce::Array<juce::Button*> clicked;
    };
} // namespace

// Stereo that arrives from outside the editor, either from the control side or from a restored
// state, must grey and detach the right panel but leave the right parameters as they were.
TEST_F (PluginEditorTest, StereoFromTheDeviceOrALoadedStateLinksWithoutCopying)
{
    for (const auto* source : { "device", "state" })
    {
        SCOPED_TRACE (source);
        auto& e = openSettled();
        makeChannelsDiffer();

        if (juce::String (source) == "device")
            setParameterAsync (*processor->getControls().getParameter ("mode"), 0.5f, hid().getAliveFlag());
        else
        {
            const auto block = stateWithMode (1);
            processor->setStateInformation (block.getData(), (int) block.getSize());
        }

        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return mode() == 1.0f; }));
        // Mode reaching 1 does not mean the editor has reacted yet; the extra pump lets its posted
        // updates run.
        testhelpers::pumpFor (50);

        EXPECT_TRUE (e.modeSelector.stereo_button.getToggleState());
        EXPECT_FALSE (e.modeSelector.dual_mono_button.getToggleState());
        EXPECT_FALSE (e.modeSelector.mid_side_button.getToggleState());
        EXPECT_FALSE (e.rightTitle.isEnabled());
        EXPECT_FALSE (e.rightPanel.knobs.gain_lo.isEnabled());
        EXPECT_FALSE (e.rightPanel.hi_cut_switch.isEnabled());
        EXPECT_TRUE (e.leftPanel.knobs.gain_lo.isEnabled());
        EXPECT_FALSE (rightKnobAttached (e));

        // The greyed right panel shows the values the right channel follows.
        EXPECT_DOUBLE_EQ (e.rightPanel.knobs.mid.getValue(), midFreqTable[10]);
        EXPECT_DOUBLE_EQ (e.rightPanel.knobs.gain_lo.getValue(), 4.0);
        EXPECT_TRUE (e.rightPanel.hi_cut_switch.getToggleState());

        // Nothing was copied.
        EXPECT_FLOAT_EQ (valueOf ("gain_lo_right"), -2.0f);
        EXPECT_FLOAT_EQ (valueOf ("mid_right"), (float) midFreqTable[30]);
        EXPECT_FLOAT_EQ (valueOf ("hi_cut_switch_right"), 0.0f);

        // Back to Dual Mono for the next round, again without a click.
        setParameter ("mode", 0.0f);
        EXPECT_TRUE (e.modeSelector.dual_mono_button.getToggleState());
        EXPECT_TRUE (e.rightTitle.isEnabled());
        EXPECT_TRUE (rightKnobAttached (e));
        // Each round closes the editor so the next round opens a new one.
        closeEditor();
    }
}

TEST_F (PluginEditorTest, EditorOpenedInStereoStartsLinked)
{
    // The mode is Stereo before the editor exists, so the editor has to take it from the parameter
    // when it is built.
    setParameter ("mode", 1.0f);
    auto& e = openSettled();
    EXPECT_TRUE (e.modeSelector.stereo_button.getToggleState());
    EXPECT_FALSE (e.rightPanel.knobs.lo.isEnabled());
    EXPECT_FALSE (e.rightTitle.isEnabled());

    // A mode outside the three changes nothing on screen.
    e.applyMode (3);
    e.applyMode (-1);
    EXPECT_TRUE (e.modeSelector.stereo_button.getToggleState());
    EXPECT_FALSE (e.rightPanel.knobs.lo.isEnabled());
}

TEST_F (PluginEditorTest, ModeAutomatedFromAnotherThreadIsFollowedOnTheMessageThread)
{
    auto& e = openSettled();

    // The thread is joined before the checks, so the change has fully happened off the message
    // thread.
    std::thread host ([this] { parameters().getParameter ("mode")->setValueNotifyingHost (0.5f); });
    host.join();

    // The controls are not touched from the host's thread.
    EXPECT_TRUE (e.modeSelector.dual_mono_button.getToggleState());
    EXPECT_TRUE (e.rightPanel.knobs.gain_lo.isEnabled());

    // The editor catches up only once the message loop runs.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return e.modeSelector.stereo_button.getToggleState(); }));
    EXPECT_FALSE (e.rightPanel.knobs.gain_lo.isEnabled());
    EXPECT_FALSE (e.rightTitle.isEnabled());
}

TEST_F (PluginEditorTest, ClickingStereoLinksAndCopiesTheLeftChannel)
{
    auto& e = openSettled();
    makeChannelsDiffer();

    // A click on an "off" radio button, as the framework delivers it.
    e.modeSelector.stereo_button.setToggleState (true, juce::sendNotificationSync);
    EXPECT_FALSE (e.rightPanel.knobs.gain_lo.isEnabled());
    EXPECT_FALSE (e.rightTitle.isEnabled());

    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return mode() == 1.0f && rightEqualsLeft(); }));
    EXPECT_FLOAT_EQ (valueOf ("gain_lo_right"), 4.0f);
    EXPECT_FLOAT_EQ (valueOf ("mid_right"), (float) midFreqTable[10]);
    EXPECT_FLOAT_EQ (valueOf ("hi_cut_switch_right"), 1.0f);
    EXPECT_TRUE (e.modeSelector.stereo_button.getToggleState());
    EXPECT_FALSE (e.modeSelector.dual_mono_button.getToggleState());
}

// Leaving Stereo re-enables and reattaches the right panel at once and copies the left channel
// again.
TEST_F (PluginEditorTest, DualMonoFromStereoReattachesAtOnceAndCopies)
{
    auto& e = openSettled();
    e.modeSelector.stereo_button.setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return mode() == 1.0f && rightEqualsLeft(); }));

    // Left changes made in Stereo show at once on the greyed right knob, which follows the left one.
    setParameter ("gain_lo_left", -6.5f);
    setParameter ("lo_left", 100.0f);
    EXPECT_DOUBLE_EQ (e.rightPanel.knobs.gain_lo.getValue(), -6.5);

    e.modeSelector.dual_mono_button.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (e.rightPanel.knobs.gain_lo.isEnabled());
    EXPECT_TRUE (e.rightPanel.in_button.isEnabled());
    EXPECT_TRUE (e.rightTitle.isEnabled());
    EXPECT_FALSE (e.modeSelector.stereo_button.getToggleState());

    // The copy made on leaving Stereo carries the left value into the right parameter.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return mode() == 0.0f && rightEqualsLeft(); }));
    EXPECT_FLOAT_EQ (valueOf ("gain_lo_right"), -6.5f);
    EXPECT_DOUBLE_EQ (e.rightPanel.knobs.gain_lo.getValue(), -6.5);
    EXPECT_TRUE (rightKnobAttached (e));
}

TEST_F (PluginEditorTest, ClickingTheModeThatIsOnCopiesAgain)
{
    auto& e = openSettled();
    ASSERT_TRUE (e.modeSelector.dual_mono_button.getToggleState());
    makeChannelsDiffer();

    // Clicking the mode that is already on copies left to right again, keeps mode 0 and leaves the
    // right panel enabled.
    e.modeSelector.dual_mono_button.triggerClick();
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return rightEqualsLeft(); }));
    EXPECT_EQ (mode(), 0.0f);
    EXPECT_TRUE (e.modeSelector.dual_mono_button.getToggleState());
    EXPECT_TRUE (e.rightPanel.knobs.gain_lo.isEnabled());
}

TEST_F (PluginEditorTest, ScaleDrawsTheWholeSurfaceLargerOrSmaller)
{
    auto& e = openSettled();
    EXPECT_EQ (e.scalingBox.getText(), "100%");
    // Nine scale entries; the cases below use id 1 (70 %), id 4 (100 %) and id 9 (150 %).
    EXPECT_EQ (e.scalingBox.getNumItems(), 9);

    struct Case { int id; const char* text; int width, height; float loX, loY; };
    // The window is 1110 x 660 times the scale: 1.5 gives 1665 x 990 and 0.7 gives 777 x 462. The
    // low knob's point (130, 148) becomes (195, 222) and (91, 103.6).
    const Case cases[] {
        { 9, "150%", 1665, 990, 195.0f, 222.0f },
        { 1, "70%", 777, 462, 91.0f, 103.6f },
        { 4, "100%", 1110, 660, 130.0f, 148.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        e.scalingBox.setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ (e.scalingBox.getText(), c.text);
        EXPECT_EQ (e.getWidth(), c.width);
        EXPECT_EQ (e.getHeight(), c.height);

        // The controls keep their places on the surface and appear scaled in the window.
        EXPECT_EQ (e.leftPanel.knobs.lo.getBounds(), juce::Rectangle<int> (130, 148, 100, 100));
        const auto lo = e.getLocalPoint (&e.leftPanel.knobs.lo, juce::Point<float>());
        EXPECT_NEAR (lo.x, c.loX, 0.01f);
        EXPECT_NEAR (lo.y, c.loY, 0.01f);
        // The interface scale never touches the desktop's global scale factor.
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
    }

    // Every new editor starts at 100 %.
    e.scalingBox.setSelectedId (7, juce::sendNotificationSync);
    closeEditor();
    openSettled();
    EXPECT_EQ (editor->scalingBox.getText(), "100%");
    EXPECT_EQ (editor->getWidth(), 1110);
}

// Two editors, each on its own processor, must not share a scale.
TEST_F (PluginEditorTest, TwoEditorsKeepScalesOfTheirOwn)
{
    auto& first = openSettled();
    AudioPluginAudioProcessor otherProcessor;
    std::unique_ptr<AudioPluginAudioProcessorEditor> second (
        dynamic_cast<AudioPluginAudioProcessorEditor*> (otherProcessor.createEditor()));
    ASSERT_NE (second, nullptr);
    testhelpers::pumpFor (50);

    first.scalingBox.setSelectedId (9, juce::sendNotificationSync);    // 150 %
    second->scalingBox.setSelectedId (1, juce::sendNotificationSync);  // 70 %

    EXPECT_EQ (first.getBounds().getWidth(), 1665);
    EXPECT_EQ (second->getBounds().getWidth(), 777);
    const auto inFirst = first.getLocalPoint (&first.rightPanel.knobs.hi_cut, juce::Point<float>());
    const auto inSecond = second->getLocalPoint (&second->rightPanel.knobs.hi_cut, juce::Point<float>());
    // Both positions come from the same surface point (865, 488): 865 x 1.5 = 1297.5 and 488 x 1.5
    // = 732; 865 x 0.7 = 605.5 and 488 x 0.7 = 341.6.
    EXPECT_NEAR (inFirst.x, 1297.5f, 0.01f);
    EXPECT_NEAR (inFirst.y, 732.0f, 0.01f);
    EXPECT_NEAR (inSecond.x, 605.5f, 0.01f);
    EXPECT_NEAR (inSecond.y, 341.6f, 0.01f);

    // A host's own scale of one editor leaves the interface scale and the other editor alone.
    second->setScaleFactor (2.0f);
    EXPECT_EQ (second->getTransform(), juce::AffineTransform::scale (2.0f));
    EXPECT_EQ (second->getInterfaceScale(), 0.7f);
    EXPECT_EQ (first.getTransform(), juce::AffineTransform());
    EXPECT_EQ (first.getInterfaceScale(), 1.5f);
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);

    // The processor is told before its editor is destroyed, as closeEditor does for the rig's
    // editor.
    otherProcessor.editorBeingDeleted (second.get());
    second = nullptr;
}

TEST_F (PluginEditorTest, PaintsTheBackgroundRulesAndLabels)
{
    auto& e = openSettled();
    EXPECT_EQ (e.version.getText(), "V0.4.6 Beta");
    EXPECT_EQ (e.info.getText(), "Info: Disconnected");

    EXPECT_FALSE (showsSplash (e));
    const auto image = pixels::render (e);
    const juce::Colour background (0xFF2B2B2B), rule (0xFF3F4040);
    // A one-pixel rule centred on an integer y covers half of row y - 1 and half of row y, so both
    // rows show the colour halfway between background and rule.
    const auto halfRule = background.interpolatedWith (rule, 0.5f);

    // The 1-pixel rules at y = 34 and y = 625 run the whole width, each centred on its line.
    for (const auto x : { 1, 300, 700, 1108 })
    {
        for (const auto y : { 34, 625 })
        {
            EXPECT_TRUE (pixels::near (image, x, y - 1, halfRule, 2)) << x << ", " << y;
            EXPECT_TRUE (pixels::near (image, x, y, halfRule, 2)) << x << ", " << y;
            // The row below each rule must be pure background.
            EXPECT_TRUE (pixels::near (image, x, y + 1, background, 1)) << x << ", " << y;
        }
    }

    EXPECT_TRUE (pixels::near (image, 700, 40, background, 1));
    EXPECT_TRUE (pixels::near (image, 700, 620, background, 1));

    // Title images, the device box and the settings button are drawn where the layout puts them.
    EXPECT_TRUE (pixels::contains (image, { 30, 28, 500, 100 }, juce::Colours::white, 30));
    EXPECT_TRUE (pixels::contains (image, { 580, 28, 500, 100 }, juce::Colours::white, 30));
    // The device box's fill, checked at one point with a looser tolerance of 10.
    EXPECT_TRUE (pixels::near (image, 485, 17, rule, 10));
    EXPECT_TRUE (pixels::contains (image, { 1020, 630, 25, 25 }, juce::Colours::white, 30));

    // No unit open: the connection light is hidden.
    EXPECT_FALSE (e.light.isVisible());
}

TEST_F (PluginEditorTest, LayoutPassesAndClicksReachTheFactoryPanel)
{
    auto& e = openSettled();
    // A new editor starts with a NullPanel as its factory panel.
    EXPECT_NE (dynamic_cast<NullPanel*> (e.factoryPanel.get()), nullptr);

    auto panel = std::make_unique<RecordingPanel>();
    auto* recording = panel.get();
    // The editor owns the replacement panel; `recording` stays valid only as long as the editor
    // keeps it.
    e.factoryPanel = std::move (panel);

    e.resized();
    EXPECT_EQ (recording->layouts, 1);

    e.buttonClicked (&e.leftPanel.lo_switch);
    e.buttonClicked (&e.rightPanel.ins_button);
    // Clicks are passed on in the order they were made.
    EXPECT_EQ (recording->clicked, (juce::Array<juce::Button*> { &e.leftPanel.lo_switch, &e.rightPanel.ins_button }));

    // The advanced settings button is never shown by the editor itself.
    EXPECT_EQ (e.advancedSettingsButton.getParentComponent(), nullptr);
}

TEST_F (PluginEditorTest, SettingsMenuHasItsFiveEntries)
{
    auto& e = openSettled();

    // Three setting combinations, so each tick is shown to follow its own setting.
    for (const auto& [autoConnect, keep] : { std::pair { false, false }, std::pair { true, false }, std::pair { false, true } })
    {
        processor->setAutoConnect (autoConnect);
        processor->setKeepUnitSettings (keep);
        const auto menu = e.createSettingsMenu();

        juce::Array<int> ids;
        juce::StringArray texts;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            ids.add (item.itemID);
            texts.add (item.text);
            EXPECT_TRUE (item.isEnabled);
            // Only id 2 (Auto Connect) and id 7 (Keep the Unit's Settings) carry ticks, each one
            // only when its setting is on.
            EXPECT_EQ (item.isTicked, (item.itemID == 2 && autoConnect) || (item.itemID == 7 && keep));

            if (item.itemID == 5)
            {
                ASSERT_NE (item.customComponent, nullptr);
                // The brightness slider keeps the menu open while it is used.
                EXPECT_FALSE (item.customComponent->isTriggeredAutomatically());
            }
        }

        // The ids are not in numeric order: 7 is listed before 5 and 6.
        EXPECT_EQ (ids, (juce::Array<int> { 1, 2, 7, 5, 6 }));
        EXPECT_EQ (texts, juce::StringArray ({ "About Kelvara TQ7 Control", "Auto Connect", "Keep the Unit's Settings on Connect",
                                               "Brightness", "Restore Hardware State" }));
    }
}

TEST_F (PluginEditorTest, MenuResultsDoWhatTheyName)
{
    auto unit = addUnit ("U1");

    // What the unit reports at connection: low gain of channel 1 at wire value 30 (+5 dB).
    auto unitState = virtualunit::defaultState();
    unitState[3] = 30;
    unit->setState (unitState);

    auto& e = openSettled();
    juce::StringArray aboutTitles;
    // Replaces the about box with a recorder, so choosing entry 1 opens no window and the message
    // can be checked.
    e.aboutBoxLauncher = [&] (const juce::String& title, const juce::String& message)
    {
        aboutTitles.add (title);
        // The formats this build makes, no others.
       #if ! TQ7_TEST_PLUGINS_BUILT
        EXPECT_FALSE (message.contains ("Plugin:"));
        const auto expectedParagraphs = 3;
       #elif JUCE_WINDOWS
        EXPECT_TRUE (message.contains ("Plugin: VST3\n"));
        const auto expectedParagraphs = 4;
       #else
        EXPECT_TRUE (message.contains ("Plugin: VST3 and LV2\n"));
        const auto expectedParagraphs = 4;
       #endif
        EXPECT_FALSE (message.contains ("AU"));
        EXPECT_TRUE (message.contains ("Standalone Application"));
        EXPECT_TRUE (message.contains (TQ7_PRODUCT_PAGE));

        int paragraphs = 1;
        // Counts "\n\n" separators; n separators mean n + 1 paragraphs.
        for (auto i = message.indexOf ("\n\n"); i >= 0; i = message.indexOf (i + 2, "\n\n"))
            ++paragraphs;
        EXPECT_EQ (paragraphs, expectedParagraphs);
    };

    // Choosing id 2 connects to U1; the wait ends once the unit has been sent a full state report.
    e.deviceBox.setSelectedId (2, juce::sendNotificationSync);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return receivedFullState (*unit); }));
    setParameter ("gain_lo_left", -1.0f);
    const auto before = valueOf ("gain_lo_left");

    // 0 (dismissed) and unknown results change nothing.
    for (const auto result : { 0, 3, 5, 99 })
        e.menuItemChosen (result);

    testhelpers::pumpFor (50);
    EXPECT_FALSE (processor->getAutoConnect());
    EXPECT_FALSE (processor->getKeepUnitSettings());
    EXPECT_TRUE (aboutTitles.isEmpty());
    EXPECT_FLOAT_EQ (valueOf ("gain_lo_left"), before);

    e.menuItemChosen (1);
    EXPECT_EQ (aboutTitles, juce::StringArray ({ "Kelvara TQ7 Control Beta 0.4.6" }));

    e.menuItemChosen (2);
    EXPECT_TRUE (processor->getAutoConnect());
    e.menuItemChosen (2);
    EXPECT_FALSE (processor->getAutoConnect());

    // Keep Unit Settings toggles on its own and leaves Auto Connect off.
    e.menuItemChosen (7);
    EXPECT_TRUE (processor->getKeepUnitSettings());
    EXPECT_FALSE (processor->getAutoConnect());
    e.menuItemChosen (7);
    EXPECT_FALSE (processor->getKeepUnitSettings());

    // Restore Hardware State brings gain_lo_left back from the -1 dB set after connecting to the
    // unit's +5 dB (wire value 30).
    e.menuItemChosen (6);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return valueOf ("gain_lo_left") == 5.0f; }));
}

TEST_F (PluginEditorTest, BrightnessSendsTheTruncatedByte)
{
    auto unit = addUnit ("U1");
    auto& e = openSettled();
    e.deviceBox.setSelectedId (2, juce::sendNotificationSync);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return receivedFullState (*unit); }));

    // The byte is value x 2.55 truncated: 1 gives 2.55 and so 2, 10 gives 25.5 and so 25, 50 gives
    // 127.5 and so 127, 99 gives 252.45 and so 252.
    const std::pair<double, int> cases[] { { 1, 2 }, { 10, 25 }, { 50, 127 }, { 99, 252 }, { 100, 255 } };

    for (const auto& [value, byte] : cases)
        EXPECT_EQ (brightnessValueByte (value), (float) byte) << value;

    // A drag from 50 to 100 inside the menu: one command per value.
    unit->clearLogs();
    auto& slider = e.brightnessSlider.slider;
    ASSERT_EQ (slider.getValue(), 50.0);

    // The drag starts from 50, so 51 is already a change: 50 values here and one more at 1182, 51
    // commands in all.
    for (int v = 51; v <= 100; ++v)
        slider.setValue (v, juce::sendNotificationSync);

    slider.setValue (1, juce::sendNotificationSync);

    std::vector<int> sent;
    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        sent.clear();
        // Index 37 is the set-value index that the brightness commands arrive under.
        for (const auto& v : unit->setValues())
            if (v.index == 37)
                sent.push_back (v.value);
        return sent.size() >= 51;
    }));

    // Exactly 51 commands: no value was skipped or merged, and none was sent twice.
    ASSERT_EQ (sent.size(), 51u);
    EXPECT_EQ (sent.front(), 130);   // 51 x 2.55 = 130.05
    // Entries 48 and 49 are the values 99 and 100; the last entry is the jump back to 1.
    EXPECT_EQ (sent[48], 252);
    EXPECT_EQ (sent[49], 255);
    EXPECT_EQ (sent.back(), 2);
}

TEST_F (PluginEditorTest, EveryControlCanBeReachedAndWorkedFromTheKeyboard)
{
    auto& e = openSettled();

    // Collects every component the editor's focus traverser visits.
    const auto traversal = e.createKeyboardFocusTraverser()->getAllComponents (&e);
    const auto reachable = [&] (juce::Component& c) { return std::find (traversal.begin(), traversal.end(), &c) != traversal.end(); };

    for (auto* panel : { &e.leftPanel, &e.rightPanel })
    {
        const auto channel = panel == &e.leftPanel ? juce::String ("_left") : juce::String ("_right");

        for (auto* knob : panel->knobs.getKnobs())
        {
            EXPECT_TRUE (reachable (*knob)) << knob->getName();
            // Each knob's title is its parameter's name, found from the knob name plus the channel
            // suffix and cut to 64 characters.
            EXPECT_EQ (knob->getTitle(), parameters().getParameter (knob->getName() + channel)->getName (64));
        }

        for (juce::Button* button : { (juce::Button*) &panel->in_button, (juce::Button*) &panel->ins_button,
                                      (juce::Button*) &panel->lo_switch, (juce::Button*) &panel->mid_switch,
                                      (juce::Button*) &panel->hi_switch, (juce::Button*) &panel->lo_cut_switch,
                                      (juce::Button*) &panel->hi_cut_switch })
        {
            EXPECT_TRUE (reachable (*button)) << button->getName();
            EXPECT_EQ (button->getTitle(), parameters().getParameter (button->getName() + channel)->getName (64));
        }

        for (juce::Component* c : { (juce::Component*) &panel->presetBox, (juce::Component*) &panel->presetButtonLeft,
                                    (juce::Component*) &panel->presetButtonRight, (juce::Component*) &panel->savePreset,
                                    (juce::Component*) &panel->link })
        {
            EXPECT_TRUE (reachable (*c)) << c->getName();
            EXPECT_TRUE (c->getTitle().isNotEmpty()) << c->getName();
        }

        // The divider, the title images and the light are never in the focus order.
        EXPECT_FALSE (reachable (panel->divider));
    }

    for (juce::Component* c : { (juce::Component*) &e.modeSelector.dual_mono_button, (juce::Component*) &e.modeSelector.stereo_button,
                                (juce::Component*) &e.modeSelector.mid_side_button, (juce::Component*) &e.settingsButton,
                                (juce::Component*) &e.deviceBox, (juce::Component*) &e.scalingBox })
    {
        EXPECT_TRUE (reachable (*c)) << c->getName();
        EXPECT_TRUE (c->getTitle().isNotEmpty()) << c->getName();
        EXPECT_TRUE (c->isAccessible()) << c->getName();
    }

    EXPECT_EQ (e.leftPanel.knobs.lo.getTitle(), "1 Low Freq");
    EXPECT_FALSE (reachable (e.leftTitle));
    EXPECT_FALSE (reachable (e.light));
}

TEST_F (PluginEditorTest, ArrowKeysStepKnobsAndSpacePressesButtons)
{
    if (! haveDisplay())
        TQ7_SKIP() << "needs a display (run under Xvfb)";

    // Key presses go through a native peer, so the editor is put on the desktop; this is why the
    // test needs a display.
    auto& e = openSettled();
    e.addToDesktop (0);
    e.setVisible (true);
    auto* peer = e.getPeer();
    ASSERT_NE (peer, nullptr);

    // Focus is grabbed before the press, so the peer delivers the key to that component.
    const auto press = [&] (juce::Component& target, int keyCode)
    {
        target.grabKeyboardFocus();
        peer->handleKeyPress (juce::KeyPress (keyCode));
    };

    // Near the top of the low band's table the legal values lie far apart; every press still moves.
    auto* lo = parameters().getParameter ("lo_left");
    // The low band has 41 table entries, so one step is 1/40 of the normalised range. Starting at
    // 38/40, Up gives 39/40, Right gives the top, and Up at the top stays there.
    setParameter ("lo_left", lo->convertFrom0to1 (38.0f / 40.0f));
    const auto start = valueOf ("lo_left");
    press (e.leftPanel.knobs.lo, juce::KeyPress::upKey);
    EXPECT_NEAR (lo->getValue(), 39.0f / 40.0f, 1.0e-4f);
    press (e.leftPanel.knobs.lo, juce::KeyPress::rightKey);
    EXPECT_NEAR (lo->getValue(), 1.0f, 1.0e-4f);
    press (e.leftPanel.knobs.lo, juce::KeyPress::upKey);
    EXPECT_NEAR (lo->getValue(), 1.0f, 1.0e-4f);
    press (e.leftPanel.knobs.lo, juce::KeyPress::downKey);
    // Down and Left make two steps back to 38/40, the starting value.
    press (e.leftPanel.knobs.lo, juce::KeyPress::leftKey);
    EXPECT_FLOAT_EQ (valueOf ("lo_left"), start);

    press (e.leftPanel.knobs.gain_lo, juce::KeyPress::upKey);
    // A gain step from 0 dB is 0.5 dB.
    EXPECT_FLOAT_EQ (valueOf ("gain_lo_left"), 0.5f);

    // Space toggles a switch.
    const auto wasOn = valueOf ("lo_cut_switch_left");
    press (e.leftPanel.lo_cut_switch, juce::KeyPress::spaceKey);
    // Space toggles the switch; the parameter changes only once messages are pumped.
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return valueOf ("lo_cut_switch_left") != wasOn; }));

    // Tab visits a knob, then its value entry (to type a value), then the next knob.
    e.leftPanel.knobs.lo.grabKeyboardFocus();
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
    // The first Tab moves focus into the knob's own text entry, a child of the knob; the second
    // reaches the next knob, mid.
    EXPECT_TRUE (e.leftPanel.knobs.lo.isParentOf (juce::Component::getCurrentlyFocusedComponent()));
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &e.leftPanel.knobs.mid);

    // Taken off the desktop before TearDown deletes the editor.
    e.removeFromDesktop();
}

// A menu the editor opened can outlive the editor; its choice must then change nothing.
TEST_F (PluginEditorTest, AMenuLeftOpenByADeletedEditorDoesNothing)
{
    if (! haveDisplay())
        TQ7_SKIP() << "needs a display (run under Xvfb)";

    auto& e = openSettled();
    e.addToDesktop (0);
    e.setVisible (true);
    processor->setAutoConnect (false);

    // "Auto Connect", the second entry, chosen with the keys; the menu's window is gone once its
    // choice has been handed on.
    auto chooseAutoConnect = []
    {
        // The menu is the top modal component; the SafePointer turns null once its window is
        // deleted, which ends the wait at 1325.
        juce::Component::SafePointer<juce::Component> menu (juce::ModalComponentManager::getInstance()->getModalComponent (0));
        ASSERT_NE (menu, nullptr);
        // Two Down presses land on the second entry, Auto Connect, and Return chooses it.
        menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return menu == nullptr; }));
    };

    // With the editor there, the choice takes effect.
    e.showSettingsMenu();
    ASSERT_TRUE (testhelpers::pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    chooseAutoConnect();
    ASSERT_TRUE (processor->getAutoConnect());

    // With the editor deleted while its menu is open, the same choice does nothing.
    processor->setAutoConnect (false);
    e.showSettingsMenu();
    ASSERT_TRUE (testhelpers::pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    // The open menu holds the editor's brightness slider at the moment the editor is deleted.
    EXPECT_NE (e.brightnessSlider.getParentComponent(), nullptr);

    // Deleting the editor while its menu is open; the choice made afterwards must leave Auto
    // Connect off.
    closeEditor();
    chooseAutoConnect();
    EXPECT_FALSE (processor->getAutoConnect());
}
