// kelvara-tq7's commands, run in-process against virtual units.

#include "CommandLine/CommandLine.h"
#include "Hardware/HidProtocol.h"
#include "Hardware/UnitLock.h"
#include "Presets/PresetFormat.h"
#include "Presets/PresetStore.h"
#include "Presets/PresetTestSupport.h"
#include "TestHelpers.h"

#include <VirtualUnit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

namespace
{
    using StateBytes = virtualunit::State;
    using Bytes = std::vector<std::pair<int, int>>;   // wire index, value byte

    /** What a command printed, safe to read while watch is still printing from the test thread. */
    struct Captured
    {
        juce::StringArray out() const { const juce::ScopedLock sl (lock); return outLines; }
        juce::StringArray err() const { const juce::ScopedLock sl (lock); return errLines; }

        commandline::Console console()
        {
            return { [this] (const juce::String& line) { const juce::ScopedLock sl (lock); outLines.add (line); },
                     [this] (const juce::String& line) { const juce::ScopedLock sl (lock); errLines.add (line); } };
        }

        juce::CriticalSection lock;
        juce::StringArray outLines, errLines;
    };

    struct Result
    {
        int code = -1;
        juce::StringArray out, err;
    };

    StateBytes with (StateBytes state, const Bytes& changes)
    {
        for (const auto& [index, value] : changes)
            state[(size_t) index] = (uint8_t) value;

        return state;
    }

    /** A state with some values away from the defaults, so that keeping them is visible. */
    StateBytes unusualState()
    {
        return with (virtualunit::defaultState(), { { 1, 30 }, { 3, 14 }, { 9, 33 }, { 12, 0 }, { 22, 30 }, { 17, 5 } });
    }

    std::vector<std::vector<uint8_t>> fullStateReports (const virtualunit::Unit& unit)
    {
        std::vector<std::vector<uint8_t>> result;

        for (const auto& report : unit.receivedReports())
            if (! report.bytes.empty() && report.bytes[0] == 0x04)
                result.push_back (report.bytes);

        return result;
    }

    StateBytes stateOfReport (const std::vector<uint8_t>& report)
    {
        StateBytes state {};
        std::copy (report.begin() + 1, report.begin() + 1 + virtualunit::numStateBytes, state.begin());
        return state;
    }

    /** A table row with its padding taken out. */
    juce::String cellsOf (const juce::String& row)
    {
        auto cells = juce::StringArray::fromTokens (row, false);
        cells.removeEmptyStrings();
        return cells.joinIntoString (" ");
    }

    bool anyLineContains (const juce::StringArray& lines, const juce::String& text)
    {
        for (const auto& line : lines)
            if (line.contains (text))
                return true;

        return false;
    }

    class CommandLineTest : public ::testing::Test
    {
    protected:
        void SetUp() override { virtualunit::Registry::instance().clear(); }
        void TearDown() override { virtualunit::Registry::instance().clear(); }

        std::shared_ptr<virtualunit::Unit> addUnit (const juce::String& serial, const StateBytes& state = virtualunit::defaultState(),
                                                    std::optional<virtualunit::Version> firmware = virtualunit::Version { 0, 4, 6 })
        {
            virtualunit::UnitConfig config;
            config.serialNumber = serial.toWideCharPointer();
            config.state = state;
            config.firmware = firmware;
            return virtualunit::Registry::instance().add (config);
        }

        /** Arguments split at blanks; quotes keep one together, as a shell does. */
        static juce::StringArray argumentsOf (const juce::String& commandLine)
        {
            auto args = juce::StringArray::fromTokens (commandLine, " ", "\"");

            for (auto& arg : args)
                arg = arg.unquoted();

            return args;
        }

        Result run (const juce::String& commandLine)
        {
            Captured captured;
            std::atomic<bool> stop { false };
            Result r;
            r.code = commandline::run (argumentsOf (commandLine), captured.console(), stop);
            r.out = captured.out();
            r.err = captured.err();
            return r;
        }

        /** Runs watch on this (the message) thread while `driver` acts on another; the driver
            gets the capture and the stop flag and must return when done. */
        Result runWatch (const juce::String& commandLine, std::function<void (Captured&, std::atomic<bool>&)> driver)
        {
            Captured captured;
            std::atomic<bool> stop { false };

            std::thread other ([&]
            {
                driver (captured, stop);
                stop = true;   // never leaves watch running, whatever the driver found
            });

            Result r;
            r.code = commandline::run (argumentsOf (commandLine), captured.console(), stop);
            other.join();
            r.out = captured.out();
            r.err = captured.err();
            return r;
        }

        /** Polls without the message loop: the loop belongs to the command running meanwhile. */
        static bool waitFor (const std::function<bool()>& condition)
        {
            for (int i = 0; i < 10000; ++i)
            {
                if (condition())
                    return true;

                juce::Thread::sleep (1);
            }

            return false;
        }
    };

    //==============================================================================
    TEST_F (CommandLineTest, ListShowsFirmwareCompatibilityAndWhoHoldsEachUnit)
    {
        auto current = addUnit ("TQ7-0001");
        auto old = addUnit ("OLD", virtualunit::defaultState(), virtualunit::Version { 0, 5, 0 });
        auto silent = addUnit ("QUIET", virtualunit::defaultState(), std::nullopt);
        auto held = addUnit ("BUSY");

        UnitLock window ("BUSY");
        ASSERT_TRUE (window.tryAcquire());

        const auto json = run ("list --json");
        ASSERT_EQ (json.code, 0) << json.err.joinIntoString ("\n");

        const auto parsed = juce::JSON::parse (json.out.joinIntoString ("\n"));
        const auto* units = parsed["units"].getArray();
        ASSERT_NE (units, nullptr);
        ASSERT_EQ (units->size(), 4);

        struct Expected { const char* serial; juce::var firmware, compatible; bool inUse; };
        const Expected expected[] { { "TQ7-0001", "0.4.6", true, false },
                                    { "OLD", "0.5.0", false, false },
                                    { "QUIET", {}, {}, false },
                                    { "BUSY", {}, {}, true } };

        for (size_t i = 0; i < std::size (expected); ++i)
        {
            const auto& unit = units->getReference ((int) i);
            SCOPED_TRACE (expected[i].serial);
            EXPECT_EQ (unit["serial"].toString(), expected[i].serial);
            EXPECT_EQ (unit["firmware"], expected[i].firmware);
            EXPECT_EQ (unit["compatible"], expected[i].compatible);
            EXPECT_EQ ((bool) unit["in_use"], expected[i].inUse);
        }

        // The held unit is not touched; the others are closed and free again.
        EXPECT_EQ (held->numReceivedReports(), 0u);
        EXPECT_EQ (current->numOpenHandles(), 0);
        EXPECT_FALSE (UnitLock::isHeldByAnyone ("TQ7-0001"));

        const auto text = run ("list");
        ASSERT_EQ (text.code, 0);
        ASSERT_EQ (text.out.size(), 5);
        EXPECT_TRUE (text.out[0].startsWith ("SERIAL"));
        EXPECT_EQ (cellsOf (text.out[1]), "TQ7-0001 0.4.6 yes no");
        EXPECT_EQ (cellsOf (text.out[2]), "OLD 0.5.0 no no");
        EXPECT_EQ (cellsOf (text.out[4]), "BUSY - - yes");
    }

    TEST_F (CommandLineTest, ListWithoutUnitsSucceedsWithAnEmptyList)
    {
        const auto json = run ("list --json");
        EXPECT_EQ (json.code, 0);
        EXPECT_EQ (juce::JSON::parse (json.out.joinIntoString ("\n"))["units"].size(), 0);
    }

    //==============================================================================
    TEST_F (CommandLineTest, GetPrintsEveryControlInItsUnitFromTheUnitsState)
    {
        auto unit = addUnit ("TQ7-0001", with (unusualState(), { { 34, 0 }, { 35, 40 } }));

        const auto all = run ("get TQ7-0001");
        ASSERT_EQ (all.code, 0) << all.err.joinIntoString ("\n");
        EXPECT_EQ (all.out.size(), 35);

        for (const auto* line : { "mid_left 3063 Hz", "gain_lo_left -3.0 dB", "mode Stereo", "hi_left 12.0 kHz",
                                  "hi_cut_left 26.5 kHz", "lo_switch_left Off", "in_button_left On", "gain_hi_right 5.0 dB",
                                  "lo_right 30 Hz", "gain_input_left 0 dB" })
            EXPECT_TRUE (all.out.contains (line)) << line << "\n" << all.out.joinIntoString ("\n");

        const auto some = run ("get TQ7-0001 mode mid_left");
        EXPECT_EQ (some.out, juce::StringArray ({ "mode Stereo", "mid_left 3063 Hz" }));

        // Reading sends nothing but state requests.
        for (const auto& report : unit->receivedReports())
            EXPECT_EQ (report.bytes, (std::vector<uint8_t> { 0x02, 0xFF, 0xFF }));
    }

    TEST_F (CommandLineTest, GetJsonGivesPlainValues)
    {
        addUnit ("TQ7-0001", with (unusualState(), { { 34, 0 }, { 36, 40 }, { 0, 47 } }));

        const auto r = run ("get TQ7-0001 --json");
        ASSERT_EQ (r.code, 0) << r.err.joinIntoString ("\n");

        const auto parsed = juce::JSON::parse (r.out.joinIntoString ("\n"));
        const auto controls = parsed["controls"];
        EXPECT_EQ (parsed["serial"].toString(), "TQ7-0001");
        ASSERT_NE (controls.getDynamicObject(), nullptr);
        EXPECT_EQ (controls.getDynamicObject()->getProperties().size(), 35);
        EXPECT_EQ ((int) controls["mid_left"], 3063);
        EXPECT_EQ ((double) controls["gain_lo_left"], -3.0);
        EXPECT_EQ (controls["mode"].toString(), "Mid Side");
        EXPECT_TRUE (controls["in_button_left"].isBool());
        EXPECT_FALSE ((bool) controls["lo_switch_left"]);
        EXPECT_EQ ((int) controls["hi_cut_left"], 26500);

        // Position 47 names no low frequency: said so rather than shown as some frequency.
        EXPECT_TRUE (controls["lo_left"].isVoid());
        EXPECT_TRUE (run ("get TQ7-0001 lo_left").out.contains ("lo_left unknown"));
    }

    //==============================================================================
    TEST_F (CommandLineTest, SetSendsOneFullStateReportWithTheTypedValuesSnappedAndKeepsTheRest)
    {
        struct Case { const char* assignments; Bytes bytes; const char* printed; };
        const Case cases[] {
            { "mid_left=3063", { { 1, 30 } }, "mid_left 3063 Hz" },
            { "mid_left=3000", { { 1, 30 } }, "mid_left 3063 Hz" },        // between two steps: the upper one
            { "lo_left=21", { { 0, 1 } }, "lo_left 22 Hz" },
            { "lo_cut_right=180Hz", { { 25, 40 } }, "lo_cut_right 180 Hz" },
            { "gain_lo_left=-3.5", { { 3, 13 } }, "gain_lo_left -3.5 dB" },
            { "gain_lo_left=-3.4", { { 3, 13 } }, "gain_lo_left -3.5 dB" },
            { "gain_mid_right=+10dB", { { 21, 40 } }, "gain_mid_right 10.0 dB" },
            { "gain_output_left=6", { { 7, 26 } }, "gain_output_left 6 dB" },
            { "in_button_left=off", { { 10, 0 } }, "in_button_left Off" },
            { "ins_button_right=ON", { { 28, 40 } }, "ins_button_right On" },
            { "mode=mid_side", { { 34, 0 }, { 36, 40 } }, "mode Mid Side" },
            { "\"mode=Dual Mono\"", {}, "mode Dual Mono" },
            { "gain_hi_left=1 gain_hi_left=2", { { 5, 24 } }, "gain_hi_left 2.0 dB" },   // the last one counts
            { "hi_left=12.5", { { 2, 22 } }, "hi_left 12.9 kHz" },          // in the unit the control shows: 12500 Hz
            { "hi_left=12929Hz", { { 2, 22 } }, "hi_left 12.9 kHz" },
            { "hi_cut_right=25", { { 26, 33 } }, "hi_cut_right 26.5 kHz" },  // no 25 kHz step
            { "mid_left=3.063kHz", { { 1, 30 } }, "mid_left 3063 Hz" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.assignments);
            virtualunit::Registry::instance().clear();
            auto unit = addUnit ("TQ7-0001", unusualState());

            const auto r = run ("set TQ7-0001 " + juce::String (c.assignments));
            ASSERT_EQ (r.code, 0) << r.err.joinIntoString ("\n");
            EXPECT_EQ (r.out, juce::StringArray (c.printed));

            const auto reports = fullStateReports (*unit);
            ASSERT_EQ (reports.size(), 1u);
            EXPECT_EQ (reports[0].size(), 63u);
            EXPECT_EQ (stateOfReport (reports[0]), with (unusualState(), c.bytes));
            EXPECT_EQ (unit->state(), with (unusualState(), c.bytes));
            EXPECT_FALSE (UnitLock::isHeldByAnyone ("TQ7-0001"));
        }
    }

    TEST_F (CommandLineTest, SetRejectsBadValuesAndUnknownControlsBeforeTouchingTheUnit)
    {
        struct Case { const char* assignments; juce::StringArray messages; };
        const Case cases[] {
            { "gain_lo_left=15", { "gain_lo_left", "-10.0 to 10.0 dB" } },
            { "gain_lo_left=loud", { "gain_lo_left", "-10.0 to 10.0 dB" } },
            { "gain_input_left=3kHz", { "gain_input_left", "-20 to 20 dB" } },
            { "mid_left=7000", { "mid_left", "200 to 6200 Hz" } },
            { "hi_left=12500", { "hi_left", "outside", "5.0 to 25.0 kHz" } },   // 12500 kHz
            { "hi_left=3dB", { "hi_left", "5.0 to 25.0 kHz" } },
            { "lo_cut_left=", { "lo_cut_left", "18 to 180 Hz" } },
            { "in_button_left=maybe", { "in_button_left", "on or off" } },
            { "mode=Quad", { "mode", "\"Dual Mono\", Stereo or \"Mid Side\"" } },
            { "volume=3", { "unknown control \"volume\"" } },
            { "gain_lo_left", { "CONTROL=VALUE" } },
            { "mid_left=3063 gain_hi_right=-11", { "gain_hi_right", "-10.0 to 10.0 dB" } },   // one bad value stops all
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.assignments);
            virtualunit::Registry::instance().clear();
            auto unit = addUnit ("TQ7-0001");

            const auto r = run ("set TQ7-0001 " + juce::String (c.assignments));
            EXPECT_EQ (r.code, 2);
            ASSERT_EQ (r.err.size(), 1) << r.err.joinIntoString ("\n");

            for (const auto& message : c.messages)
                EXPECT_TRUE (r.err[0].contains (message)) << r.err[0];

            EXPECT_EQ (unit->numReceivedReports(), 0u);
        }

        // Each bad value gets its own line.
        addUnit ("TQ7-0002");
        const auto two = run ("set TQ7-0002 mid_left=abc gain_lo_left=99 mode=Stereo");
        EXPECT_EQ (two.code, 2);
        EXPECT_EQ (two.err.size(), 2);
    }

    TEST_F (CommandLineTest, InStereoTheRightChannelFollowsTheLeftOne)
    {
        const auto stereo = with (unusualState(), { { 34, 0 }, { 35, 40 } });
        auto unit = addUnit ("TQ7-0001", stereo);

        // A right-channel control cannot be set on its own: refused, nothing sent.
        const auto refused = run ("set TQ7-0001 gain_lo_right=3");
        EXPECT_EQ (refused.code, 2);
        EXPECT_TRUE (anyLineContains (refused.err, "gain_lo_right follows gain_lo_left"));
        EXPECT_TRUE (fullStateReports (*unit).empty());

        ASSERT_EQ (run ("set TQ7-0001 gain_lo_left=3").code, 0);
        auto sent = stateOfReport (fullStateReports (*unit).back());
        EXPECT_EQ (sent[3], 26);
        EXPECT_EQ (sent[20], 26);

        // Switching to Stereo makes both channels equal, as the mode buttons do.
        auto dual = addUnit ("TQ7-0002", unusualState());
        ASSERT_EQ (run ("set TQ7-0002 mode=Stereo").code, 0);
        sent = stateOfReport (fullStateReports (*dual).back());

        for (int i = 0; i < 17; ++i)
            EXPECT_EQ (sent[(size_t) (i + 17)], sent[(size_t) i]) << "wire index " << i;
    }

    //==============================================================================
    TEST_F (CommandLineTest, MissingUnitsUnitsInUseAndSilentUnits)
    {
        auto unit = addUnit ("TQ7-0001");

        const auto missing = run ("get NOPE");
        EXPECT_EQ (missing.code, 3);
        EXPECT_EQ (missing.err, juce::StringArray ("kelvara-tq7: no unit NOPE (units present: TQ7-0001)"));

        {
            UnitLock window ("TQ7-0001");
            ASSERT_TRUE (window.tryAcquire());

            for (const auto* command : { "get TQ7-0001", "set TQ7-0001 mid_left=3063", "watch TQ7-0001", "brightness TQ7-0001 50" })
            {
                SCOPED_TRACE (command);
                const auto r = run (command);
                EXPECT_EQ (r.code, 3);
                ASSERT_EQ (r.err.size(), 1);
                EXPECT_TRUE (r.err[0].contains ("TQ7-0001 is in use")) << r.err[0];
            }

            EXPECT_EQ (unit->numReceivedReports(), 0u);
        }

        // A unit that does not answer in time: nothing is printed as if it had.
        unit->setReplyDelayMs (1000);
        const auto silent = run ("get TQ7-0001");
        EXPECT_EQ (silent.code, 1);
        EXPECT_TRUE (silent.out.isEmpty());
        EXPECT_TRUE (anyLineContains (silent.err, "did not answer"));

        const auto silentSet = run ("set TQ7-0001 mid_left=3063");
        EXPECT_EQ (silentSet.code, 1);
        EXPECT_TRUE (fullStateReports (*unit).empty());
    }

    //==============================================================================
    class CommandLinePresetTest : public CommandLineTest
    {
    protected:
        void SetUp() override
        {
            CommandLineTest::SetUp();
            folder = testhelpers::makeTempFolder ("cli-presets");
        }

        juce::File folder;
    };

    TEST_F (CommandLinePresetTest, SaveWritesTheChannelAsTheEditorsPresetStoreWouldAndItReadsItBack)
    {
        addUnit ("TQ7-0001", unusualState());
        const auto file = folder.getChildFile ("Right.preset");

        const auto r = run ("save TQ7-0001 --channel 2 \"" + file.getFullPathName() + "\"");
        ASSERT_EQ (r.code, 0) << r.err.joinIntoString ("\n");

        // The same values saved by the editor's store give the same bytes.
        presettest::ParameterHost host;
        host.setPlain ("gain_hi_right", 5.0f);
        host.setPlain ("lo_right", 30.0f);
        PresetStore store (host.state, folder);
        ASSERT_TRUE (store.saveToFile ("FromEditor", "right").wasOk());

        juce::MemoryBlock ours, editors;
        file.loadFileAsData (ours);
        folder.getChildFile ("FromEditor.preset").loadFileAsData (editors);
        EXPECT_EQ (ours, editors) << file.loadFileAsString();

        // And the editor's store recalls it.
        presettest::ParameterHost other;
        ASSERT_TRUE (PresetStore (other.state, folder).loadFromFile ("Right", "left").wasOk());
        EXPECT_EQ (other.value ("gain_hi_left"), 5.0f);
        EXPECT_EQ (other.value ("lo_left"), 30.0f);
    }

    TEST_F (CommandLinePresetTest, ApplySetsOneChannelInOneReport)
    {
        presettest::ParameterHost host;
        presettest::setChannel (host, presettest::unusualChannelValues(), "left");
        ASSERT_TRUE (PresetStore (host.state, folder).saveToFile ("Unusual", "left").wasOk());
        const auto file = folder.getChildFile ("Unusual.preset");

        auto unit = addUnit ("TQ7-0001", unusualState());
        const auto r = run ("apply TQ7-0001 --channel 2 \"" + file.getFullPathName() + "\"");
        ASSERT_EQ (r.code, 0) << r.err.joinIntoString ("\n");

        const auto reports = fullStateReports (*unit);
        ASSERT_EQ (reports.size(), 1u);
        const auto sent = stateOfReport (reports[0]);

        // The right channel carries the preset; the left channel and the mode are as they were.
        const auto expected = encodeFullState (host.state.copyState());

        for (int i = 0; i < 17; ++i)
        {
            EXPECT_EQ (sent[(size_t) (i + 17)], expected[(size_t) i]) << "wire index " << i + 17;
            EXPECT_EQ (sent[(size_t) i], unusualState()[(size_t) i]) << "wire index " << i;
        }

        for (int i = 34; i < 37; ++i)
            EXPECT_EQ (sent[(size_t) i], unusualState()[(size_t) i]);
    }

    TEST_F (CommandLinePresetTest, ApplyRefusesWhatItCannotApplyAndSendsNothing)
    {
        auto unit = addUnit ("TQ7-0001", with (unusualState(), { { 34, 0 }, { 35, 40 } }));
        presettest::writeFile (folder.getChildFile ("Broken.preset"), "<TonewellEqualizer><PARAM id=");
        presettest::ParameterHost host;
        ASSERT_TRUE (PresetStore (host.state, folder).saveToFile ("Good", "left").wasOk());

        struct Case { juce::String arguments; const char* message; };
        const Case cases[] {
            { "--channel 1 \"" + folder.getChildFile ("Missing.preset").getFullPathName() + "\"", "Missing.preset" },
            { "--channel 1 \"" + folder.getChildFile ("Broken.preset").getFullPathName() + "\"", "Broken.preset" },
            { "\"" + folder.getChildFile ("Good.preset").getFullPathName() + "\"", "--channel 1 or 2" },
            { "--channel 3 \"" + folder.getChildFile ("Good.preset").getFullPathName() + "\"", "--channel takes 1 or 2" },
            { "--channel 2 \"" + folder.getChildFile ("Good.preset").getFullPathName() + "\"", "while the mode is Stereo" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.arguments);
            const auto r = run ("apply TQ7-0001 " + c.arguments);
            EXPECT_EQ (r.code, 2);
            EXPECT_TRUE (anyLineContains (r.err, c.message)) << r.err.joinIntoString ("\n");
        }

        EXPECT_TRUE (fullStateReports (*unit).empty());
    }

    //==============================================================================
    TEST_F (CommandLineTest, WatchPrintsEachControlTurnedOnTheUnitUntilStopped)
    {
        auto unit = addUnit ("TQ7-0001");
        bool heldMeanwhile = false;

        const auto r = runWatch ("watch TQ7-0001", [&] (Captured& captured, std::atomic<bool>&)
        {
            if (! waitFor ([&] { return unit->numOpenHandles() == 1; }))
                return;

            heldMeanwhile = UnitLock::isHeldByAnyone ("TQ7-0001");
            unit->turnControl (3, 14);     // low gain, left
            unit->turnControl (37, 200);   // a device-only index: no control
            unit->turnControl (0, 47);     // a position that names no frequency
            unit->turnControl (35, 40);    // the Stereo button
            unit->turnControl (35, 0);     // ... released
            unit->turnControl (19, 40);    // high frequency, right
            waitFor ([&] { return captured.out().size() >= 3; });
        });

        EXPECT_EQ (r.code, 0) << r.err.joinIntoString ("\n");
        EXPECT_EQ (r.out, juce::StringArray ({ "gain_lo_left -3.0 dB", "mode Stereo", "hi_right 25.0 kHz" }));
        EXPECT_EQ (r.err.size(), 1);
        EXPECT_TRUE (anyLineContains (r.err, "lo_left reported position 47"));
        EXPECT_TRUE (heldMeanwhile);
        EXPECT_FALSE (UnitLock::isHeldByAnyone ("TQ7-0001"));
        EXPECT_EQ (unit->numOpenHandles(), 0);
        EXPECT_EQ (unit->numReceivedReports(), 0u);   // watching sends nothing
    }

    TEST_F (CommandLineTest, WatchJsonPrintsOneObjectPerLine)
    {
        auto unit = addUnit ("TQ7-0001");

        const auto r = runWatch ("watch TQ7-0001 --json", [&] (Captured& captured, std::atomic<bool>&)
        {
            if (! waitFor ([&] { return unit->numOpenHandles() == 1; }))
                return;

            unit->turnControl (1, 30);
            unit->turnControl (27, 0);
            waitFor ([&] { return captured.out().size() >= 2; });
        });

        ASSERT_EQ (r.code, 0);
        ASSERT_EQ (r.out.size(), 2);

        const auto first = juce::JSON::parse (r.out[0]);
        EXPECT_EQ (first["control"].toString(), "mid_left");
        EXPECT_EQ ((int) first["value"], 3063);
        EXPECT_TRUE (juce::Time::fromISO8601 (first["time"].toString()).toMilliseconds() > 0);

        const auto second = juce::JSON::parse (r.out[1]);
        EXPECT_EQ (second["control"].toString(), "in_button_right");
        EXPECT_TRUE (second["value"].isBool());
        EXPECT_FALSE ((bool) second["value"]);
    }

    TEST_F (CommandLineTest, WatchEndsWithAnErrorWhenTheUnitIsUnplugged)
    {
        auto unit = addUnit ("TQ7-0001");

        const auto r = runWatch ("watch TQ7-0001", [&] (Captured& captured, std::atomic<bool>& stop)
        {
            if (! waitFor ([&] { return unit->numOpenHandles() == 1; }))
                return;

            unit->turnControl (7, 26);

            if (! waitFor ([&] { return captured.out().size() >= 1; }))
                return;

            unit->setPlugged (false);

            // Only a watch that never notices is stopped by hand.
            waitFor ([&] { return ! captured.err().isEmpty(); });
            juce::ignoreUnused (stop);
        });

        EXPECT_EQ (r.code, 1);
        EXPECT_EQ (r.out, juce::StringArray ("gain_output_left 6 dB"));
        EXPECT_EQ (r.err, juce::StringArray ("kelvara-tq7: TQ7-0001 went away"));
        EXPECT_FALSE (UnitLock::isHeldByAnyone ("TQ7-0001"));
    }

    //==============================================================================
    TEST_F (CommandLineTest, BrightnessSendsOneSetValueReportInRangeAndNamesTheRangeOtherwise)
    {
        auto unit = addUnit ("TQ7-0001");

        for (const auto& [setting, byte] : { std::pair { "1", 2 }, std::pair { "50", 127 }, std::pair { "100", 255 } })
        {
            SCOPED_TRACE (setting);
            unit->clearLogs();
            EXPECT_EQ (run ("brightness TQ7-0001 " + juce::String (setting)).code, 0);

            const auto values = unit->setValues();
            ASSERT_EQ (values.size(), 1u);
            EXPECT_EQ (values[0].index, 37);
            EXPECT_EQ (values[0].value, byte);
        }

        unit->clearLogs();

        for (const auto* setting : { "0", "101", "-5", "50.5", "bright" })
        {
            SCOPED_TRACE (setting);
            const auto r = run ("brightness TQ7-0001 " + juce::String (setting));
            EXPECT_EQ (r.code, 2);
            ASSERT_EQ (r.err.size(), 1);
            EXPECT_TRUE (r.err[0].contains ("1 to 100")) << r.err[0];
        }

        EXPECT_EQ (unit->numReceivedReports(), 0u);
    }

    TEST_F (CommandLineTest, UsageErrorsExitWithTwoAndHelpListsEveryCommand)
    {
        const auto help = run ("--help");
        EXPECT_EQ (help.code, 0);

        for (const auto* command : { "list", "get", "set", "apply", "save", "watch", "brightness" })
            EXPECT_TRUE (anyLineContains (help.out, "kelvara-tq7 " + juce::String (command))) << command;

        for (const auto* commandLine : { "", "frobnicate", "set TQ7-0001 mid_left=3063 --json", "get TQ7-0001 --channel 1",
                                         "list extra", "get", "get TQ7-0001 --verbose", "watch", "get TQ7-0001 volume" })
        {
            SCOPED_TRACE (commandLine);
            const auto r = run (commandLine);
            EXPECT_EQ (r.code, 2);
            EXPECT_EQ (r.err.size(), 1);
            EXPECT_TRUE (r.out.isEmpty());
        }
    }
} // namespace
