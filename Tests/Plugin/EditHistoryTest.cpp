/*
 * Tests the undo/redo history and the A/B compare of a processor linked to a virtual unit. The
 * fixture adds one unit called "UND" and connects it. Its helpers act like an on-screen control
 * gesture or a turn of a knob on the unit, count the full-state reports the unit receives for an
 * action, and check that the bytes the unit holds match the encoded parameters. The first test
 * runs a table of actions and calls SetUp and TearDown itself for each one, so every action starts
 * from a freshly connected unit. The other tests cover how steps join, how many steps are kept,
 * that automation and loaded states make no step, and how both compare settings are saved and
 * loaded.
 */
#include "Hardware/LinkTestSupport.h"

#include "Core/Parameters.h"

#include <functional>
#include <map>

// Undo, redo and the A/B compare, on a processor driving a virtual unit.

using linktest::fullStateReports;

namespace
{
    // Makes the protected fixture members public so that the lambdas in the action table, which
    // only get an EditHistoryTest&, can reach them.
    struct EditHistoryTest : linktest::LinkFixture
    {
        // The table's actions reach these through the fixture.
        using LinkFixture::clock;
        using LinkFixture::connect;
        using LinkFixture::link;
        using LinkFixture::processor;
        using LinkFixture::set;
        using LinkFixture::state;
        using LinkFixture::allValues;
        using LinkFixture::valueOf;

        // If the unit does not connect, ASSERT_TRUE returns from SetUp early, so the test fails
        // before any history check runs.
        void SetUp() override
        {
            LinkFixture::SetUp();
            unit = addUnit ("UND");
            ASSERT_TRUE (connect ("UND", *unit));
        }

        EditHistory& history() { return processor->getEditHistory(); }

        /** As an attachment does when the user sets a control: one gesture. */
        void gesture (const juce::String& id, std::initializer_list<float> realValues)
        {
            // Every value is set between one begin and one end call, so the whole list counts as a
            // single gesture. For example, a drag through 1, 2.5 and 4 is expected to give one
            // undo step.
            auto& p = parameter (id);
            p.beginChangeGesture();

            for (auto v : realValues)
                p.setValueNotifyingHost (p.convertTo0to1 (v));

            p.endChangeGesture();
        }

        /** Runs `action` and returns how many full-state reports the unit got for it. */
        size_t reportsFor (const std::function<void()>& action)
        {
            // Reports still queued from earlier work are drained first, so that only the reports
            // caused by the action are counted.
            EXPECT_TRUE (drain (*unit));
            const auto before = fullStateReports (*unit).size();
            action();
            EXPECT_TRUE (drain (*unit));
            return fullStateReports (*unit).size() - before;
        }

        /** The unit's own state matches the parameters (it got them in its last report). */
        bool unitHoldsParameters()
        {
            // Builds a tree with the same root type and PARAM children (id, value) for every
            // parameter that has an ID, and encodes it with encodeFullState. It then checks the
            // unit's held bytes against the leading bytes of that block.
            juce::ValueTree live ("TonewellEqualizer");

            for (auto* p : processor->getParameters())
                if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                    live.appendChild (juce::ValueTree ("PARAM", { { "id", withId->paramID },
                                                                  { "value", valueOf (withId->paramID) } }),
                                      nullptr);

            const auto block = encodeFullState (live);
            const auto held = unit->state();
            return std::equal (held.begin(), held.end(), block.begin());
        }

        void turnOnUnit (int index, int value)
        {
            // The parameter's normalised value is read before the turn. The wait ends once it
            // changes, which shows that the unit's notification has reached the processor. On a
            // timeout, the assertion message names the ID.
            const auto id = idOfDeviceNumber (index);
            const auto before = parameter (id).getValue();
            unit->turnControl (index, value);
            ASSERT_TRUE (testhelpers::pumpUntil ([&] { return parameter (id).getValue() != before; })) << id;
        }

        std::shared_ptr<virtualunit::Unit> unit;
    };
} // namespace

TEST_F (EditHistoryTest, EachActionIsOneStepThatUndoAndRedoSendAsOneReport)
{
    // prepare runs after the fixture is reset but before the check that nothing can be undone, and
    // before the baseline snapshot. So whatever it changes is neither an undo step nor part of the
    // action's step.
    struct Action
    {
        const char* what;
        std::function<void (EditHistoryTest&)> perform;
        std::function<void (EditHistoryTest&)> prepare = [] (EditHistoryTest&) {};
    };

    const Action actions[] {
        { "a knob drag", [] (EditHistoryTest& t) { t.gesture ("gain_mid_left", { 1.0f, 2.5f, 4.0f }); } },
        { "a typed value", [] (EditHistoryTest& t) { t.gesture ("hi_right", { (float) highFreqTable[30] }); } },
        { "a button", [] (EditHistoryTest& t) { t.gesture ("lo_cut_switch_left", { 1.0f }); } },
        { "a mode change with its copies", [] (EditHistoryTest& t)
          {
              t.gesture ("mode", { 1.0f });
              // After the mode gesture, the left channel is copied to the right. The wait ends
              // when gain_lo_right reaches the 3 that prepare set on the left, so the copy has
              // landed before the values are compared.
              copyLeftToRight (t.processor->getControls(), t.link().getAliveFlag());
              ASSERT_TRUE (testhelpers::pumpUntil ([&] { return t.valueOf ("gain_lo_right") == 3.0f; }));
          },
          [] (EditHistoryTest& t) { t.set ("gain_lo_left", 3.0f); } },   // so that the copies change the right channel
        { "a preset recall", [] (EditHistoryTest& t)
          {
              // As the channel panel recalls one: many values, no gestures, one report.
              const EditHistory::ScopedStep step (&t.history());
              // Forwarding is off while the three values are set, so they are not sent one by one.
              // The single sendFullState request afterwards gives the one report the test expects,
              // and the ScopedStep groups the values into one undo step.
              t.link().forwardingEnabled = false;
              t.set ("gain_input_left", 6.0f);
              t.set ("mid_left", (float) midFreqTable[5]);
              t.set ("hi_cut_switch_left", 1.0f);
              t.link().forwardingEnabled = true;
              t.link().enqueue ({ CommandKind::sendFullState });
          } },
        { "Restore Hardware State", [] (EditHistoryTest& t)
          {
              // The step is opened before the restore is queued, so the values that arrive from
              // the unit later are recorded in that step. The wait ends when the restored right
              // low gain differs from 0.
              t.history().beginOpenStep();
              t.link().enqueue ({ CommandKind::restoreFromDevice });
              ASSERT_TRUE (testhelpers::pumpUntil ([&] { return t.valueOf ("gain_lo_right") != 0.0f; }));
          },
          [] (EditHistoryTest& t)
          {
              // The unit held other settings when it was connected; the restore brings them back.
              t.processor = nullptr;
              // The processor is dropped before the unit's state changes, and a new one connects
              // to a unit already holding other values. The restore in perform therefore has
              // something to change.
              auto held = virtualunit::defaultState();
              held[3] = 30;   // low gain, left
              held[20] = 5;   // low gain, right
              t.unit->setState (held);
              t.processor = std::make_unique<AudioPluginAudioProcessor> (t.clock.function());
              ASSERT_TRUE (t.connect ("UND", *t.unit));
          } },
        { "A/B switch", [] (EditHistoryTest& t) { t.processor->flipCompare(); },
          [] (EditHistoryTest& t) { t.set ("gain_hi_left", -4.0f); } },   // B keeps the defaults it started with
        { "controls turned on the unit", [] (EditHistoryTest& t)
          {
              // The clock is not advanced between the three turns of the same control, so the test
              // expects them to join into one step.
              t.turnOnUnit (5, 30);   // high gain, left: three detents in quick succession
              t.turnOnUnit (5, 31);
              t.turnOnUnit (5, 32);
          } },
    };

    for (const auto& action : actions)
    {
        SCOPED_TRACE (action.what);
        // The fixture is rebuilt for every table entry, and TearDown at the end of the loop
        // releases it again.
        SetUp();
        // Host automation before the action is no step of its own.
        set ("gain_output_right", 2.0f);
        // Both the automation just above and prepare must leave the history empty, which the next
        // check confirms.
        action.prepare (*this);
        EXPECT_FALSE (history().canUndo());

        const auto before = allValues();
        const auto bBefore = processor->isCompareBInUse();
        action.perform (*this);
        ASSERT_TRUE (drain (*unit));
        const auto after = allValues();
        // If the action changed nothing, the undo and redo checks below would pass without proving
        // anything.
        ASSERT_NE (before, after);
        EXPECT_EQ (history().getNumUndoSteps(), 1u);

        EXPECT_EQ (reportsFor ([&] { EXPECT_TRUE (history().undo()); }), 1u);
        EXPECT_EQ (allValues(), before);
        // Undo also restores which compare setting was in use, which matters for the A/B entry.
        EXPECT_EQ (processor->isCompareBInUse(), bBefore);
        EXPECT_TRUE (unitHoldsParameters());
        EXPECT_FALSE (history().canUndo());

        EXPECT_EQ (reportsFor ([&] { EXPECT_TRUE (history().redo()); }), 1u);
        EXPECT_EQ (allValues(), after);
        EXPECT_TRUE (unitHoldsParameters());
        EXPECT_FALSE (history().canRedo());
        TearDown();
    }
}

TEST_F (EditHistoryTest, StepsJoinOnlyForOneControlWithinAShortTime)
{
    // Holds a snapshot after each expected step, starting with the initial values, so states[i -
    // 1] is what undoing step i should give.
    std::vector<std::map<juce::String, float>> states { allValues() };

    turnOnUnit (3, 22);
    // Half of joinMs keeps the second turn of control 3 within the join window.
    clock.advance (EditHistory::joinMs / 2);
    turnOnUnit (3, 23);                            // joins
    states.push_back (allValues());
    // One millisecond past joinMs ends the window, so the next turn starts a new step.
    clock.advance (EditHistory::joinMs + 1);
    turnOnUnit (3, 24);                            // too late: a step of its own
    states.push_back (allValues());
    turnOnUnit (4, 30);                            // another control
    states.push_back (allValues());
    gesture ("gain_hi_left", { 2.0f });            // and one on screen
    states.push_back (allValues());

    // The four steps are: turns 22 and 23 joined, turn 24, control 4, and the on-screen gesture.
    EXPECT_EQ (history().getNumUndoSteps(), 4u);

    for (auto i = states.size() - 1; i > 0; --i)
    {
        EXPECT_TRUE (history().undo());
        EXPECT_EQ (allValues(), states[i - 1]) << i;
    }

    // Once every step is undone, a further undo reports false.
    EXPECT_FALSE (history().undo());

    for (size_t i = 1; i < states.size(); ++i)
    {
        EXPECT_TRUE (history().redo());
        EXPECT_EQ (allValues(), states[i]) << i;
    }
}

TEST_F (EditHistoryTest, KeepsAtLeastAHundredStepsAndANewStepDropsWhatWasUndone)
{
    // The values alternate between -3 (odd i) and 3 (even i), and each gesture is followed by more
    // than joinMs. So every one of the 120 gestures should be its own step.
    for (int i = 1; i <= 120; ++i)
    {
        gesture ("gain_input_left", { i % 2 == 0 ? 3.0f : -3.0f });
        clock.advance (EditHistory::joinMs + 1);
    }

    int undone = 0;

    while (history().undo())
        ++undone;

    // At least 100 of the 120 steps must be undoable. After undoing all that remain, the value is
    // expected back at 0.
    EXPECT_GE (undone, 100);
    EXPECT_EQ (valueOf ("gain_input_left"), 0.0f);

    ASSERT_TRUE (history().redo());
    ASSERT_TRUE (history().canRedo());
    // A new gesture after a redo discards the steps that are still redoable.
    gesture ("gain_output_left", { 3.0f });
    EXPECT_FALSE (history().canRedo());
}

TEST_F (EditHistoryTest, HostAutomationAndLoadedStatesAreNoSteps)
{
    // Values set through set() are expected to create no step, and neither is loading the saved
    // block below.
    set ("gain_lo_left", 4.0f);
    set ("mode", 2.0f);

    juce::MemoryBlock block;
    processor->getStateInformation (block);
    set ("gain_lo_left", -4.0f);
    processor->setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (valueOf ("gain_lo_left"), 4.0f);
    EXPECT_FALSE (history().canUndo());
    EXPECT_FALSE (history().undo());
}

//==============================================================================
TEST_F (EditHistoryTest, FlipSwapsTheSettingsAndCopyMakesThemEqual)
{
    // A is changed before the first flip, so B still holds the values A had at the start.
    set ("gain_lo_left", 3.0f);
    EXPECT_FALSE (processor->isCompareBInUse());

    // B starts equal to what A was at the start.
    EXPECT_EQ (reportsFor ([&] { processor->flipCompare(); }), 1u);
    EXPECT_TRUE (processor->isCompareBInUse());
    EXPECT_EQ (valueOf ("gain_lo_left"), 0.0f);
    EXPECT_TRUE (unitHoldsParameters());

    set ("mode", 1.0f);
    set ("hi_right", (float) highFreqTable[2]);
    const auto settingB = allValues();

    EXPECT_EQ (reportsFor ([&] { processor->flipCompare(); }), 1u);
    EXPECT_FALSE (processor->isCompareBInUse());
    EXPECT_EQ (valueOf ("gain_lo_left"), 3.0f);
    EXPECT_EQ (valueOf ("mode"), 0.0f);

    // Flipping back to B shows the settings made while B was in use.
    processor->flipCompare();
    EXPECT_EQ (allValues(), settingB);

    // Copy B over A: flipping changes nothing any more.
    processor->copyCompare();
    // After the copy, B stays in use and A holds the same values, so the flip below leaves the
    // values unchanged.
    EXPECT_TRUE (processor->isCompareBInUse());
    processor->flipCompare();
    EXPECT_FALSE (processor->isCompareBInUse());
    EXPECT_EQ (allValues(), settingB);

    // Undoing the copy brings the old A back as the other setting.
    history().undo();   // the flip
    history().undo();   // the copy
    // With the copy undone, B is in use again and A holds its old value of 3 once more.
    EXPECT_TRUE (processor->isCompareBInUse());
    processor->flipCompare();
    EXPECT_EQ (valueOf ("gain_lo_left"), 3.0f);
}

TEST_F (EditHistoryTest, BothSettingsAreStoredAndRestored)
{
    // A gets gain_lo_left 3, and B gets mid_right -5 and mode 2. The save below is taken while B
    // is in use.
    set ("gain_lo_left", 3.0f);
    processor->flipCompare();
    set ("gain_mid_right", -5.0f);
    set ("mode", 2.0f);

    juce::MemoryBlock block;
    processor->getStateInformation (block);
    const auto settingB = allValues();

    // A new processor loads the block, and it must come back with B in use, the same values and an
    // empty history.
    processor = std::make_unique<AudioPluginAudioProcessor> (clock.function());
    processor->setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_TRUE (processor->isCompareBInUse());
    EXPECT_EQ (allValues(), settingB);
    EXPECT_FALSE (processor->getEditHistory().canUndo());

    processor->flipCompare();
    EXPECT_EQ (valueOf ("gain_lo_left"), 3.0f);
    EXPECT_EQ (valueOf ("gain_mid_right"), 0.0f);
    EXPECT_EQ (valueOf ("mode"), 0.0f);

    // Saved again, both settings are stored as they were.
    juce::MemoryBlock again;
    // Flipping back to B before saving again makes the in-use setting match the first save, so the
    // two COMPARE elements can be compared as strings.
    processor->flipCompare();
    processor->getStateInformation (again);
    // Returns the COMPARE child as a string, or an empty string when the XML or the child is
    // missing.
    const auto compareOf = [] (const juce::MemoryBlock& b)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (b.getData(), (int) b.getSize());
        return xml != nullptr && xml->getChildByName ("COMPARE") != nullptr ? xml->getChildByName ("COMPARE")->toString() : juce::String();
    };
    EXPECT_TRUE (compareOf (block).contains ("in_use=\"B\""));
    EXPECT_EQ (compareOf (again), compareOf (block));
}

TEST_F (EditHistoryTest, StatesWithoutACompareLoadAsAWithBEqualToIt)
{
    set ("gain_lo_left", 3.0f);
    processor->flipCompare();   // B in use and different: the old state must replace all of it

    // Builds an older-format state holding only two PARAM entries, plus whatever compare markup
    // the case adds.
    const auto old = [] (const juce::String& compare)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<TonewellEqualizer>"
                                                                "<PARAM id=\"gain_lo_left\" value=\"-2\"/>"
                                                                "<PARAM id=\"mode\" value=\"1\"/>" + compare
                                                                + "</TonewellEqualizer>"),
                                               block);
        return block;
    };

    struct Case { const char* what; juce::String compare; bool bInUse; float otherGainLo; };
    // With no compare, both settings equal the loaded values. With NaN and overflowing values, B
    // is in use but the bad settings leave B equal to what was loaded. With in_use "x", A is in
    // use, and the stored 99 is expected to read back as 10.
    const Case cases[] {
        { "no compare", "", false, -2.0f },
        { "garbage values", "<COMPARE in_use=\"B\"><SETTING parameter=\"gain_lo_left\" value=\"nan\"/>"
                            "<SETTING parameter=\"gain_lo_left\" value=\"1e999\"/></COMPARE>", true, -2.0f },
        { "out of range", "<COMPARE in_use=\"x\"><SETTING parameter=\"gain_lo_left\" value=\"99\"/></COMPARE>", false, 10.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto block = old (c.compare);
        processor->setStateInformation (block.getData(), (int) block.getSize());

        // In every case the loaded values are the ones in use, and mode is 1 on both sides because
        // no case stores a mode setting.
        EXPECT_EQ (processor->isCompareBInUse(), c.bInUse);
        EXPECT_EQ (valueOf ("gain_lo_left"), -2.0f);
        EXPECT_EQ (valueOf ("mode"), 1.0f);

        processor->flipCompare();
        EXPECT_EQ (valueOf ("gain_lo_left"), c.otherGainLo);
        EXPECT_EQ (valueOf ("mode"), 1.0f);
        processor->flipCompare();

        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        int compares = 0;

        // Saving after such a load must write exactly one COMPARE element.
        for (auto* child : xml->getChildIterator())
            compares += child->hasTagName ("COMPARE") ? 1 : 0;

        EXPECT_EQ (compares, 1);
    }
}
