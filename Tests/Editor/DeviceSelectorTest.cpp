#include "EditorRig.h"

#include "Hardware/LinkTestSupport.h"

#include "Standalone/PluginHolder.h"

// The device box and the status line, with virtual units plugged in and pulled out.

namespace
{
    using DeviceSelectorTest = EditorRig;

    juce::StringArray itemTexts (juce::ComboBox& box)
    {
        juce::StringArray texts;

        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (box.getItemText (i));

        return texts;
    }

    juce::Colour itemColour (juce::ComboBox& box, const juce::String& text)
    {
        for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
            if (it.getItem().text == text)
                return it.getItem().colour;

        return {};
    }

    const juce::String oneControlReplaced (juce::CharPointer_UTF8 (" \xe2\x80\x94 1 control on the unit was replaced"
                                                                " (Settings: Restore Hardware State)"));

    /** The stored state a previous run left, as the settings file holds it: connected to the
        unit named, auto-connect on, the mid gain of channel 1 at 4.5 dB. */
    juce::String stateOfAPreviousRun (juce::ValueTree state, const juce::String& unitName)
    {
        auto device = state.getChildWithName ("DEVICE");
        device.setProperty ("device_name", unitName, nullptr);
        device.setProperty ("auto_connect", "on", nullptr);
        state.getChildWithProperty ("id", "gain_mid_left").setProperty ("value", 4.5f, nullptr);

        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*state.createXml(), block);
        return block.toBase64Encoding();
    }

    const juce::Colour white (0xFFFFFFFF);
    const juce::Colour grey (0xFF9F9F9F);
} // namespace

TEST_F (DeviceSelectorTest, UnavailableColourIsWhiteDarkened)
{
    juce::ComboBox box;
    DeviceBoxColours colours (&box, 0.6f, white);
    EXPECT_EQ (colours.unavailableColour(), grey);

    colours.markUnavailable();
    EXPECT_EQ (box.findColour (juce::ComboBox::textColourId), grey);
    colours.markAvailable();
    EXPECT_EQ (box.findColour (juce::ComboBox::textColourId), white);
}

TEST_F (DeviceSelectorTest, FreshEditorSelectsNoneAndQueuesDisconnect)
{
    auto unit = addUnit ("U1");
    auto& e = openEditor();

    EXPECT_EQ (e.deviceBox.getText(), "None");
    EXPECT_EQ (e.getWidth(), 1110);
    EXPECT_EQ (e.getHeight(), 660);

    // A unit opened behind the editor's back before its first selection arrives shows that the
    // selection of "None" queues a disconnect.
    ASSERT_TRUE (connectDirectly ("U1"));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! hid().isConnected() && unit->numOpenHandles() == 0; }));
    EXPECT_EQ (e.info.getText(), "Info: Disconnected");
    EXPECT_EQ (e.info.findColour (juce::Label::textColourId), juce::Colour (0xFF7F7F7F));
    EXPECT_EQ (e.deviceBox.findColour (juce::ComboBox::textColourId), white);

    // The box lists the unit as the watcher lists it for the window: at once where units are
    // announced, at the look the window's opening wakes where they are not (Windows).
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return itemTexts (e.deviceBox) == juce::StringArray ("None", nameOf ("U1")); }))
        << itemTexts (e.deviceBox).joinIntoString (", ");
}

TEST_F (DeviceSelectorTest, EditorOpenedWithAConnectedUnitSelectsItAndLeavesItOpen)
{
    auto unit = addUnit ("U1");
    ASSERT_TRUE (connectDirectly ("U1"));
    setParameter ("gain_lo_left", -3.0f);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return unit->state() == unitStateWith ({ { 3, 14 } }); }));
    unit->clearLogs();

    auto& e = openEditor();
    EXPECT_EQ (e.deviceBox.getText(), nameOf ("U1"));
    EXPECT_EQ (e.deviceBox.getSelectedId(), 2);
    EXPECT_TRUE (e.light.isVisible());

    // The editor's first choice finds the unit open: it is not opened or sent anything again.
    ASSERT_TRUE (settle (*unit));
    EXPECT_EQ (processor->getDeviceWatcher().getChosenName(), nameOf ("U1"));
    EXPECT_TRUE (linktest::connectionReports (*unit).empty());
    EXPECT_EQ (unit->numOpenHandles(), 1);

    // The low gain sent first after the connect replaced the unit's own; the editor's choice
    // leaves that report as it was.
    tick (e);
    EXPECT_EQ (e.info.getText(), "Info: Connected to Kelvara TQ7 version: 0.4.6" + oneControlReplaced);
}

TEST_F (DeviceSelectorTest, RestoredStateWithAutoConnectComesUpOnTheStoredUnit)
{
    auto stored = addUnit ("STORED");
    auto busy = addUnit ("BUSY", std::nullopt);   // never answers: opening it takes two reply time-outs

    juce::PropertySet settings;
    settings.setValue ("filterState", stateOfAPreviousRun (parameters().copyState(), nameOf ("STORED")));
    processor = nullptr;

    juce::TonewellEqPluginHolder holder (&settings);
    auto* restored = dynamic_cast<AudioPluginAudioProcessor*> (holder.getProcessor());
    ASSERT_NE (restored, nullptr);
    auto& thread = restored->getHidControlThread();

    // The control thread is still busy when the stored unit's connect is queued and the editor
    // is made, as when the program starts while a slow unit is being opened.
    thread.refreshDeviceList();
    thread.requestConnect (nameOf ("BUSY"));
    holder.reloadPluginState();

    std::unique_ptr<AudioPluginAudioProcessorEditor> shown (
        dynamic_cast<AudioPluginAudioProcessorEditor*> (restored->createEditorIfNeeded()));
    ASSERT_NE (shown, nullptr);
    EXPECT_EQ (shown->deviceBox.getText(), nameOf ("STORED"));

    const auto connectedToStored = [&] { return thread.isConnected() && thread.getConnectedDeviceName() == nameOf ("STORED"); };
    EXPECT_TRUE (testhelpers::pumpUntil (connectedToStored, 4000));

    // After a tick: still connected, nothing answered the restored unit with "None".
    shown->timerCallback();
    testhelpers::pumpFor (200);   // whatever the tick queued has run
    EXPECT_TRUE (connectedToStored());
    EXPECT_EQ (stored->numOpenHandles(), 1);
    EXPECT_EQ (busy->numOpenHandles(), 0);
    EXPECT_EQ (shown->deviceBox.getText(), nameOf ("STORED"));
    EXPECT_TRUE (restored->getAutoConnect());
    EXPECT_FLOAT_EQ (restored->getParameterState().getRawParameterValue ("gain_mid_left")->load(), 4.5f);

    // The notice follows once the unit's state reply has been compared with what was sent.
    const auto notice = "Info: Connected to Kelvara TQ7 version: 0.4.6" + oneControlReplaced;   // the stored mid gain
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { shown->timerCallback(); return shown->info.getText() == notice; }, 4000))
        << shown->info.getText();

    restored->editorBeingDeleted (shown.get());
    shown = nullptr;
}

TEST_F (DeviceSelectorTest, RequestedDeviceNameFollowsTheQueue)
{
    addUnit ("U1");
    addUnit ("BUSY", std::nullopt);   // opening it keeps the control thread busy for two reply time-outs
    EXPECT_EQ (hid().getRequestedDeviceName(), juce::String());

    hid().refreshDeviceList();
    hid().requestConnect (nameOf ("BUSY"));
    hid().requestConnect (nameOf ("U1"));
    EXPECT_EQ (hid().getRequestedDeviceName(), nameOf ("U1"));
    hid().requestDisconnect();
    EXPECT_EQ (hid().getRequestedDeviceName(), juce::String());

    hid().requestConnect (nameOf ("U1"));
    ASSERT_TRUE (waitForConnection ("U1"));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return hid().getRequestedDeviceName() == nameOf ("U1"); }));
}

TEST_F (DeviceSelectorTest, UnpluggedUnitIsGreyedAndDisconnectedThenReconnectedWithTheScreenState)
{
    auto unit = addUnit ("U1");
    ASSERT_TRUE (connectDirectly ("U1"));

    // Sent the values on screen, as every connect of the program is: coming back holding just
    // those, the unit has nothing set by hand that the values changed meanwhile replace.
    hid().enqueue ({ CommandKind::sendFullState, 0, 0.0f, 0, {} });
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return receivedFullState (*unit); }));

    auto& e = openEditor();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return processor->getDeviceWatcher().getChosenName() == nameOf ("U1"); }));
    tick (e);

    unit->setPlugged (false);
    tick (e);
    EXPECT_EQ (e.deviceBox.findColour (juce::ComboBox::textColourId), grey);
    EXPECT_EQ (itemColour (e.deviceBox, nameOf ("U1")), grey);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! hid().isConnected() && unit->numOpenHandles() == 0; }));

    tick (e);
    EXPECT_EQ (e.info.getText(), "Info: Disconnected");
    EXPECT_FALSE (e.light.isVisible());
    EXPECT_EQ (e.deviceBox.getText(), nameOf ("U1"));
    EXPECT_EQ (e.deviceBox.findColour (juce::ComboBox::textColourId), grey);

    // Changed on screen while the unit is away: it gets these values when it comes back.
    setParameter ("gain_hi_left", 6.0f);
    setParameter ("lo_cut_switch_right", 1.0f);
    testhelpers::pumpFor (20);

    unit->clearLogs();
    unit->setPlugged (true);
    tick (e);
    EXPECT_EQ (e.deviceBox.findColour (juce::ComboBox::textColourId), white);
    EXPECT_EQ (itemColour (e.deviceBox, nameOf ("U1")), white);
    EXPECT_EQ (itemColour (e.deviceBox, "None"), grey);
    EXPECT_TRUE (pumpUntilConnectedTo ("U1"));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return unit->state() == unitStateWith ({ { 5, 32 }, { 17 + 15, 40 } }); }));

    // Opened once, with the editor open as well as the processor watching.
    tick (e);
    ASSERT_TRUE (settle (*unit));
    EXPECT_EQ (linktest::connectionReports (*unit), (std::vector<std::string> { "version", "state", "full" }));

    tick (e);
    EXPECT_TRUE (e.light.isVisible());
    EXPECT_EQ (e.info.getText(), "Info: Connected to Kelvara TQ7 version: 0.4.6");
}

TEST_F (DeviceSelectorTest, ASecondUnitGrowsTheListAndKeepsTheSelection)
{
    auto first = addUnit ("U1");
    ASSERT_TRUE (connectDirectly ("U1"));
    auto& e = openEditor();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return processor->getDeviceWatcher().getChosenName() == nameOf ("U1"); }));
    tick (e);

    // An unchanged scan does nothing.
    first->clearLogs();
    tick (e);
    ASSERT_TRUE (settle (*first));
    EXPECT_FALSE (receivedVersionRequest (*first));

    auto second = addUnit ("U2");
    tick (e);
    EXPECT_EQ (itemTexts (e.deviceBox), juce::StringArray ("None", nameOf ("U1"), nameOf ("U2")));
    EXPECT_EQ (e.deviceBox.getText(), nameOf ("U1"));
    EXPECT_EQ (itemColour (e.deviceBox, nameOf ("U2")), white);

    // The kept selection stays open as it is; U2 is left alone.
    ASSERT_TRUE (settle (*first));
    EXPECT_TRUE (linktest::connectionReports (*first).empty());
    EXPECT_EQ (first->numOpenHandles(), 1);
    EXPECT_EQ (second->numOpenHandles(), 0);
    EXPECT_EQ (hid().getConnectedDeviceName(), nameOf ("U1"));

    // A unit that goes away stays in the list.
    second->setPlugged (false);
    tick (e);
    EXPECT_EQ (e.deviceBox.getNumItems(), 3);
    EXPECT_EQ (itemColour (e.deviceBox, nameOf ("U2")), grey);
    EXPECT_TRUE (hid().isConnected());
}

TEST_F (DeviceSelectorTest, ChoosingAUnitConnectsAndChoosingNoneDisconnects)
{
    auto unit = addUnit ("U1");
    auto& e = openEditor();
    testhelpers::pumpFor (30);

    e.deviceBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (pumpUntilConnectedTo ("U1"));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return receivedFullState (*unit); }));

    e.deviceBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (e.info.getText(), "Info: Disconnected");
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! hid().isConnected() && unit->numOpenHandles() == 0; }));
    EXPECT_EQ (hid().getConnectedDeviceName(), juce::String());
}

TEST_F (DeviceSelectorTest, StatusLineFollowsTheFirmwareVersion)
{
    auto unit = addUnit ("U1");
    auto& e = openEditor();
    testhelpers::pumpFor (30);

    struct Case
    {
        std::optional<virtualunit::Version> firmware;
        const char* text;
        juce::uint32 colour;
    };

    const Case cases[] {
        { virtualunit::Version { 0, 4, 0 }, "Info: Connected to Kelvara TQ7 version: 0.4.0", 0xFF7F7F7F },
        { virtualunit::Version { 0, 4, 255 }, "Info: Connected to Kelvara TQ7 version: 0.4.255", 0xFF7F7F7F },
        { virtualunit::Version { 0, 3, 9 }, "Warning: Connected to Kelvara TQ7 version: 0.3.9 (Incompatible!), update firmware version!", 0xFFF3818F },
        { virtualunit::Version { 0, 5, 0 }, "Warning: Connected to Kelvara TQ7 version: 0.5.0 (Incompatible!), update firmware version!", 0xFFF3818F },
        { virtualunit::Version { 1, 4, 0 }, "Warning: Connected to Kelvara TQ7 version: 1.4.0 (Incompatible!), update firmware version!", 0xFFF3818F },
        { std::nullopt, "Info: Connected to Kelvara TQ7", 0xFF7F7F7F },
        { virtualunit::Version { 0, 4, 7 }, "Info: Connected to Kelvara TQ7 version: 0.4.7", 0xFF7F7F7F },
    };

    for (const auto& c : cases)
    {
        unit->setFirmware (c.firmware);
        unit->clearLogs();
        hid().refreshDeviceList();
        hid().requestConnect (nameOf ("U1"));

        // The full-state report goes out after the version has been read.
        hid().enqueue ({ CommandKind::sendFullState, 0, 0.0f, 0, {} });
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return receivedFullState (*unit); })) << c.text;

        tick (e);
        EXPECT_EQ (e.info.getText(), c.text);
        EXPECT_EQ (e.info.findColour (juce::Label::textColourId), juce::Colour (c.colour)) << c.text;
    }
}

TEST_F (DeviceSelectorTest, StartWithAutoConnectOpensTheUnitOnceAndRestoreGivesItsOwnSettings)
{
    // The unit's own settings differ from the stored ones: low gain left +5 dB, mid gain right -5 dB.
    auto unit = addUnit ("STORED");
    auto own = unit->state();
    own[3] = 30;
    own[17 + 4] = 10;
    unit->setState (own);

    juce::PropertySet settings;
    settings.setValue ("filterState", stateOfAPreviousRun (parameters().copyState(), nameOf ("STORED")));
    processor = nullptr;

    // As the program starts: the holder loads the stored state, then the window shows the editor.
    juce::TonewellEqPluginHolder holder (&settings);
    auto* restored = dynamic_cast<AudioPluginAudioProcessor*> (holder.getProcessor());
    ASSERT_NE (restored, nullptr);
    holder.reloadPluginState();
    std::unique_ptr<AudioPluginAudioProcessorEditor> shown (
        dynamic_cast<AudioPluginAudioProcessorEditor*> (restored->createEditorIfNeeded()));
    ASSERT_NE (shown, nullptr);

    auto& thread = restored->getHidControlThread();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return thread.isConnected() && receivedFullState (*unit); }, 5000));
    shown->timerCallback();   // the editor's first tick, as its timer runs it
    ASSERT_TRUE (settle (*unit, restored));   // past the editor's first choice and that tick
    EXPECT_EQ (linktest::connectionReports (*unit), (std::vector<std::string> { "version", "state", "full" }));
    EXPECT_EQ (unit->state()[3], 20);   // the stored 0 dB went out

    // The one open replaced three of the unit's controls: its own two gains and the mid gain
    // the stored state sets. The editor's first choice made no second report that hides it.
    shown->timerCallback();
    EXPECT_EQ (shown->info.getText(), juce::String (juce::CharPointer_UTF8 (
                  "Info: Connected to Kelvara TQ7 version: 0.4.6 \xe2\x80\x94 3 controls on the unit were replaced"
                  " (Settings: Restore Hardware State)")));

    // "Restore Hardware State" gives back what the unit held before the program connected.
    shown->menuItemChosen (AudioPluginAudioProcessorEditor::restoreHardwareStateItem);
    auto& state = restored->getParameterState();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return state.getRawParameterValue ("gain_lo_left")->load() == 5.0f; }));
    EXPECT_EQ (state.getRawParameterValue ("gain_mid_right")->load(), -5.0f);
    EXPECT_EQ (state.getRawParameterValue ("gain_mid_left")->load(), 0.0f);

    restored->editorBeingDeleted (shown.get());
    shown = nullptr;
}

TEST_F (DeviceSelectorTest, AUnitAnotherWindowHoldsIsListedInUseAndTakenWhenLetGo)
{
    auto unit = addUnit ("U1");
    auto holder = std::make_unique<AudioPluginAudioProcessor>();
    holder->chooseDevice (nameOf ("U1"));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return holder->getHidControlThread().isConnected(); }, 5000));

    auto& e = openEditor();
    tick (e);
    EXPECT_EQ (itemTexts (e.deviceBox), juce::StringArray ("None", nameOf ("U1") + " (in use)"));
    EXPECT_EQ (itemColour (e.deviceBox, nameOf ("U1") + " (in use)"), grey);

    unit->clearLogs();
    e.deviceBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (e.info.getText(), "Info: Kelvara_TQ7 U1 is in use by another window");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return processor->getDeviceWatcher().isChosenUnitHeldElsewhere(); }, 5000));
    tick (e);
    EXPECT_EQ (e.info.getText(), "Info: Kelvara_TQ7 U1 is in use by another window");
    EXPECT_EQ (e.deviceBox.findColour (juce::ComboBox::textColourId), grey);
    EXPECT_FALSE (hid().isConnected());
    EXPECT_TRUE (linktest::connectionReports (*unit).empty());

    // The other window closes: this one takes the unit and sends its settings.
    holder = nullptr;
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return hid().isConnected() && receivedFullState (*unit); }, 5000));
    tick (e);
    EXPECT_EQ (itemTexts (e.deviceBox), juce::StringArray ("None", nameOf ("U1")));
    EXPECT_EQ (e.deviceBox.getText(), nameOf ("U1"));
    EXPECT_EQ (itemColour (e.deviceBox, nameOf ("U1")), white);
    EXPECT_EQ (e.info.getText(), "Info: Connected to Kelvara TQ7 version: 0.4.6");
}

//==============================================================================
// The status line tells when connecting replaced settings made on the unit by hand.

namespace
{
    struct ConnectNoticeTest : EditorRig
    {
        void SetUp() override
        {
            EditorRig::SetUp();
            processor = std::make_unique<AudioPluginAudioProcessor> ([n = now] { return n->load(); });
        }

        /** A unit whose own settings differ from the program's start-up values in `count`
            controls (up to five; the fifth is the link mode). */
        std::shared_ptr<virtualunit::Unit> addHandSetUnit (const char* serial, int count,
                                                           std::optional<virtualunit::Version> firmware = virtualunit::Version { 0, 4, 6 })
        {
            auto unit = addUnit (serial, firmware);
            auto state = virtualunit::defaultState();
            const int bytes[] { 3, 17, 10, 26 };

            for (int i = 0; i < juce::jmin (count, 4); ++i)
                state[(size_t) bytes[i]] = (uint8_t) (state[(size_t) bytes[i]] == 5 ? 6 : 5);

            if (count >= 5)
            {
                state[34] = 0;
                state[36] = 40;
            }

            unit->setState (state);
            return unit;
        }

        /** Waits until every command queued so far has run: a marker reaches the unit. */
        bool settle (virtualunit::Unit& unit)
        {
            const auto marker = (uint8_t) (++markers);
            hid().enqueue ({ CommandKind::writeValue, 61, (float) marker });

            return testhelpers::pumpUntil ([&]
            {
                for (const auto& v : unit.setValues())
                    if (v.index == 61 && v.value == marker)
                        return true;
                return false;
            }, 5000);
        }

        static juce::String notice (int count)
        {
            return juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 ")) + juce::String (count)
                 + (count == 1 ? " control on the unit was replaced" : " controls on the unit were replaced")
                 + " (Settings: Restore Hardware State)";
        }

        std::shared_ptr<std::atomic<juce::int64>> now = std::make_shared<std::atomic<juce::int64>> (1'700'000'000'000);
        int markers = 0;
    };
} // namespace

TEST_F (ConnectNoticeTest, StatusLineSaysHowManyControlsTheConnectReplacedForAWhile)
{
    struct Case
    {
        int handSet;
        std::optional<virtualunit::Version> firmware;
        juce::String text;
        juce::uint32 colour;
    };

    const Case cases[] {
        { 5, virtualunit::Version { 0, 4, 6 }, "Info: Connected to Kelvara TQ7 version: 0.4.6" + notice (5), 0xFF7F7F7F },
        { 1, std::nullopt, "Info: Connected to Kelvara TQ7" + notice (1), 0xFF7F7F7F },
        { 0, virtualunit::Version { 0, 4, 6 }, "Info: Connected to Kelvara TQ7 version: 0.4.6", 0xFF7F7F7F },
        { 5, virtualunit::Version { 0, 5, 0 },
          "Warning: Connected to Kelvara TQ7 version: 0.5.0 (Incompatible!), update firmware version!", 0xFFF3818F },
    };

    int serial = 0;

    for (const auto& c : cases)
    {
        const auto name = "U" + juce::String (++serial);
        auto unit = addHandSetUnit (name.toRawUTF8(), c.handSet, c.firmware);
        auto& e = openEditor();
        testhelpers::pumpFor (30);

        // Chosen in the device box, as the user does.
        e.deviceBox.setSelectedId (e.deviceSelector.knownDevices.indexOf (nameOf (name.toRawUTF8())) + 2,
                                   juce::sendNotificationSync);

        // The processor's watcher opens it on its own thread; the marker goes in behind that.
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return receivedFullState (*unit); }, 5000)) << c.text;
        ASSERT_TRUE (settle (*unit)) << c.text;

        tick (e);
        EXPECT_EQ (e.info.getText(), c.text);
        EXPECT_EQ (e.info.findColour (juce::Label::textColourId), juce::Colour (c.colour)) << c.text;

        // After a while the line is the plain one again.
        *now += AudioPluginAudioProcessorEditor::connectNoticeMs - 1;
        tick (e);
        EXPECT_EQ (e.info.getText(), c.text);
        *now += 1;
        tick (e);
        EXPECT_EQ (e.info.getText(), c.text.upToFirstOccurrenceOf (notice (c.handSet), false, false)) << c.text;

        closeEditor();
    }
}

TEST_F (ConnectNoticeTest, AWindowOpenedWithinAMinuteOfTheConnectStillSaysIt)
{
    // A plug-in whose window is closed: its stored state connects it to a unit set by hand.
    struct Case { juce::int64 openedAfterMs; bool told; };
    const Case cases[] { { 60000, true }, { 60001, false } };

    int serial = 0;

    for (const auto& c : cases)
    {
        const auto name = "U" + juce::String (++serial);
        auto unit = addHandSetUnit (name.toRawUTF8(), 3);
        processor->chooseDevice (nameOf (name.toRawUTF8()));
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return receivedFullState (*unit); }, 5000));
        ASSERT_TRUE (settle (*unit));
        ASSERT_EQ (hid().getLastConnectReport().controlsReplaced, 3);

        *now += c.openedAfterMs;
        auto& e = openEditor();
        testhelpers::pumpFor (30);
        ASSERT_TRUE (settle (*unit));   // whatever the window's first choice queued has run
        EXPECT_EQ (hid().getLastConnectReport().controlsReplaced, 3);

        const auto plain = juce::String ("Info: Connected to Kelvara TQ7 version: 0.4.6");
        tick (e);
        EXPECT_EQ (e.info.getText(), c.told ? plain + notice (3) : plain) << c.openedAfterMs;

        // Told for the whole while from the moment the window shows it.
        *now += AudioPluginAudioProcessorEditor::connectNoticeMs - 1;
        tick (e);
        EXPECT_EQ (e.info.getText(), c.told ? plain + notice (3) : plain) << c.openedAfterMs;
        *now += 1;
        tick (e);
        EXPECT_EQ (e.info.getText(), plain) << c.openedAfterMs;

        closeEditor();
    }
}

TEST_F (DeviceSelectorTest, AUnitWhoseNodeThisUserMayNotOpenNamesTheUdevRuleAndIsOpenedOnceAllowed)
{
    const juce::String refused ("Info: Kelvara_TQ7 U1 may not be opened by this user (permission denied): install the"
                                " udev rule 70-kelvara-tq7.rules (see Installing in the README)");
    auto unit = addUnit ("U1");
    unit->setOpenRefused (true);
    auto& e = openEditor();
    e.timerCallback();

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return e.deviceBox.getNumItems() == 2; }));   // listed for the window
    e.deviceBox.setSelectedId (2, juce::sendNotificationSync);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return hid().isOpenRefused(); }, 5000));
    e.timerCallback();
    EXPECT_EQ (e.info.getText(), refused);
    EXPECT_EQ (e.deviceBox.findColour (juce::ComboBox::textColourId), grey);

    // Pulled out, it is simply not there; plugged in again, still refused, it says so again.
    unit->setPlugged (false);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! hid().isOpenRefused(); }, 5000));
    e.timerCallback();
    EXPECT_EQ (e.info.getText(), "Info: Disconnected");
    unit->setPlugged (true);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return hid().isOpenRefused(); }, 5000));
    e.timerCallback();
    EXPECT_EQ (e.info.getText(), refused);
    EXPECT_TRUE (linktest::connectionReports (*unit).empty());

    // Allowed while it stays plugged in (the rule's access given to the logged-in user): the list
    // of units is the same as before, and the watcher's next try opens it.
    unit->setOpenRefused (false);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return hid().isConnected(); }, 5000));
    e.timerCallback();
    EXPECT_TRUE (e.info.getText().startsWith ("Info: Connected to Kelvara TQ7")) << e.info.getText();
    ASSERT_TRUE (settle (*unit));   // the values sent after the connect have arrived
    EXPECT_EQ (linktest::connectionReports (*unit), (std::vector<std::string> { "version", "state", "full" }));
}
