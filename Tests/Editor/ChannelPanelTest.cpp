#include "Plugin/PluginProcessor.h"
#include "Editor/ChannelPanel.h"
#include "Hardware/HidProtocol.h"
#include <VirtualUnit.h>

#include "TestHelpers.h"
#include "UnitHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace
{
    // Serial of the virtual unit; it is also part of the device name passed to requestConnect and
    // the key TearDown removes.
    const std::wstring unitSerial = L"PANEL-1";

    /** The editor's background, so that a snapshot looks like the program. */
    struct Surface : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFF2B2B2B)); }
    };

    /** A processor, a stand-in editor and both channel panels on one temporary preset folder. */
    struct PanelRig
    {
        // The default argument is evaluated at each construction, so a rig built without a folder
        // calls makeTempFolder anew. The members are built in declaration order, which puts
        // processor before left and right, whose initialisers use it.
        explicit PanelRig (const juce::File& folder = testhelpers::makeTempFolder ("panel-presets"))
            : presetFolder (folder),
              left (parameters(), processor.getControls(), "left", folder),
              right (parameters(), processor.getControls(), "right", folder)
        {
            editor.setSize (1110, 660);

            for (auto* panel : { &left, &right })
            {
                // Every message is kept as "title: message", so tests can assert that there are
                // none, or that exactly one names a given preset.
                panel->messageSink = [this] (const juce::String& title, const juce::String& message)
                {
                    messages.add (title + ": " + message);
                };
                panel->addControlsTo (editor, nullptr, nullptr, &processor);
            }

            // The right panel is laid out 550 pixels over, and the layout test checks its bounds
            // against that offset.
            left.layOut (0);
            right.layOut (550);
        }

        juce::AudioProcessorValueTreeState& parameters() { return processor.getParameterState(); }

        // The raw parameter value is the real, unnormalised one, so it can be compared directly
        // with a knob's position or a button's 0 or 1.
        float value (const juce::String& id) { return parameters().getRawParameterValue (id)->load(); }

        void setNormalised (const juce::String& id, float normalised)
        {
            // Takes a normalised value from 0 to 1, unlike value, which reads the real one.
            parameters().getParameter (id)->setValueNotifyingHost (normalised);
        }

        // Keyed by parameter ID; parameters without an ID are left out, and each value is the
        // real, unnormalised one.
        std::map<juce::String, float> snapshot()
        {
            std::map<juce::String, float> values;

            for (auto* parameter : processor.getParameters())
                if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                    values[withId->paramID] = value (withId->paramID);

            return values;
        }

        /** Runs the panel's save dialog, which answers at once with `chosen`. */
        void saveThroughDialog (ChannelPanel& panel, const juce::File& chosen)
        {
            // The launcher records the request for later checks and answers synchronously, so the
            // save has finished when showSavePresetDialog returns.
            panel.saveDialogLauncher = [this, chosen] (const ChannelPanel::SaveDialogRequest& request,
                                                       std::function<void (const juce::File&)> done)
            {
                lastRequest = request;
                done (chosen);
            };
            // Passes the other panel's preset box, which the save tests expect to be refilled as
            // well.
            panel.showSavePresetDialog (&panel == &left ? right.presetBox : left.presetBox);
        }

        void save (ChannelPanel& panel, const juce::String& name)
        {
            saveThroughDialog (panel, presetFolder.getChildFile (name + ".preset"));
        }

        /** Connects a virtual unit and waits until the connection's own reports are through. */
        std::shared_ptr<virtualunit::Unit> connectUnit()
        {
            virtualunit::UnitConfig config;
            config.serialNumber = unitSerial;
            // Removes a unit with the same serial that is still registered, so add does not meet a
            // duplicate.
            virtualunit::Registry::instance().remove (config.serialNumber);   // left by an earlier rig
            auto unit = virtualunit::Registry::instance().add (config);

            auto& thread = processor.getHidControlThread();
            thread.refreshDeviceList();
            thread.requestConnect ("Kelvara_TQ7 " + juce::String (unitSerial.c_str()));
            // Waits for the connection, drains the control thread and then clears the logs, so the
            // later reports come only from what the test does next.
            EXPECT_TRUE (testhelpers::pumpUntil ([&] { return thread.isConnected(); }));
            EXPECT_TRUE (unithelpers::drainControlThread (thread, *unit));
            unit->clearLogs();
            return unit;
        }

        juce::File presetFolder;
        AudioPluginAudioProcessor processor;
        Surface editor;
        ChannelPanel left, right;
        juce::StringArray messages;
        ChannelPanel::SaveDialogRequest lastRequest;
    };

    using unithelpers::fullStateReports;

    /** The full-state reports a recall sent: the first, then whatever was queued behind it. */
    std::vector<std::vector<uint8_t>> reportsAfterRecall (PanelRig& rig, const virtualunit::Unit& unit)
    {
        // Waits for the first full-state report, then dispatches queued messages and drains the
        // thread, so any report queued behind the first is counted too.
        testhelpers::pumpUntil ([&] { return ! fullStateReports (unit).empty(); });
        testhelpers::dispatchPendingMessages();
        EXPECT_TRUE (unithelpers::drainControlThread (rig.processor.getHidControlThread(), unit));
        return fullStateReports (unit);
    }

    std::vector<uint8_t> expectedReport (juce::AudioProcessorValueTreeState& parameters)
    {
        // Builds the report that the whole current parameter state should produce, for comparison
        // with what the unit logged.
        const auto report = makeFullStateReport (encodeFullState (parameters.copyState()));
        return { report.begin(), report.end() };
    }

    // Seventeen base IDs; each parameter ID is one of these plus "_left" or "_right".
    const char* const baseIds[] = { "in_button", "gain_input", "lo", "mid", "hi", "gain_lo", "gain_mid", "gain_hi",
                                    "lo_switch", "mid_switch", "hi_switch", "hi_cut", "lo_cut", "hi_cut_switch",
                                    "lo_cut_switch", "ins_button", "gain_output" };

    /** Moves every control of a channel away from its default (switches flip, knobs go to 3/4). */
    void setUnusualValues (PanelRig& rig, const juce::String& suffix)
    {
        // Names containing "button" or "switch" are toggles and are flipped from their default;
        // every other control goes to 0.75 normalised.
        for (const auto* base : baseIds)
        {
            const auto id = juce::String (base) + "_" + suffix;
            auto* parameter = rig.parameters().getParameter (id);
            const auto isSwitch = id.contains ("button") || id.contains ("switch");
            rig.setNormalised (id, isSwitch ? 1.0f - parameter->getDefaultValue() : 0.75f);
        }
    }

    juce::Array<juce::Component*> controlsOf (ChannelPanel& panel)
    {
        // Knobs first, then the seven buttons, in the same order for both panels, so index i names
        // the same control in each panel.
        juce::Array<juce::Component*> controls;

        for (auto* knob : panel.knobs.getKnobs())
            controls.add (knob);

        controls.addArray (juce::Array<juce::Component*> { &panel.in_button, &panel.ins_button, &panel.lo_switch,
                                                           &panel.mid_switch, &panel.hi_switch, &panel.lo_cut_switch,
                                                           &panel.hi_cut_switch });
        return controls;
    }

    /** The value a control shows: a knob's position, a button's toggle state. */
    float shown (juce::Component* control)
    {
        // A knob's value is its real position, not the normalised one.
        if (auto* slider = dynamic_cast<juce::Slider*> (control))
            return (float) slider->getValue();

        // Anything that is not a slider is taken to be a button.
        return dynamic_cast<juce::Button*> (control)->getToggleState() ? 1.0f : 0.0f;
    }

    class ChannelPanelTest : public ::testing::Test
    {
    protected:
        void TearDown() override { virtualunit::Registry::instance().remove (unitSerial); }
    };
} // namespace

//==============================================================================
TEST_F (ChannelPanelTest, KnobsStartWithTheirOwnRangesSuffixesAndCaptionsUntilAttached)
{
    // Shown but never attached, so every knob keeps what it was set up with.
    AudioPluginAudioProcessor processor;
    juce::Component editor;
    // KnobSection is added to a plain component without a rig, so no parameter is attached to any
    // knob.
    KnobSection k (processor.getParameterState());
    k.addTo (editor, {});

    struct Expected { juce::Slider* knob; double min, max; const char* suffix; const char* caption; juce::uint32 colour; };
    // The row order must match the order of getCaptions, because captions[i] is checked against
    // table[i].
    const Expected table[] = {
        { &k.lo, 20, 500, " Hz", "LO", 0xFFF3818F },          { &k.mid, 500, 4000, " Hz", "MID", 0xFF5CC0B1 },
        { &k.hi, 4, 20, " kHz", "HI", 0xFFD3B8D9 },           { &k.gain_lo, -10, 10, " dB", "", 0xFFFFFFFF },
        { &k.gain_mid, -10, 10, " dB", "", 0xFFFFFFFF },      { &k.gain_hi, -10, 10, " dB", "", 0xFFFFFFFF },
        { &k.gain_input, -20, 20, " dB", "INPUT", 0xFFFFFFFF }, { &k.gain_output, -20, 20, " dB", "OUTPUT", 0xFFFFFFFF },
        { &k.lo_cut, 20, 400, " Hz", "LO CUT", 0xFFFFFFFF },  { &k.hi_cut, 6, 20, " kHz", "HI CUT", 0xFFFFFFFF },
    };

    auto captions = k.getCaptions();

    for (size_t i = 0; i < std::size (table); ++i)
    {
        const auto& e = table[i];
        SCOPED_TRACE (e.knob->getName().toStdString());
        EXPECT_EQ (e.knob->getMinimum(), e.min);
        EXPECT_EQ (e.knob->getMaximum(), e.max);
        EXPECT_EQ (e.knob->getTextValueSuffix(), e.suffix);
        EXPECT_EQ (e.knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_TRUE (e.knob->isTextBoxEditable());
        EXPECT_EQ (e.knob->getTextBoxWidth(), 50);
        EXPECT_EQ (e.knob->getParentComponent(), &editor);
        EXPECT_EQ (captions[i]->getText(), e.caption);
        EXPECT_EQ (captions[i]->findColour (juce::Label::textColourId), juce::Colour (e.colour));
        EXPECT_EQ (captions[i]->getAttachedComponent(), e.knob);
    }

    // The input and output knobs share one look-and-feel object.
    EXPECT_EQ (&k.gain_input.getLookAndFeel(), &k.gain_output.getLookAndFeel());

    // Free knobs move without touching any parameter.
    const auto before = processor.getParameterState().copyState().toXmlString();
    k.gain_lo.setValue (7.0, juce::sendNotificationSync);
    EXPECT_EQ (k.gain_lo.getValue(), 7.0);
    EXPECT_EQ (processor.getParameterState().copyState().toXmlString(), before);
}

TEST_F (ChannelPanelTest, EveryControlFollowsItsOwnChannelsParameterBothWays)
{
    PanelRig rig;
    // An empty box shows "Preset" as its placeholder.
    EXPECT_EQ (rig.left.presetBox.getTextWhenNothingSelected(), "Preset");

    for (auto* panel : { &rig.left, &rig.right })
    {
        const auto suffix = panel == &rig.left ? "left" : "right";
        auto* other = panel == &rig.left ? &rig.right : &rig.left;
        const auto controls = controlsOf (*panel);
        const auto otherControls = controlsOf (*other);

        for (int i = 0; i < controls.size(); ++i)
        {
            // A control's name is its base ID, so adding the channel suffix gives its parameter.
            const auto id = controls[i]->getName() + "_" + suffix;
            SCOPED_TRACE (id.toStdString());
            const auto otherBefore = shown (otherControls[i]);

            // Parameter to control.
            auto* parameter = rig.parameters().getParameter (id);
            const auto isSwitch = dynamic_cast<juce::Button*> (controls[i]) != nullptr;
            // Parameter to control: a switch is flipped from its default and a knob goes to 0.75
            // normalised, always away from what the control showed.
            rig.setNormalised (id, isSwitch ? 1.0f - parameter->getDefaultValue() : 0.75f);
            EXPECT_EQ (shown (controls[i]), rig.value (id));
            // The same control on the other channel must not move.
            EXPECT_EQ (shown (otherControls[i]), otherBefore);

            // Control to parameter.
            if (auto* knob = dynamic_cast<juce::Slider*> (controls[i]))
                knob->setValue (knob->getMinimum(), juce::sendNotificationSync);
            else
                dynamic_cast<juce::Button*> (controls[i])->setToggleState (parameter->getDefaultValue() > 0.5f,
                                                                            juce::sendNotificationSync);

            // Control to parameter: a knob is sent to its minimum and a switch back to its default
            // state, so the value changes again and must reach the parameter.
            EXPECT_EQ (rig.value (id), shown (controls[i]));
            EXPECT_EQ (shown (otherControls[i]), otherBefore);
        }
    }
}

TEST_F (ChannelPanelTest, KnobTextIsTheParametersTextWithTheSuffixAndTypedTextIsParsedByTheParameter)
{
    PanelRig rig;
    auto& knob = rig.left.knobs.gain_lo;
    auto* parameter = rig.parameters().getParameter ("gain_lo_left");

    rig.setNormalised ("gain_lo_left", 0.75f);
    // The knob shows the parameter's own text with the suffix added.
    EXPECT_EQ (knob.getTextFromValue (knob.getValue()), parameter->getCurrentValueAsText() + " dB");

    // Typing into the text box, with or without the suffix.
    juce::Label* textBox = nullptr;

    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            textBox = label;

    ASSERT_NE (textBox, nullptr);

    // "2.7" is stored as 2.5: the value kept is whatever the parameter makes of the typed number,
    // not the number itself.
    const std::pair<const char*, float> typedTexts[] = { { "-4 dB", -4.0f }, { "3", 3.0f }, { "2.7", 2.5f } };

    for (const auto& [typed, expected] : typedTexts)
    {
        textBox->setText (typed, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (rig.value ("gain_lo_left"), expected) << typed;
    }

    // Typing into the left box leaves the right channel's parameter at 0.
    EXPECT_EQ (rig.value ("gain_lo_right"), 0.0f);

    // A kHz box reads a bare number in kHz; the suffix it shows and a unit typed with it both work.
    struct Case { juce::Slider* knob; const char* id; const char* typed; float expected; };
    // A bare number, the number with the box's own suffix and a value with another unit all land
    // on the same stored value, for example 15009 for each spelling of 15 kHz.
    const Case kilohertzCases[] {
        { &rig.left.knobs.hi, "hi_left", "15", 15009.0f },
        { &rig.left.knobs.hi, "hi_left", "15 kHz", 15009.0f },
        { &rig.left.knobs.hi, "hi_left", "15000 Hz", 15009.0f },
        { &rig.left.knobs.hi_cut, "hi_cut_left", "20", 20000.0f },
        { &rig.left.knobs.mid, "mid_left", "3 kHz", 3063.0f },
        { &rig.left.knobs.mid, "mid_left", "3000", 3063.0f },
    };

    for (const auto& c : kilohertzCases)
    {
        juce::Label* box = nullptr;

        for (auto* child : c.knob->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                box = label;

        ASSERT_NE (box, nullptr);
        box->setText (c.typed, juce::sendNotificationSync);
        EXPECT_EQ (rig.value (c.id), c.expected) << c.id << " " << c.typed;
    }

    // The hi knob, after the 15 kHz cases, shows one decimal and its kHz suffix.
    EXPECT_EQ (rig.left.knobs.hi.getTextFromValue (rig.left.knobs.hi.getValue()), "15.0 kHz");
}

TEST_F (ChannelPanelTest, LayOutPlacesTheRightPanel550PixelsOverAndCaptionsSitAboveTheirKnobs)
{
    PanelRig rig;
    auto& p = rig.right;

    // Bounds of the right panel's controls; each x is 550 more than the left panel's would be.
    const std::pair<juce::Component*, juce::Rectangle<int>> table[] = {
        { &p.link, { 685, 5, 25, 25 } },           { &p.presetButtonLeft, { 710, 5, 25, 25 } },
        { &p.presetBox, { 735, 5, 200, 25 } },     { &p.presetButtonRight, { 935, 5, 25, 25 } },
        { &p.savePreset, { 960, 5, 25, 25 } },     { &p.knobs.gain_input, { 580, 228, 100, 100 } },
        { &p.knobs.gain_output, { 980, 228, 100, 100 } }, { &p.knobs.gain_hi, { 880, 283, 100, 100 } },
        { &p.ins_button, { 1005, 348, 50, 50 } },  { &p.divider, { 580, 423, 500, 25 } },
        { &p.knobs.hi_cut, { 865, 488, 100, 100 } }, { &p.hi_cut_switch, { 890, 593, 50, 25 } },
    };

    for (const auto& [control, bounds] : table)
        EXPECT_EQ (control->getBounds(), bounds) << control->getName();

    EXPECT_EQ (rig.left.knobs.lo.getBounds(), juce::Rectangle<int> (130, 148, 100, 100));

    const auto& caption = p.knobs.loCutCaption;
    // The caption sits directly on top of its knob: its bottom is the knob's top, and it has the
    // knob's x and width.
    EXPECT_EQ (caption.getBottom(), p.knobs.lo_cut.getY());
    EXPECT_EQ (caption.getX(), p.knobs.lo_cut.getX());
    EXPECT_EQ (caption.getWidth(), p.knobs.lo_cut.getWidth());
}

//==============================================================================
// A preset saved from channel 1 and recalled into channel 2 by each of the four ways.
TEST_F (ChannelPanelTest, EachRecallSetsOnlyTheRightChannelAndSendsOneFullStateReport)
{
    // Four ways to recall a preset into the right channel.
    enum class Trigger { menu, previous, next, reload };

    for (auto trigger : { Trigger::menu, Trigger::previous, Trigger::next, Trigger::reload })
    {
        SCOPED_TRACE ((int) trigger);
        PanelRig rig;
        setUnusualValues (rig, "left");
        // Saved from the left channel after its values have been moved, so a correct recall must
        // copy them into the right channel.
        rig.save (rig.left, "Warm");
        ASSERT_TRUE (rig.messages.isEmpty()) << rig.messages.joinIntoString ("\n");

        // Connected only after the save, and connectUnit clears the logs, so the reports counted
        // below come from the recall alone.
        auto unit = rig.connectUnit();
        const auto before = rig.snapshot();

        switch (trigger)
        {
            // With a single saved preset, item 1 and both arrows from nothing selected all land on
            // "Warm".
            case Trigger::menu:     rig.right.presetBox.setSelectedId (1, juce::sendNotificationSync); break;
            case Trigger::previous: rig.right.presetButtonLeft.triggerClick(); break;
            case Trigger::next:     rig.right.presetButtonRight.triggerClick(); break;
            case Trigger::reload:
                // Sets the store's current name to "Warm" and clicks the link button, which is the
                // reload case.
                rig.right.presetStore.currentPresetName = "Warm";
                rig.right.link.triggerClick();
                break;
        }

        const auto reports = reportsAfterRecall (rig, *unit);
        const auto after = rig.snapshot();

        // Each right parameter must now equal the left value it was saved from; every left
        // parameter must be unchanged.
        for (const auto& [id, oldValue] : before)
        {
            if (id.endsWith ("_right"))
                EXPECT_EQ (after.at (id), before.at (id.replace ("_right", "_left"))) << id;
            else
                EXPECT_EQ (after.at (id), oldValue) << id;
        }

        EXPECT_EQ (rig.right.presetBox.getText(), "Warm");
        EXPECT_EQ (rig.right.presetStore.currentPresetName.toString(), "Warm");
        // Forwarding must be enabled again once the recall is through.
        EXPECT_TRUE (rig.processor.getHidControlThread().forwardingEnabled.load());

        // One report, carrying the recalled state, instead of one per changed parameter.
        ASSERT_EQ (reports.size(), 1u);
        EXPECT_EQ (reports.front(), expectedReport (rig.parameters()));
        EXPECT_EQ (rig.right.knobs.gain_mid.getValue(), after.at ("gain_mid_right"));
    }
}

TEST_F (ChannelPanelTest, StepWithNoPresetsShowsNothingSelectedAndStillSendsTheState)
{
    PanelRig rig;
    auto unit = rig.connectUnit();

    // There are no presets yet; stepping forward must still push the current state once.
    rig.left.presetButtonRight.triggerClick();

    EXPECT_EQ (reportsAfterRecall (rig, *unit).size(), 1u);
    // Id 0 means nothing is selected.
    EXPECT_EQ (rig.left.presetBox.getSelectedId(), 0);
    EXPECT_TRUE (rig.messages.isEmpty());
}

TEST_F (ChannelPanelTest, ArrowsSelectTheEntryOfTheBoxAsLastFilled)
{
    PanelRig rig;
    rig.save (rig.left, "Bass");
    rig.save (rig.left, "Crisp");

    // Added from outside: listed by the store at once, shown by the boxes only after a save.
    rig.left.presetStore.saveToFile ("Air", "left");
    // The store lists "Air" at once, but the boxes are only refilled by a save, so they still hold
    // Bass and Crisp.
    rig.left.presetStore.currentPresetName = "Bass";

    // The store steps from "Bass" to "Air" through its own list, while the box, not refilled,
    // shows its entry 0, "Bass"; the step is awaited with pumpUntil.
    rig.left.presetButtonLeft.triggerClick();
    testhelpers::pumpUntil ([&] { return rig.left.presetStore.currentPresetName.toString() == "Air"; });

    EXPECT_EQ (rig.left.presetStore.currentPresetName.toString(), "Air");
    EXPECT_EQ (rig.left.presetBox.getText(), "Bass");   // position 0 of the box as it was filled
}

//==============================================================================
TEST_F (ChannelPanelTest, LinkedTheRightPanelShowsTheLeftValuesAndUnlinkedItsOwnAtOnce)
{
    PanelRig rig;
    auto& panel = rig.right;
    const auto controls = controlsOf (panel);
    const auto leftControls = controlsOf (rig.left);

    // Linking disables the right panel's controls, preset widgets, divider and most captions; only
    // the three band-gain captions stay enabled.
    panel.setLinked (true);

    juce::Array<juce::Component*> disabled (controls);
    disabled.addArray (juce::Array<juce::Component*> { &panel.presetButtonLeft, &panel.presetButtonRight,
                                                       &panel.savePreset, &panel.link, &panel.presetBox,
                                                       &panel.divider, &panel.knobs.loCaption,
                                                       &panel.knobs.midCaption, &panel.knobs.hiCaption,
                                                       &panel.knobs.gainInputCaption, &panel.knobs.gainOutputCaption,
                                                       &panel.knobs.loCutCaption, &panel.knobs.hiCutCaption });

    for (auto* control : disabled)
        EXPECT_FALSE (control->isEnabled()) << control->getName();

    for (auto* caption : { &panel.knobs.gainLoCaption, &panel.knobs.gainMidCaption, &panel.knobs.gainHiCaption })
        EXPECT_TRUE (caption->isEnabled());

    // While linked the controls show the values the channel follows, the left ones, and follow
    // them; the right channel's own values do not show and are not written through them.
    setUnusualValues (rig, "left");

    // The right channel's own knobs go to a quarter and its switches stay at their defaults, which
    // differ from the flipped left switches.
    for (const auto* base : baseIds)   // the right channel's own: knobs at a quarter, switches as they were
        if (! juce::String (base).contains ("button") && ! juce::String (base).contains ("switch"))
            rig.setNormalised (juce::String (base) + "_right", 0.25f);

    const auto rightOwn = rig.snapshot();
    std::vector<float> shownWhileLinked;

    for (int i = 0; i < controls.size(); ++i)
    {
        const auto id = controls[i]->getName();
        // ASSERT that the two channels really differ, so matching the left value proves the
        // control follows the left channel.
        ASSERT_NE (rig.value (id + "_left"), rig.value (id + "_right")) << id;
        EXPECT_EQ (shown (controls[i]), rig.value (id + "_left")) << id;
        EXPECT_EQ (shown (controls[i]), shown (leftControls[i])) << id;
        shownWhileLinked.push_back (shown (controls[i]));
    }

    // Showing the left values must not have written anything into the right parameters.
    EXPECT_EQ (rig.snapshot(), rightOwn);

    // Unlinking twice does no harm; the values show at once and the controls drive their
    // parameters again.
    panel.setLinked (false);
    // A second unlink must change nothing.
    panel.setLinked (false);

    for (auto* control : disabled)
        EXPECT_TRUE (control->isEnabled()) << control->getName();

    for (int i = 0; i < controls.size(); ++i)
    {
        auto* control = controls[i];
        const auto id = control->getName() + "_right";
        // Each control must now show a value different from the one it showed while linked, namely
        // the right channel's own.
        EXPECT_NE (rig.value (id), shownWhileLinked[(size_t) i]) << id;
        EXPECT_EQ (shown (control), rig.value (id)) << id;

        // Knobs go to their minimum and buttons flip, and the parameter must follow, which shows
        // the attachment is live again.
        if (auto* knob = dynamic_cast<juce::Slider*> (control))
            knob->setValue (knob->getMinimum(), juce::sendNotificationSync);
        else
            dynamic_cast<juce::Button*> (control)->setToggleState (! dynamic_cast<juce::Button*> (control)->getToggleState(),
                                                                    juce::sendNotificationSync);

        EXPECT_EQ (rig.value (id), shown (control)) << id;
    }
}

//==============================================================================
TEST_F (ChannelPanelTest, SavingRefreshesBothBoxesAndTheStoresKeepSeparateCurrentNames)
{
    PanelRig rig;
    rig.save (rig.left, "Air");
    // The right channel recalls "Air" so that its box and store have their own current preset
    // before the next save.
    rig.right.presetBox.setSelectedId (1, juce::sendNotificationSync);   // the right channel recalls Air
    ASSERT_EQ (rig.right.presetStore.currentPresetName.toString(), "Air");

    rig.save (rig.left, "Bright");

    EXPECT_EQ (rig.lastRequest.title, "Enter the name of the preset.");
    EXPECT_EQ (rig.lastRequest.folder, rig.presetFolder);
    EXPECT_EQ (rig.lastRequest.filePattern, "*.preset");
    EXPECT_TRUE (rig.presetFolder.getChildFile ("Bright.preset").existsAsFile());

    for (auto* box : { &rig.left.presetBox, &rig.right.presetBox })
    {
        // Items are sorted with 1-based ids: "Bright" is at index 1 with id 2.
        ASSERT_EQ (box->getNumItems(), 2);
        EXPECT_EQ (box->getItemText (1), "Bright");
        EXPECT_EQ (box->getItemId (1), 2);
    }

    // Only the saving panel selects the new preset; the other box keeps "Air", and each store
    // keeps its own current name.
    EXPECT_EQ (rig.left.presetBox.getText(), "Bright");
    EXPECT_EQ (rig.right.presetBox.getText(), "Air");
    EXPECT_EQ (rig.left.presetStore.currentPresetName.toString(), "Bright");
    EXPECT_EQ (rig.right.presetStore.currentPresetName.toString(), "Air");

    // Saving from the right channel refreshes the left box, keeping its selection.
    rig.save (rig.right, "Clean");
    EXPECT_EQ (rig.left.presetBox.getNumItems(), 3);
    EXPECT_EQ (rig.left.presetBox.getText(), "Bright");
    EXPECT_EQ (rig.right.presetBox.getText(), "Clean");
    EXPECT_TRUE (rig.messages.isEmpty()) << rig.messages.joinIntoString ("\n");
}

TEST_F (ChannelPanelTest, TheSavedNameIsTheChosenFilesNameWithoutItsLastExtension)
{
    struct Case { juce::String chosen; const char* saved; };
    const auto elsewhere = testhelpers::makeTempFolder ("elsewhere");

    // An absolute path elsewhere is saved under its name into the preset folder; only the last
    // extension is dropped; an extension alone or an empty file saves nothing.
    const Case cases[] = {
        { elsewhere.getChildFile ("Bright.preset").getFullPathName(), "Bright" },   // always into the preset folder
        { "x.y.preset", "x.y" },
        { "Plain", "Plain" },
        { "Bass.txt", "Bass" },
        { ".preset", nullptr },   // an extension only
        { {}, nullptr },          // cancelled
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen.toStdString());
        PanelRig rig;
        // An empty string stands for a cancelled dialog (a default File), an absolute path is used
        // as it is, and anything else goes inside the preset folder.
        const auto chosen = c.chosen.isEmpty() ? juce::File()
                          : juce::File::isAbsolutePath (c.chosen) ? juce::File (c.chosen)
                                                                  : rig.presetFolder.getChildFile (c.chosen);
        rig.saveThroughDialog (rig.left, chosen);

        if (c.saved == nullptr)
        {
            // Nothing saved: the store lists no names, the box is empty and the current name stays
            // empty.
            EXPECT_TRUE (rig.left.presetStore.getPresetNames().isEmpty());
            EXPECT_EQ (rig.left.presetBox.getNumItems(), 0);
            EXPECT_EQ (rig.left.presetStore.currentPresetName.toString(), "");
            continue;
        }

        EXPECT_TRUE (rig.presetFolder.getChildFile (juce::String (c.saved) + ".preset").existsAsFile());
        EXPECT_EQ (rig.left.presetBox.getText(), c.saved);
        EXPECT_EQ (rig.right.presetBox.getItemText (0), c.saved);
    }

    // The absolute path chosen outside the preset folder must never be written.
    EXPECT_FALSE (elsewhere.getChildFile ("Bright.preset").exists());
}

TEST_F (ChannelPanelTest, AFailedSaveIsReportedAndTheBoxesShowWhatIsReallyThere)
{
    // A folder below a plain file can never be created, whoever runs the test.
    const auto blocker = testhelpers::makeTempFolder ("blocked").getChildFile ("file");
    // A plain file at the place where the preset folder's parent should be, so that creating the
    // folder fails.
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    PanelRig rig (blocker.getChildFile ("presets"));

    rig.save (rig.left, "Bright");

    // Exactly one message naming the preset, and neither box gains an entry for the file that was
    // not written.
    ASSERT_EQ (rig.messages.size(), 1);
    EXPECT_TRUE (rig.messages[0].contains ("Bright")) << rig.messages[0];
    EXPECT_EQ (rig.left.presetBox.getNumItems(), 0);
    EXPECT_EQ (rig.left.presetBox.getSelectedId(), 0);
    EXPECT_EQ (rig.right.presetBox.getNumItems(), 0);
}

TEST_F (ChannelPanelTest, AMalformedPresetIsReportedNotAppliedAndTheBoxShowsThePresetInEffect)
{
    PanelRig rig;
    setUnusualValues (rig, "left");
    rig.save (rig.left, "Air");
    // A file with the preset extension but truncated XML.
    rig.presetFolder.getChildFile ("Broken.preset").replaceWithText ("<?xml version=\"1.0\"?>\n<TonewellEqualizer><PARAM");
    // Saving "Air" a second time overwrites it and refills both boxes with Air and Broken.
    rig.save (rig.left, "Air");   // refreshes both boxes: Air, Broken

    rig.right.presetBox.setSelectedId (1, juce::sendNotificationSync);
    const auto afterAir = rig.snapshot();
    ASSERT_TRUE (rig.messages.isEmpty()) << rig.messages.joinIntoString ("\n");

    // Choosing "Broken" must report it, change no parameter, keep "Air" as the current name and
    // put the box back on "Air".
    rig.right.presetBox.setSelectedId (2, juce::sendNotificationSync);

    ASSERT_EQ (rig.messages.size(), 1);
    EXPECT_TRUE (rig.messages[0].contains ("Broken")) << rig.messages[0];
    EXPECT_EQ (rig.snapshot(), afterAir);
    EXPECT_EQ (rig.right.presetStore.currentPresetName.toString(), "Air");
    EXPECT_EQ (rig.right.presetBox.getText(), "Air");
    // Forwarding must be enabled again after the failed recall.
    EXPECT_TRUE (rig.processor.getHidControlThread().forwardingEnabled.load());
}

TEST_F (ChannelPanelTest, ARecallThatFailsLeavesTheChannelAndTheBoxOnThePresetInEffect)
{
    enum class Trigger { chooseDeletedFile, previous, next, reload };

    for (auto trigger : { Trigger::chooseDeletedFile, Trigger::previous, Trigger::next, Trigger::reload })
    {
        SCOPED_TRACE ((int) trigger);
        PanelRig rig;
        setUnusualValues (rig, "left");
        rig.save (rig.left, "Air");
        rig.save (rig.left, "Bass");
        // The right channel starts on "Air", the preset whose state every failed recall must leave
        // in place.
        rig.right.presetBox.setSelectedId (1, juce::sendNotificationSync);
        ASSERT_EQ (rig.right.presetStore.currentPresetName.toString(), "Air");
        const auto inEffect = rig.snapshot();

        if (trigger == Trigger::chooseDeletedFile)
        {
            // The box still lists the file deleted since it was filled.
            ASSERT_TRUE (rig.presetFolder.getChildFile ("Bass.preset").deleteFile());
            // Id 2 is "Bass", which is still listed although its file is gone.
            rig.right.presetBox.setSelectedId (2, juce::sendNotificationSync);
        }
        else
        {
            // Both files stay listed but no longer parse, so any step or reload fails.
            for (const auto* name : { "Air.preset", "Bass.preset" })
                rig.presetFolder.getChildFile (name).replaceWithText ("no preset");

            auto& button = trigger == Trigger::previous ? rig.right.presetButtonLeft
                         : trigger == Trigger::next     ? rig.right.presetButtonRight
                                                        : rig.right.link;
            button.triggerClick();
            // These recalls report their failure later, so the test waits for the message.
            testhelpers::pumpUntil ([&] { return ! rig.messages.isEmpty(); });
        }

        ASSERT_EQ (rig.messages.size(), 1);
        // A deleted file is reported as "no longer" there; a failed step or reload names "Air".
        EXPECT_TRUE (rig.messages[0].contains (trigger == Trigger::chooseDeletedFile ? "no longer" : "Air"))
            << rig.messages[0];
        EXPECT_EQ (rig.snapshot(), inEffect);
        EXPECT_EQ (rig.right.presetStore.currentPresetName.toString(), "Air");
        EXPECT_EQ (rig.right.presetBox.getText(), "Air");
    }
}

TEST_F (ChannelPanelTest, ASaveDialogThatAnswersAfterThePanelIsGoneDoesNothing)
{
    AudioPluginAudioProcessor processor;
    juce::Component editor;
    juce::ComboBox otherBox;
    const auto folder = testhelpers::makeTempFolder ("late-dialog");
    // Declared outside the panel, so the dialog's answer can outlive the panel.
    std::function<void (const juce::File&)> pending;

    auto panel = std::make_unique<ChannelPanel> (processor.getParameterState(), processor.getControls(), "left", folder);
    panel->addControlsTo (editor, nullptr, nullptr, nullptr);
    panel->saveDialogLauncher = [&] (const ChannelPanel::SaveDialogRequest&, std::function<void (const juce::File&)> done)
    {
        pending = std::move (done);
    };
    panel->showSavePresetDialog (otherBox);
    // The panel is destroyed while its dialog is still open.
    panel.reset();

    ASSERT_TRUE (pending != nullptr);
    // Answering after the panel is gone must neither write the file nor refill the other box.
    pending (folder.getChildFile ("Late.preset"));
    EXPECT_FALSE (folder.getChildFile ("Late.preset").exists());
    EXPECT_EQ (otherBox.getNumItems(), 0);
}

//==============================================================================
TEST_F (ChannelPanelTest, RendersBothPanelsIntoAPicture)
{
    PanelRig rig;
    setUnusualValues (rig, "left");
    rig.save (rig.left, "Warm Vocal");
    // Linked for the snapshot, so the picture also shows the disabled right panel.
    rig.right.setLinked (true);

    const auto requested = juce::SystemStats::getEnvironmentVariable ("TQ7_RENDER_DIR", {});
    // TQ7_RENDER_DIR, when set, keeps the picture where it can be viewed; otherwise it goes to a
    // temporary folder.
    const auto folder = requested.isNotEmpty() ? juce::File (requested) : testhelpers::makeTempFolder ("renders");
    ASSERT_TRUE (folder.createDirectory());

    // Snapshot at scale 1 including child components, so image coordinates match component bounds.
    const auto image = rig.editor.createComponentSnapshot (rig.editor.getLocalBounds(), true, 1.0f);
    const auto file = folder.getChildFile ("channel_panels.png");
    ASSERT_TRUE (testhelpers::writePng (image, file));

    // The low-band caption is drawn in its band's colour above the left low knob.
    const auto caption = rig.left.knobs.loCaption.getBounds();
    bool captionColourFound = false;

    // Looks for a pixel whose red and green channels match the LO caption colour in the knob table
    // (red 0xF3, green 0x81), within the tolerances shown.
    for (int y = caption.getY(); y < caption.getBottom(); ++y)
        for (int x = caption.getX(); x < caption.getRight(); ++x)
            captionColourFound = captionColourFound
                                 || (image.getPixelAt (x, y).getRed() > 0xE0
                                     && std::abs (image.getPixelAt (x, y).getGreen() - 0x81) < 0x20);

    EXPECT_TRUE (captionColourFound);
}
