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

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif
#include <utility>

namespace
{
    using StateBytes = virtualunit::State;
    using Bytes = std::vector<std::pair<int, int>>;   // wire index, value byte

    /** What a command printed, safe to read while watch is still printing from the test thread. */
    struct Captured
    {
        // Copies the lines under the lock, giving a steady snapshot while watch may still be
        // adding lines on the message thread.
        juce::StringArray out() const { const juce::ScopedLock sl (lock); return outLines; }
        juce::StringArray err() const { const juce::ScopedLock sl (lock); return errLines; }

        commandline::Console console()
        {
            // Each callback appends one printed line under the same lock; the console keeps a
            // pointer to this object, so the object must outlive the command it is given to.
            return { [this] (const juce::String& line) { const juce::ScopedLock sl (lock); outLines.add (line); },
                     [this] (const juce::String& line) { const juce::ScopedLock sl (lock); errLines.add (line); } };
        }

        juce::CriticalSection lock;
        juce::StringArray outLines, errLines;
    };

    // code stays -1 unless a command ran and returned.
    struct Result
    {
        int code = -1;
        juce::StringArray out, err;
    };

    // Takes the state by value and overwrites only the listed wire indices: with (state, { { 1, 30
    // } }) returns a copy whose byte 1 is 30.
    StateBytes with (StateBytes state, const Bytes& changes)
    {
        for (const auto& [index, value] : changes)
            state[(size_t) index] = (uint8_t) value;

        return state;
    }

    /** A state with some values away from the defaults, so that keeping them is visible. */
    StateBytes unusualState()
    {
        // Traced through the tests below: mid_left 3063 Hz, gain_lo_left -3.0 dB, hi_cut_left 26.5
        // kHz, lo_switch_left off, gain_hi_right 5.0 dB and lo_right 30 Hz; the mode bytes keep
        // their defaults, so the unit stays in Dual Mono.
        return with (virtualunit::defaultState(), { { 1, 30 }, { 3, 14 }, { 9, 33 }, { 12, 0 }, { 22, 30 }, { 17, 5 } });
    }

    std::vector<std::vector<uint8_t>> fullStateReports (const virtualunit::Unit& unit)
    {
        std::vector<std::vector<uint8_t>> result;

        // Keeps only reports whose first byte is 0x04; other reports, such as the state requests
        // that start with 0x02, are left out.
        for (const auto& report : unit.receivedReports())
            if (! report.bytes.empty() && report.bytes[0] == 0x04)
                result.push_back (report.bytes);

        return result;
    }

    StateBytes stateOfReport (const std::vector<uint8_t>& report)
    {
        StateBytes state {};
        // Skips the leading report byte and copies the state bytes after it; the tests check that
        // a report is 63 bytes long before comparing it.
        std::copy (report.begin() + 1, report.begin() + 1 + virtualunit::numStateBytes, state.begin());
        return state;
    }

    /** A table row with its padding taken out. */
    juce::String cellsOf (const juce::String& row)
    {
        // Splits at whitespace without keeping quoted text together, so "OLD    0.5.0   no   no"
        // becomes "OLD 0.5.0 no no" whatever the column widths.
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

    // Exit codes as these tests expect them: 0 for success, 1 when a unit fails, refuses or does
    // not answer, 2 for a usage or value error, 3 when a unit is missing or in use.
    class CommandLineTest : public ::testing::Test
    {
    protected:
        // The registry is shared by every test, so it is emptied before and after each one and no
        // unit outlives its test.
        void SetUp() override { virtualunit::Registry::instance().clear(); }
        void TearDown() override { virtualunit::Registry::instance().clear(); }

        std::shared_ptr<virtualunit::Unit> addUnit (const juce::String& serial, const StateBytes& state = virtualunit::defaultState(),
                                                    std::optional<virtualunit::Version> firmware = virtualunit::Version { 0, 4, 6 })
        {
            // Firmware 0.4.6 is what the list test expects to be shown as compatible; std::nullopt
            // gives a unit that reports no firmware.
            virtualunit::UnitConfig config;
            config.serialNumber = serial.toWideCharPointer();
            config.state = state;
            config.firmware = firmware;
            return virtualunit::Registry::instance().add (config);
        }

        /** Arguments split at blanks; quotes keep one together, as a shell does. */
        static juce::StringArray argumentsOf (const juce::String& commandLine)
        {
            // Breaks at blanks with double quotes grouping, then strips the quotes: a quoted
            // "mode=Dual Mono" becomes the single argument mode=Dual Mono.
            auto args = juce::StringArray::fromTokens (commandLine, " ", "\"");

            for (auto& arg : args)
                arg = arg.unquoted();

            return args;
        }

        Result run (const juce::String& commandLine, const juce::String& input = {}) { return runArgs (argumentsOf (commandLine), input); }

        Result runArgs (const juce::StringArray& args, const juce::String& input = {})
        {
            Captured captured;
            std::atomic<bool> stop { false };
            auto console = captured.console();
            // Standard input is the given text as UTF-8 bytes; the default empty text gives an
            // empty block.
            console.readInput = [input] { return juce::MemoryBlock (input.toRawUTF8(), input.getNumBytesAsUTF8()); };
            // Binary output collects in the fixture's outBytes across every run, so a test that
            // compares it empties it first.
            console.outBytes = [this] (const juce::MemoryBlock& bytes) { outBytes.append (bytes.getData(), bytes.getSize()); };
            Result r;
            // stop is never set here, so the command runs until it returns by itself.
            r.code = commandline::run (args, console, stop);
            r.out = captured.out();
            r.err = captured.err();
            return r;
        }

        juce::MemoryBlock outBytes;

        /** Runs watch on this (the message) thread while `driver` acts on another; the driver
            gets the capture and the stop flag and must return when done. */
        Result runWatch (const juce::String& commandLine, std::function<void (Captured&, std::atomic<bool>&)> driver)
        {
            // captured and stop live on this stack frame and the thread uses them by reference;
            // the join below keeps them alive until the driver is done.
            Captured captured;
            std::atomic<bool> stop { false };

            std::thread other ([&]
            {
                driver (captured, stop);
                stop = true;   // never leaves watch running, whatever the driver found
            });

            Result r;
            // watch runs here on the test thread while the driver thread turns controls and reads
            // captured.
            r.code = commandline::run (argumentsOf (commandLine), captured.console(), stop);
            // Joined before the capture is read, so every line the driver waited for is in it.
            other.join();
            r.out = captured.out();
            r.err = captured.err();
            return r;
        }

        /** Polls without the message loop: the loop belongs to the command running meanwhile. */
        static bool waitFor (const std::function<bool()>& condition)
        {
            // Up to 10000 polls one millisecond apart, at least ten seconds in all, then false.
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
        // Four units in order: compatible firmware, other firmware, no firmware answer, and one
        // whose lock is taken below.
        auto current = addUnit ("TQ7-0001");
        auto old = addUnit ("OLD", virtualunit::defaultState(), virtualunit::Version { 0, 5, 0 });
        auto silent = addUnit ("QUIET", virtualunit::defaultState(), std::nullopt);
        auto held = addUnit ("BUSY");

        // Holding the unit's lock, as another program using it would, marks the unit in use for
        // the commands.
        UnitLock window ("BUSY");
        ASSERT_TRUE (window.tryAcquire());

        const auto json = run ("list --json");
        ASSERT_EQ (json.code, 0) << json.err.joinIntoString ("\n");

        const auto parsed = juce::JSON::parse (json.out.joinIntoString ("\n"));
        const auto* units = parsed["units"].getArray();
        ASSERT_NE (units, nullptr);
        // The units come out in the order they were added.
        ASSERT_EQ (units->size(), 4);

        // Firmware and compatible are void for a unit whose firmware is unknown, whether it did
        // not answer or was held and never opened.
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
        // The compatible unit was opened to read its firmware, then closed, and its lock released.
        EXPECT_EQ (current->numOpenHandles(), 0);
        EXPECT_FALSE (UnitLock::isHeldByAnyone ("TQ7-0001"));

        const auto text = run ("list");
        ASSERT_EQ (text.code, 0);
        // A header row plus one row per unit; the silent unit's row is not checked.
        ASSERT_EQ (text.out.size(), 5);
        EXPECT_TRUE (text.out[0].startsWith ("SERIAL"));
        EXPECT_EQ (cellsOf (text.out[1]), "TQ7-0001 0.4.6 yes no");
        EXPECT_EQ (cellsOf (text.out[2]), "OLD 0.5.0 no no");
        EXPECT_EQ (cellsOf (text.out[4]), "BUSY - - yes");
    }

    TEST_F (CommandLineTest, ListWithoutUnitsSucceedsWithAnEmptyList)
    {
        const auto json = run ("list --json");
        // No units is still success, with an empty units array.
        EXPECT_EQ (json.code, 0);
        EXPECT_EQ (juce::JSON::parse (json.out.joinIntoString ("\n"))["units"].size(), 0);
    }

    //==============================================================================
    TEST_F (CommandLineTest, GetPrintsEveryControlInItsUnitFromTheUnitsState)
    {
        // Bytes 34 and 35 switch the mode from the default Dual Mono to Stereo; the other values
        // come from unusualState.
        auto unit = addUnit ("TQ7-0001", with (unusualState(), { { 34, 0 }, { 35, 40 } }));

        const auto all = run ("get TQ7-0001");
        ASSERT_EQ (all.code, 0) << all.err.joinIntoString ("\n");
        // 35 lines: 17 controls for each of the two channels, plus mode.
        EXPECT_EQ (all.out.size(), 35);

        for (const auto* line : { "mid_left 3063 Hz", "gain_lo_left -3.0 dB", "mode Stereo", "hi_left 12.0 kHz",
                                  "hi_cut_left 26.5 kHz", "lo_switch_left Off", "in_button_left On", "gain_hi_right 5.0 dB",
                                  "lo_right 30 Hz", "gain_input_left 0 dB" })
            EXPECT_TRUE (all.out.contains (line)) << line << "\n" << all.out.joinIntoString ("\n");

        // Named controls come out in the order they were asked for.
        const auto some = run ("get TQ7-0001 mode mid_left");
        EXPECT_EQ (some.out, juce::StringArray ({ "mode Stereo", "mid_left 3063 Hz" }));

        // Reading sends nothing but state requests.
        for (const auto& report : unit->receivedReports())
            EXPECT_EQ (report.bytes, (std::vector<uint8_t> { 0x02, 0xFF, 0xFF }));
    }

    TEST_F (CommandLineTest, GetJsonGivesPlainValues)
    {
        // Byte 36 selects Mid Side, and byte 0 gets 47, a position that names no low frequency.
        addUnit ("TQ7-0001", with (unusualState(), { { 34, 0 }, { 36, 40 }, { 0, 47 } }));

        const auto r = run ("get TQ7-0001 --json");
        ASSERT_EQ (r.code, 0) << r.err.joinIntoString ("\n");

        const auto parsed = juce::JSON::parse (r.out.joinIntoString ("\n"));
        const auto controls = parsed["controls"];
        EXPECT_EQ (parsed["serial"].toString(), "TQ7-0001");
        ASSERT_NE (controls.getDynamicObject(), nullptr);
        EXPECT_EQ (controls.getDynamicObject()->getProperties().size(), 35);
        // JSON values are plain numbers in Hz or dB: hi_cut_left prints as 26.5 kHz in text but as
        // 26500 here.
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
        // Each value snaps to a step of its control: 3000 Hz lies between steps and takes 3063 Hz
        // at position 30, -3.4 dB the nearer -3.5 dB at 13, and 25 kHz becomes 26.5 kHz. For
        // hi_left, 12.5 is read as kHz and 12500 as Hz, so both land on position 22. mode=Dual
        // Mono changes no byte, yet one report is still sent.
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
            { "hi_left=12.5", { { 2, 22 } }, "hi_left 12.929 kHz" },        // in the unit the control shows: 12500 Hz
            { "hi_left=12929Hz", { { 2, 22 } }, "hi_left 12.929 kHz" },
            { "hi_left=12500", { { 2, 22 } }, "hi_left 12.929 kHz" },       // only a frequency in Hz, as --json prints it
            { "hi_left=5.46", { { 2, 2 } }, "hi_left 5.46 kHz" },           // what get prints is that step again
            { "hi_cut_right=25", { { 26, 33 } }, "hi_cut_right 26.5 kHz" },  // no 25 kHz step
            { "mid_left=3.063kHz", { { 1, 30 } }, "mid_left 3063 Hz" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.assignments);
            // Each case starts from a fresh unit in unusualState, so only the case's own bytes may
            // differ afterwards.
            virtualunit::Registry::instance().clear();
            auto unit = addUnit ("TQ7-0001", unusualState());

            const auto r = run ("set TQ7-0001 " + juce::String (c.assignments));
            ASSERT_EQ (r.code, 0) << r.err.joinIntoString ("\n");
            EXPECT_EQ (r.out, juce::StringArray (c.printed));

            const auto reports = fullStateReports (*unit);
            // Exactly one full-state report: the whole state goes out at once, the unchanged
            // values included.
            ASSERT_EQ (reports.size(), 1u);
            EXPECT_EQ (reports[0].size(), 63u);
            EXPECT_EQ (stateOfReport (reports[0]), with (unusualState(), c.bytes));
            EXPECT_EQ (unit->state(), with (unusualState(), c.bytes));
            // The command has released the unit's lock by the time it returns.
            EXPECT_FALSE (UnitLock::isHeldByAnyone ("TQ7-0001"));
        }
    }

    TEST_F (CommandLineTest, SetRejectsBadValuesAndUnknownControlsBeforeTouchingTheUnit)
    {
        struct Case { juce::String assignments; juce::StringArray messages; };
        // Each case gives code 2 and one error line naming the control and what it accepts. A
        // control named twice, or one bad value among good ones, stops every assignment.
        const Case cases[] {
            { "gain_lo_left=15", { "gain_lo_left", "-10.0 to 10.0 dB" } },
            { "gain_lo_left=loud", { "gain_lo_left", "-10.0 to 10.0 dB" } },
            { "gain_input_left=3kHz", { "gain_input_left", "-20 to 20 dB" } },
            { "mid_left=7000", { "mid_left", "200 to 6200 Hz" } },
            { "hi_left=30", { "hi_left", "outside", "5.0 to 25.0 kHz" } },
            { "hi_left=125000", { "hi_left", "outside", "5.0 to 25.0 kHz" } },
            { "hi_left=3dB", { "hi_left", "5.0 to 25.0 kHz" } },
            { "lo_cut_left=", { "lo_cut_left", "18 to 180 Hz" } },
            { "in_button_left=maybe", { "in_button_left", "on or off" } },
            { "mode=Quad", { "mode", "\"Dual Mono\", Stereo or \"Mid Side\"" } },
            { "volume=3", { "unknown control \"volume\"" } },
            { "gain_lo_left", { "CONTROL=VALUE" } },
            { "mid_left=3063 gain_hi_right=-11", { "gain_hi_right", "-10.0 to 10.0 dB" } },   // one bad value stops all
            { "gain_hi_left=1 gain_hi_left=2", { "gain_hi_left is given more than once" } },
            { "mode=stereo mode=dual_mono", { "mode is given more than once" } },
            { "mid_left=3063 mid_left=3063", { "mid_left is given more than once" } },
            { "in_button_left+=1", { "in_button_left", "steps" } },
            { "mid_left+=1kHz", { "mid_left", "not a change" } },
            { "gain_lo_left+=-1", { "gain_lo_left", "not a change" } },
            { "mid_left=" + juce::String::repeatedString ("9", 100000), { "mid_left", "(100000 characters)" } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.assignments.substring (0, 80));
            virtualunit::Registry::instance().clear();
            auto unit = addUnit ("TQ7-0001");

            const auto r = run ("set TQ7-0001 " + c.assignments);
            EXPECT_EQ (r.code, 2);
            ASSERT_EQ (r.err.size(), 1) << r.err.joinIntoString ("\n");
            EXPECT_LT (r.err[0].length(), 300);   // a long value is not echoed whole

            for (const auto& message : c.messages)
                EXPECT_TRUE (r.err[0].contains (message)) << r.err[0];

            // Bad input is caught before any report reaches the unit.
            EXPECT_EQ (unit->numReceivedReports(), 0u);
        }

        // Each bad value gets its own line.
        addUnit ("TQ7-0002");
        // mid_left and gain_lo_left are both bad and mode=Stereo is fine, so there are two error
        // lines, one per bad value.
        const auto two = run ("set TQ7-0002 mid_left=abc gain_lo_left=99 mode=Stereo");
        EXPECT_EQ (two.code, 2);
        EXPECT_EQ (two.err.size(), 2);
    }

    TEST_F (CommandLineTest, InStereoTheRightChannelFollowsTheLeftOne)
    {
        // Stereo, with the right channel still holding unusualState's values of its own.
        const auto stereo = with (unusualState(), { { 34, 0 }, { 35, 40 } });
        auto unit = addUnit ("TQ7-0001", stereo);

        // A right-channel control cannot be set on its own: refused, nothing sent.
        const auto refused = run ("set TQ7-0001 gain_lo_right=3");
        EXPECT_EQ (refused.code, 2);
        EXPECT_TRUE (anyLineContains (refused.err, "gain_lo_right follows gain_lo_left"));
        EXPECT_TRUE (fullStateReports (*unit).empty());

        // 3 dB is position 26 at wire index 3, and the same byte goes to index 20, its
        // right-channel twin 17 further on.
        ASSERT_EQ (run ("set TQ7-0001 gain_lo_left=3").code, 0);
        auto sent = stateOfReport (fullStateReports (*unit).back());
        EXPECT_EQ (sent[3], 26);
        EXPECT_EQ (sent[20], 26);

        // ... but one equal to the left value, as get prints both, is no change of its own.
        const auto same = run ("set TQ7-0001 gain_lo_left=2 gain_lo_right=2.0dB");
        EXPECT_EQ (same.code, 0) << same.err.joinIntoString ("\n");
        // 2 dB is position 24; the right value matched the left one and was accepted.
        EXPECT_EQ (stateOfReport (fullStateReports (*unit).back())[20], 24);

        // Switching to Stereo makes both channels equal, as the mode buttons do.
        auto dual = addUnit ("TQ7-0002", unusualState());
        ASSERT_EQ (run ("set TQ7-0002 mode=Stereo").code, 0);
        // Leaving Dual Mono for Stereo copies each left byte, indices 0 to 16, onto its right
        // partner at 17 to 33.
        sent = stateOfReport (fullStateReports (*dual).back());

        for (int i = 0; i < 17; ++i)
            EXPECT_EQ (sent[(size_t) (i + 17)], sent[(size_t) i]) << "wire index " << i;
    }

    //==============================================================================
    TEST_F (CommandLineTest, MissingUnitsUnitsInUseAndSilentUnits)
    {
        auto unit = addUnit ("TQ7-0001");

        // An unknown serial exits with 3 and lists the serial numbers present.
        const auto missing = run ("get NOPE");
        EXPECT_EQ (missing.code, 3);
        EXPECT_EQ (missing.err, juce::StringArray ("kelvara-tq7: no unit NOPE (units present: TQ7-0001)"));

        {
            UnitLock window ("TQ7-0001");
            ASSERT_TRUE (window.tryAcquire());

            // Every command that opens the unit, reading or writing, gives up with code 3 while
            // another holder has it.
            for (const auto* command : { "get TQ7-0001", "set TQ7-0001 mid_left=3063", "watch TQ7-0001", "brightness TQ7-0001 50" })
            {
                SCOPED_TRACE (command);
                const auto r = run (command);
                EXPECT_EQ (r.code, 3);
                ASSERT_EQ (r.err.size(), 1);
                EXPECT_TRUE (r.err[0].contains ("TQ7-0001 is in use")) << r.err[0];
            }

            // Nothing at all reached the unit while the lock was held.
            EXPECT_EQ (unit->numReceivedReports(), 0u);
        }

        // A unit that does not answer in time: nothing is printed as if it had.
        unit->setReplyDelayMs (1000);
        // With replies delayed by a second, get fails with code 1 and prints no values.
        const auto silent = run ("get TQ7-0001");
        EXPECT_EQ (silent.code, 1);
        EXPECT_TRUE (silent.out.isEmpty());
        EXPECT_TRUE (anyLineContains (silent.err, "did not answer"));

        // set reads the unit first, so a silent unit never gets a full-state report either.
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
            // Runs after the base SetUp, so the registry is already empty when the folder is made.
            folder = testhelpers::makeTempFolder ("cli-presets");
        }

        juce::File folder;
    };

    TEST_F (CommandLinePresetTest, SaveWritesTheChannelAsTheEditorsPresetStoreWouldAndItReadsItBack)
    {
        addUnit ("TQ7-0001", unusualState());
        const auto file = folder.getChildFile ("Right.preset");

        // Channel 2 is the right channel.
        const auto r = run ("save TQ7-0001 --channel 2 \"" + file.getFullPathName() + "\"");
        ASSERT_EQ (r.code, 0) << r.err.joinIntoString ("\n");

        // The same values saved by the editor's store give the same bytes.
        presettest::ParameterHost host;
        // The right-channel values that unusualState moves from the defaults: 5.0 dB and 30 Hz.
        host.setPlain ("gain_hi_right", 5.0f);
        host.setPlain ("lo_right", 30.0f);
        PresetStore store (host.controls, folder);
        ASSERT_TRUE (store.saveToFile ("FromEditor", "right").wasOk());

        juce::MemoryBlock ours, editors;
        file.loadFileAsData (ours);
        folder.getChildFile ("FromEditor.preset").loadFileAsData (editors);
        EXPECT_EQ (ours, editors) << file.loadFileAsString();

        // And the editor's store recalls it.
        presettest::ParameterHost other;
        // A file saved from the right channel loads into the left one: the preset holds one
        // channel's values, which go to either side.
        ASSERT_TRUE (PresetStore (other.controls, folder).loadFromFile ("Right", "left").wasOk());
        EXPECT_EQ (other.value ("gain_hi_left"), 5.0f);
        EXPECT_EQ (other.value ("lo_left"), 30.0f);
    }

    TEST_F (CommandLinePresetTest, ApplySetsOneChannelInOneReport)
    {
        presettest::ParameterHost host;
        // Saved from the left channel and applied to channel 2, so it must land on the right side
        // only.
        presettest::setChannel (host, presettest::unusualChannelValues(), "left");
        ASSERT_TRUE (PresetStore (host.controls, folder).saveToFile ("Unusual", "left").wasOk());
        const auto file = folder.getChildFile ("Unusual.preset");

        auto unit = addUnit ("TQ7-0001", unusualState());
        const auto r = run ("apply TQ7-0001 --channel 2 \"" + file.getFullPathName() + "\"");
        ASSERT_EQ (r.code, 0) << r.err.joinIntoString ("\n");

        const auto reports = fullStateReports (*unit);
        ASSERT_EQ (reports.size(), 1u);
        const auto sent = stateOfReport (reports[0]);

        // The right channel carries the preset (in wire order: lo 54 Hz, mid 3290 Hz, hi 18086 Hz,
        // gains 2.5, -9.5, 10, -7 and 20 dB, lo cut 25 Hz, hi cut 26.5 kHz, then the switches);
        // the left channel and the mode are as they were.
        const int expected[17] { 12, 31, 31, 25, 1, 40, 13, 40, 2, 33, 0, 40, 0, 0, 0, 40, 40 };

        for (int i = 0; i < 17; ++i)
        {
            EXPECT_EQ (sent[(size_t) (i + 17)], expected[i]) << "wire index " << i + 17;
            EXPECT_EQ (sent[(size_t) i], unusualState()[(size_t) i]) << "wire index " << i;
        }

        // Bytes 34 to 36, the mode, are untouched.
        for (int i = 34; i < 37; ++i)
            EXPECT_EQ (sent[(size_t) i], unusualState()[(size_t) i]);
    }

    TEST_F (CommandLinePresetTest, ApplyRefusesWhatItCannotApplyAndSendsNothing)
    {
        // The unit is in Stereo, so the last case, applying to channel 2, is refused.
        auto unit = addUnit ("TQ7-0001", with (unusualState(), { { 34, 0 }, { 35, 40 } }));
        // Cut-off XML that cannot be parsed.
        presettest::writeFile (folder.getChildFile ("Broken.preset"), "<TonewellEqualizer><PARAM id=");
        presettest::ParameterHost host;
        ASSERT_TRUE (PresetStore (host.controls, folder).saveToFile ("Good", "left").wasOk());

        // The good file with one value changed or taken out.
        const auto variant = [&] (const char* name, const char* id, const char* value)
        {
            // Each variant starts from the good preset; a null value removes the control's element
            // instead of changing its value.
            auto xml = juce::parseXML (folder.getChildFile ("Good.preset"));
            auto* param = xml->getChildByAttribute ("id", id);

            if (value == nullptr)
                xml->removeChildElement (param, true);
            else
                param->setAttribute ("value", value);

            xml->writeTo (folder.getChildFile (name));
            return "--channel 1 \"" + folder.getChildFile (name).getFullPathName() + "\"";
        };

        // Well-formed XML that holds no controls.
        presettest::writeFile (folder.getChildFile ("Foo.preset"), "<foo/>");

        struct Case { juce::String arguments; const char* message; };
        // A missing file, a missing or unparsable value, a value that would be clamped, broken XML
        // and a wrong or missing --channel each exit with 2.
        const Case cases[] {
            { "--channel 1 \"" + folder.getChildFile ("Missing.preset").getFullPathName() + "\"", "Missing.preset does not exist" },
            { "--channel 1 \"" + folder.getChildFile ("Foo.preset").getFullPathName() + "\"", "holds no control" },
            { variant ("NoGain.preset", "gain_lo", nullptr), "gain_lo is missing" },
            { variant ("Typo.preset", "mid", "3O63"), "mid: \"3O63\" is not a number" },
            { variant ("Loud.preset", "gain_hi", "99"), "gain_hi: 99 is outside -10.0 to 10.0 dB and would be clamped" },
            { variant ("Nan.preset", "hi", "nan"), "hi: \"nan\" is not a number" },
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

        // No case sent a full-state report.
        EXPECT_TRUE (fullStateReports (*unit).empty());
    }

    //==============================================================================
    TEST_F (CommandLineTest, WatchPrintsEachControlTurnedOnTheUnitUntilStopped)
    {
        auto unit = addUnit ("TQ7-0001");
        bool heldMeanwhile = false;

        const auto r = runWatch ("watch TQ7-0001", [&] (Captured& captured, std::atomic<bool>&)
        {
            // Waits until watch has opened the unit; if it never does, the driver returns and stop
            // ends the command.
            if (! waitFor ([&] { return unit->numOpenHandles() == 1; }))
                return;

            // watch holds the unit's lock for as long as it runs.
            heldMeanwhile = UnitLock::isHeldByAnyone ("TQ7-0001");
            unit->turnControl (3, 14);     // low gain, left
            unit->turnControl (37, 200);   // a device-only index: no control
            unit->turnControl (0, 47);     // a position that names no frequency
            unit->turnControl (35, 40);    // the Stereo button
            unit->turnControl (35, 0);     // ... released
            unit->turnControl (19, 40);    // high frequency, right
            // Three lines are expected: -3.0 dB from position 14, Stereo from the press and 25.0
            // kHz from position 40. Index 37 and the button's release print nothing, and position
            // 47 goes to standard error.
            waitFor ([&] { return captured.out().size() >= 3; });
        });

        EXPECT_EQ (r.code, 0) << r.err.joinIntoString ("\n");
        EXPECT_EQ (r.out, juce::StringArray ({ "gain_lo_left -3.0 dB", "mode Stereo", "hi_right 25.0 kHz" }));
        EXPECT_EQ (r.err.size(), 1);
        EXPECT_TRUE (anyLineContains (r.err, "lo_left reported position 47"));
        EXPECT_TRUE (heldMeanwhile);
        // After stop, the lock and the handle are both released.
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

            // Position 30 of mid_left is 3063 Hz; index 27 is the right-channel partner of 10,
            // in_button_right, and 0 is off.
            unit->turnControl (1, 30);
            unit->turnControl (27, 0);
            waitFor ([&] { return captured.out().size() >= 2; });
        });

        ASSERT_EQ (r.code, 0);
        ASSERT_EQ (r.out.size(), 2);

        const auto first = juce::JSON::parse (r.out[0]);
        EXPECT_EQ (first["control"].toString(), "mid_left");
        EXPECT_EQ ((int) first["value"], 3063);
        // Each line carries the time of the change as an ISO 8601 string.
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

            // Position 26 of gain_output_left prints as 6 dB.
            unit->turnControl (7, 26);

            if (! waitFor ([&] { return captured.out().size() >= 1; }))
                return;

            // Unplugging ends watch by itself, with code 1 and one line naming the unit.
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

        // Setting 1 sends 2, 50 sends 127 and 100 sends 255, each as one set-value report at index
        // 37.
        for (const auto& [setting, byte] : { std::pair { "1", 2 }, std::pair { "50", 127 }, std::pair { "100", 255 } })
        {
            SCOPED_TRACE (setting);
            // Logs cleared per setting, so each run is counted alone.
            unit->clearLogs();
            EXPECT_EQ (run ("brightness TQ7-0001 " + juce::String (setting)).code, 0);

            const auto values = unit->setValues();
            ASSERT_EQ (values.size(), 1u);
            EXPECT_EQ (values[0].index, 37);
            EXPECT_EQ (values[0].value, byte);
        }

        unit->clearLogs();

        // Zero, above 100, negative, fractional, not a number, above the 32-bit or the 64-bit
        // unsigned range, or empty: each exits with 2 and names the range.
        for (const auto* setting : { "0", "101", "-5", "50.5", "bright", "4294967336", "4294967297", "18446744073709551666", "" })
        {
            SCOPED_TRACE (setting);
            // runArgs keeps the empty string as an argument of its own.
            const auto r = runArgs ({ "brightness", "TQ7-0001", setting });
            EXPECT_EQ (r.code, 2);
            ASSERT_EQ (r.err.size(), 1);
            EXPECT_TRUE (r.err[0].contains ("1 to 100")) << r.err[0];
        }

        // No rejected setting reached the unit.
        EXPECT_EQ (unit->numReceivedReports(), 0u);
    }

    TEST_F (CommandLineTest, UsageErrorsExitWithTwoAndHelpListsEveryCommand)
    {
        const auto help = run ("--help");
        EXPECT_EQ (help.code, 0);

        // help prints a usage line for each command, each beginning with the program's name.
        for (const auto* command : { "list", "get", "set", "apply", "save", "watch", "brightness" })
            EXPECT_TRUE (anyLineContains (help.out, "kelvara-tq7 " + juce::String (command))) << command;

        // Each is a usage error: no command, an unknown one, an option the command does not take,
        // an extra argument, an unknown control or no assignment. Each gives code 2, one error
        // line and nothing on standard output.
        for (const auto* commandLine : { "", "frobnicate", "set TQ7-0001 mid_left=3063 --json", "get TQ7-0001 --channel 1",
                                         "list extra", "get TQ7-0001 --verbose", "get TQ7-0001 volume", "controls --channel 2",
                                         "watch TQ7-0001 extra", "get TQ7-0001 --json --assignments", "set TQ7-0001" })
        {
            SCOPED_TRACE (commandLine);
            const auto r = run (commandLine);
            EXPECT_EQ (r.code, 2);
            EXPECT_EQ (r.err.size(), 1);
            EXPECT_TRUE (r.out.isEmpty());
        }
    }

    //==============================================================================
    /** Every control at position `k` of its range (switches and mode wrap round), both channels alike. */
    StateBytes everyControlAt (int k)
    {
        // All 34 channel bytes start at zero and are each filled below; exactly one mode byte is
        // set afterwards.
        StateBytes state {};
        const juce::StringArray switches { "in_button", "ins_button", "lo_switch", "mid_switch", "hi_switch", "lo_cut_switch", "hi_cut_switch" };

        for (int i = 0; i < 34; ++i)
            state[(size_t) i] = (uint8_t) (switches.contains (deviceOrderBaseIds[(size_t) (i % 17)]) ? (k % 2) * 40 : k);

        // The mode cycles with k: k = 7 gives 7 % 3 = 1, so byte 35 is set and the unit is in
        // Stereo, which both channels being alike allows.
        state[(size_t) (34 + k % 3)] = 40;
        return state;
    }

    /** What get printed, turned into the words set takes: "id text" lines, or a JSON document. */
    juce::StringArray assignmentsFromText (const juce::StringArray& lines)
    {
        juce::StringArray words;

        for (const auto& line : lines)
            words.add (line.upToFirstOccurrenceOf (" ", false, false) + "=" + line.fromFirstOccurrenceOf (" ", false, false));

        return words;
    }

    juce::StringArray assignmentsFromJson (const juce::String& document)
    {
        juce::StringArray words;

        const auto parsed = juce::JSON::parse (document);

        for (const auto& [name, value] : parsed["controls"].getDynamicObject()->getProperties())
            words.add (name.toString() + "=" + (value.isBool() ? juce::String ((bool) value ? "on" : "off") : value.toString()));

        return words;
    }

    TEST_F (CommandLineTest, WhatGetPrintsSetTakesBackAsTheSameStepForEveryPositionOfEveryControl)
    {
        // All 41 positions, 0 to 40, each read in three forms and written back.
        for (int k = 0; k < 41; ++k)
        {
            SCOPED_TRACE ("position " + juce::String (k));
            virtualunit::Registry::instance().clear();
            addUnit ("SOURCE", everyControlAt (k));

            const auto text = runArgs ({ "get", "SOURCE" });
            const auto json = runArgs ({ "get", "SOURCE", "--json" });
            const auto words = runArgs ({ "get", "SOURCE", "--assignments" });
            // All three reads must succeed.
            ASSERT_EQ (text.code + json.code + words.code, 0) << text.err.joinIntoString ("\n") << json.err.joinIntoString ("\n");

            const std::pair<const char*, juce::StringArray> forms[] { { "text", assignmentsFromText (text.out) },
                                                                      { "json", assignmentsFromJson (json.out.joinIntoString ("\n")) },
                                                                      { "assignments", words.out } };

            for (const auto& [form, assignments] : forms)
            {
                SCOPED_TRACE (form);
                ASSERT_EQ (assignments.size(), 35);
                // The target starts 20 positions away, wrapping at 41, so each of its non-switch
                // controls differs from the source and must be set.
                auto target = addUnit ("TARGET", everyControlAt ((k + 20) % 41));

                juce::StringArray args { "set", "TARGET" };
                args.addArray (assignments);
                const auto r = runArgs (args);

                EXPECT_EQ (r.code, 0) << r.err.joinIntoString ("\n");
                // The target must end byte for byte equal to the source state.
                EXPECT_EQ (target->state(), everyControlAt (k)) << assignments.joinIntoString (" ");
                // Removed so the next form's target can reuse the serial.
                virtualunit::Registry::instance().remove (L"TARGET");
            }
        }
    }

    TEST_F (CommandLineTest, AssignmentsOnStandardInputAndFromGetGoBackIntoSet)
    {
        // In Stereo, as a unit in Stereo holds it: the right channel equal to the left one.
        auto stereo = with (unusualState(), { { 34, 0 }, { 35, 40 } });
        // The right channel is made a copy of the left one.
        std::copy (stereo.begin(), stereo.begin() + 17, stereo.begin() + 17);
        auto source = addUnit ("TQ7-0001", stereo);
        const auto words = run ("get TQ7-0001 --assignments");
        ASSERT_EQ (words.code, 0);
        // --assignments prints words set takes back as they are: lower-case mode names and units
        // joined to the number.
        EXPECT_TRUE (words.out.contains ("mode=stereo"));
        EXPECT_TRUE (words.out.contains ("hi_left=12.0kHz"));
        EXPECT_TRUE (words.out.contains ("gain_lo_left=-3.0dB"));

        auto target = addUnit ("TQ7-0002");
        // "-" reads the assignments from standard input, here one per line, with the comment line
        // skipped.
        const auto r = run ("set TQ7-0002 -", words.out.joinIntoString ("\n") + "\n# a comment\n");
        ASSERT_EQ (r.code, 0) << r.err.joinIntoString ("\n");
        EXPECT_EQ (target->state(), source->state());

        // Blank-separated on one line, quotes keeping a blank inside a value.
        const auto line = run ("set TQ7-0002 -", "mid_left=3063Hz \"mode=Dual Mono\"\n");
        EXPECT_EQ (line.code, 0) << line.err.joinIntoString ("\n");
        EXPECT_EQ (line.out, juce::StringArray ({ "mid_left 3063 Hz", "mode Dual Mono" }));

        // Input holding no assignment is a usage error.
        EXPECT_EQ (run ("set TQ7-0002 -", "\n").code, 2);
    }

    TEST_F (CommandLineTest, RelativeChangesMoveByStepsOrDecibelsAndStopAtTheEnds)
    {
        struct Case { const char* assignment; Bytes bytes; const char* printed; };
        // A bare number moves by steps and a number with dB by decibels, stopping at positions 0
        // and 40. From gain_lo_left's position 14, +=1 gives 15, +=1dB two half-decibel steps to
        // 16, -=2.5dB five steps to 9, and +=100 stops at 40; mid_left at 30 minus 31 stops at 0.
        const Case cases[] {
            { "gain_lo_left+=1", { { 3, 15 } }, "gain_lo_left -2.5 dB" },      // -3.0 dB, one 0.5 dB step up
            { "gain_lo_left+=1dB", { { 3, 16 } }, "gain_lo_left -2.0 dB" },
            { "gain_lo_left-=2.5dB", { { 3, 9 } }, "gain_lo_left -5.5 dB" },
            { "gain_lo_left+=100", { { 3, 40 } }, "gain_lo_left 10.0 dB" },
            { "mid_left+=2", { { 1, 32 } }, "mid_left 3533 Hz" },               // table position 30 -> 32
            { "mid_left-=31", { { 1, 0 } }, "mid_left 200 Hz" },
            { "hi_right+=1", { { 19, 21 } }, "hi_right 12.456 kHz" },
            { "gain_output_left-=3", { { 7, 17 } }, "gain_output_left -3 dB" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.assignment);
            virtualunit::Registry::instance().clear();
            auto unit = addUnit ("TQ7-0001", unusualState());

            const auto r = run ("set TQ7-0001 " + juce::String (c.assignment));
            ASSERT_EQ (r.code, 0) << r.err.joinIntoString ("\n");
            EXPECT_EQ (r.out, juce::StringArray (c.printed));
            EXPECT_EQ (unit->state(), with (unusualState(), c.bytes));
        }
    }

    //==============================================================================
    TEST_F (CommandLineTest, AChangeTheUnitDoesNotHoldOrDoesNotConfirmFails)
    {
        presettest::ParameterHost host;
        const auto folder = testhelpers::makeTempFolder ("cli-readback");
        ASSERT_TRUE (PresetStore (host.controls, folder).saveToFile ("Flat", "left").wasOk());
        const auto preset = folder.getChildFile ("Flat.preset").getFullPathName();

        struct Case { virtualunit::FullStateWrites writes; const char* message; };
        // With drop and alter the error says the unit refused the change and reports other values;
        // with takeThenMute it says the unit did not answer after the change.
        const Case cases[] { { virtualunit::FullStateWrites::drop, "refused the change" },
                             { virtualunit::FullStateWrites::alter, "refused the change" },
                             { virtualunit::FullStateWrites::takeThenMute, "did not answer after the change" } };

        for (const auto& c : cases)
        {
            for (const auto& args : { juce::StringArray { "set", "TQ7-0001", "mid_left=200" },
                                      juce::StringArray { "apply", "TQ7-0001", "--channel", "1", preset } })
            {
                SCOPED_TRACE (c.message + juce::String (" ") + args[0]);
                virtualunit::Registry::instance().clear();
                auto unit = addUnit ("TQ7-0001", unusualState());
                unit->setFullStateWrites (c.writes);

                // set and apply alike: code 1, nothing on standard output, one error line, and
                // exactly one full-state report sent.
                const auto r = runArgs (args);
                EXPECT_EQ (r.code, 1);
                EXPECT_TRUE (r.out.isEmpty());
                ASSERT_EQ (r.err.size(), 1);
                EXPECT_EQ (r.err[0], "kelvara-tq7: TQ7-0001 " + juce::String (c.message)
                                     + (c.writes == virtualunit::FullStateWrites::takeThenMute ? "" : " (it reports other values)"));
                EXPECT_EQ (fullStateReports (*unit).size(), 1u);
            }
        }
    }

    TEST_F (CommandLineTest, SetDoesNotOverwriteAPositionItCouldNotReadUnlessTold)
    {
        const auto unreadable = with (unusualState(), { { 0, 47 } });   // lo_left names no frequency
        auto unit = addUnit ("TQ7-0001", unreadable);

        // Any set, even of another control, sends the whole state and would overwrite lo_left's
        // unreadable byte, so it fails with code 1 and sends nothing.
        for (const auto* command : { "set TQ7-0001 gain_mid_left=1", "set TQ7-0001 lo_left+=1" })
        {
            SCOPED_TRACE (command);
            const auto refused = run (command);
            EXPECT_EQ (refused.code, 1);
            ASSERT_EQ (refused.err.size(), 1);
            EXPECT_TRUE (refused.err[0].contains ("lo_left")) << refused.err[0];
            EXPECT_TRUE (refused.err[0].contains ("nothing was sent")) << refused.err[0];
            EXPECT_TRUE (fullStateReports (*unit).empty());
        }

        // Nor saved as some value of the program's.
        const auto file = testhelpers::makeTempFolder ("cli-unknown").getChildFile ("Left.preset");
        // Saving channel 1 fails and leaves no file; channel 2 has no unreadable control and
        // saves.
        const auto saved = runArgs ({ "save", "TQ7-0001", "--channel", "1", file.getFullPathName() });
        EXPECT_EQ (saved.code, 1);
        EXPECT_TRUE (anyLineContains (saved.err, "lo_left at a position that names no value; nothing was saved"));
        EXPECT_FALSE (file.exists());
        EXPECT_EQ (runArgs ({ "save", "TQ7-0001", "--channel", "2", file.getFullPathName() }).code, 0);

        // Naming lo_left replaces the unreadable byte: 100 Hz is position 20 at index 0, and 1 dB
        // is position 22 at index 4.
        const auto told = run ("set TQ7-0001 gain_mid_left=1 lo_left=100");
        EXPECT_EQ (told.code, 0) << told.err.joinIntoString ("\n");
        EXPECT_EQ (unit->state(), with (unreadable, { { 0, 20 }, { 4, 22 } }));
    }

    TEST_F (CommandLineTest, ChangesToAUnitWithOtherFirmwareAreSentWithAWarning)
    {
        // Firmware 0.5.0 is what the list test shows as not compatible.
        auto old = addUnit ("OLD", unusualState(), virtualunit::Version { 0, 5, 0 });

        for (const auto* command : { "set OLD mid_left=3063", "brightness OLD 50" })
        {
            SCOPED_TRACE (command);
            // The change still goes through with code 0, after one warning line on standard error.
            const auto r = run (command);
            EXPECT_EQ (r.code, 0);
            ASSERT_EQ (r.err.size(), 1);
            EXPECT_TRUE (r.err[0].startsWith ("kelvara-tq7: warning: OLD runs firmware 0.5.0")) << r.err[0];
        }

        EXPECT_EQ (fullStateReports (*old).size(), 1u);

        // A compatible unit's changes come without a word on standard error.
        addUnit ("NEW", unusualState());
        EXPECT_TRUE (run ("set NEW mid_left=3063").err.isEmpty());
    }

    //==============================================================================
    TEST_F (CommandLineTest, TheSerialNumberMayBeLeftOutWithOneUnitPresent)
    {
        // With no units, leaving out the serial number exits with 3.
        const auto none = run ("get");
        EXPECT_EQ (none.code, 3);
        EXPECT_EQ (none.err, juce::StringArray ("kelvara-tq7: no units are plugged in"));

        auto unit = addUnit ("TQ7-0001", unusualState());
        // With exactly one unit, the first argument is taken as a control or an assignment rather
        // than a serial number.
        EXPECT_EQ (run ("get mid_left").out, juce::StringArray ("mid_left 3063 Hz"));
        EXPECT_EQ (run ("set gain_hi_left=1").code, 0);
        // 1 dB is position 22 at index 5, gain_hi_left.
        EXPECT_EQ (unit->state()[5], 22);
        EXPECT_EQ (run ("brightness 50").code, 0);
        EXPECT_EQ (unit->setValues().size(), 1u);

        addUnit ("TQ7-0002");
        // With two units the serial can no longer be left out: code 2, both units listed, and the
        // earlier value kept.
        const auto two = run ("set gain_hi_left=2");
        EXPECT_EQ (two.code, 2);
        EXPECT_TRUE (anyLineContains (two.err, "several units are plugged in (TQ7-0001, TQ7-0002)"));
        EXPECT_EQ (unit->state()[5], 22);
    }

    TEST_F (CommandLineTest, WaitHoldsOnUntilTheUnitIsFreeOrPluggedIn)
    {
        auto unit = addUnit ("TQ7-0001");

        {
            // Held throughout: the wait ends with the reason.
            UnitLock window ("TQ7-0001");
            ASSERT_TRUE (window.tryAcquire());
            // --wait=0.3 waits up to 0.3 seconds for the lock; with the lock still held, it ends
            // with code 3 and says how long it waited.
            const auto r = run ("set TQ7-0001 mid_left=3063 --wait=0.3");
            EXPECT_EQ (r.code, 3);
            EXPECT_TRUE (anyLineContains (r.err, "TQ7-0001 is in use")) << r.err.joinIntoString ("\n");
            EXPECT_TRUE (anyLineContains (r.err, "waited 0.3 s")) << r.err.joinIntoString ("\n");
        }

        // Let go while the command waits; without --wait it would have failed at once.
        auto window = std::make_unique<UnitLock> ("TQ7-0001");
        ASSERT_TRUE (window->tryAcquire());
        // Another thread releases the lock after 300 ms; --wait without a number keeps waiting
        // until then.
        std::thread release ([&] { juce::Thread::sleep (300); window.reset(); });
        const auto freed = run ("set TQ7-0001 mid_left=3063 --wait");
        release.join();
        EXPECT_EQ (freed.code, 0) << freed.err.joinIntoString ("\n");
        EXPECT_EQ (unit->state()[1], 30);

        // Plugged in while the command waits.
        std::thread plugIn ([&] { juce::Thread::sleep (300); addUnit ("LATE"); });
        // The unit appears only after 300 ms, well inside the 60-second wait.
        const auto late = run ("get LATE mode --wait=60");
        plugIn.join();
        EXPECT_EQ (late.code, 0) << late.err.joinIntoString ("\n");
        EXPECT_EQ (late.out, juce::StringArray ("mode Dual Mono"));

        // A wait that is not a number, and --wait on list, are usage errors.
        EXPECT_EQ (run ("get NOPE --wait=abc").code, 2);
        EXPECT_EQ (run ("list --wait").code, 2);
    }

    TEST_F (CommandLineTest, WatchCanStopAfterSomeChangesAndStartWithTheState)
    {
        auto unit = addUnit ("TQ7-0001", unusualState());
        bool closedByItself = false;

        const auto r = runWatch ("watch TQ7-0001 --count 2", [&] (Captured&, std::atomic<bool>&)
        {
            if (! waitFor ([&] { return unit->numOpenHandles() == 1; }))
                return;

            // Index 37 names no control and is not counted, so the next two changes reach the
            // count of 2 and the third, at index 1, is never printed.
            unit->turnControl (37, 200);   // no control: not counted
            unit->turnControl (3, 14);
            unit->turnControl (7, 26);
            unit->turnControl (1, 31);
            // watch closes the unit by itself after the second printed change.
            closedByItself = waitFor ([&] { return unit->numOpenHandles() == 0; });
        });

        EXPECT_EQ (r.code, 0);
        EXPECT_TRUE (closedByItself);
        EXPECT_EQ (r.out, juce::StringArray ({ "gain_lo_left -3.0 dB", "gain_output_left 6 dB" }));

        // No serial, with one unit present; --initial prints all 35 controls first, and --once
        // stops after the first change after them.
        const auto once = runWatch ("watch --once --initial --json", [&] (Captured& captured, std::atomic<bool>&)
        {
            // The change is made only once the 35 initial lines are out, so it comes last.
            if (waitFor ([&] { return captured.out().size() >= 35; }))
                unit->turnControl (2, 21);

            closedByItself = waitFor ([&] { return unit->numOpenHandles() == 0; });
        });

        EXPECT_EQ (once.code, 0);
        EXPECT_TRUE (closedByItself);
        ASSERT_EQ (once.out.size(), 36);
        EXPECT_EQ (juce::JSON::parse (once.out[0])["control"].toString(), "in_button_left");
        // Position 21 of hi_left is 12456 Hz.
        EXPECT_EQ ((int) juce::JSON::parse (once.out[35])["value"], 12456);

        // A count of 0, and --once on get, are usage errors.
        EXPECT_EQ (run ("watch TQ7-0001 --count 0").code, 2);
        EXPECT_EQ (run ("get TQ7-0001 --once").code, 2);
    }

    //==============================================================================
    TEST_F (CommandLineTest, ControlsListsEveryControlFromTheParameterSet)
    {
        const auto text = run ("controls");
        ASSERT_EQ (text.code, 0);
        // A header plus one row per control, 35 in all.
        ASSERT_EQ (text.out.size(), 36);
        EXPECT_EQ (cellsOf (text.out[0]), "CONTROL VALUES STEP DEFAULT");

        // Rows are compared after cellsOf removes the padding; a switch's step column is "-".
        for (const auto* row : { "gain_lo_left -10.0 to 10.0 dB 0.5 dB 0.0 dB", "gain_input_right -20 to 20 dB 1 dB 0 dB",
                                 "hi_left 5.0 to 25.0 kHz 41 positions 12.0 kHz", "lo_cut_left 18 to 180 Hz 41 positions 18 Hz",
                                 "lo_switch_right on or off - On", "mode Dual Mono, Stereo, Mid Side - Dual Mono" })
        {
            bool found = false;

            for (const auto& line : text.out)
                found = found || cellsOf (line) == row;

            EXPECT_TRUE (found) << row << "\n" << text.out.joinIntoString ("\n");
        }

        const auto json = juce::JSON::parse (run ("controls --json").out.joinIntoString ("\n"));
        const auto* controls = json["controls"].getArray();
        ASSERT_NE (controls, nullptr);
        ASSERT_EQ (controls->size(), 35);

        for (const auto& c : *controls)
        {
            if (c["control"] == "mid_right")
            {
                EXPECT_EQ (c["positions"].size(), 41);
                // Positions 0 to 40, with position 30 at 3063 Hz as in the set tests.
                EXPECT_EQ ((int) c["positions"][30], 3063);
                EXPECT_EQ ((int) c["default"], 1500);
            }
        }
    }

    TEST_F (CommandLineTest, VersionHelpAndTheEndOfOptions)
    {
        const auto version = run ("--version");
        EXPECT_EQ (version.code, 0);
        // The version text comes from the build's version macro.
        EXPECT_EQ (version.out, juce::StringArray ("kelvara-tq7 " TQ7_VERSION_STRING));

        EXPECT_EQ (run ("help").out, run ("--help").out);

        // After --, a serial number that starts with dashes is a serial number.
        addUnit ("--odd");
        // After --, "--odd" is not read as an option.
        const auto odd = run ("get -- --odd mode");
        EXPECT_EQ (odd.code, 0) << odd.err.joinIntoString ("\n");
        EXPECT_EQ (odd.out, juce::StringArray ("mode Dual Mono"));
    }

    //==============================================================================
   #if ! JUCE_WINDOWS
    TEST_F (CommandLinePresetTest, SaveReplacesOnlyRegularFilesKeepsTheirModeAndWritesDashToStandardOutput)
    {
        addUnit ("TQ7-0001", unusualState());
        const auto real = folder.getChildFile ("Real.preset");
        const auto pipe = folder.getChildFile ("Pipe.preset");
        const auto toPipe = folder.getChildFile ("ToPipe.preset");
        const auto toDevice = folder.getChildFile ("ToNull.preset");
        const auto dangling = folder.getChildFile ("Dangling.preset");
        const auto linked = folder.getChildFile ("Linked.preset");
        const auto owned = folder.getChildFile ("Owned.preset");

        // real and owned are regular files that get replaced; owned gets mode 0600, which must
        // survive.
        real.replaceWithText ("old");
        owned.replaceWithText ("old");
        ::chmod (owned.getFullPathName().toRawUTF8(), 0600);
        // A named pipe, links to it, to /dev/null and to a file that does not exist, and a link to
        // the regular file.
        ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
        ASSERT_TRUE (pipe.createSymbolicLink (toPipe, true));
        ASSERT_TRUE (juce::File ("/dev/null").createSymbolicLink (toDevice, true));
        ASSERT_TRUE (folder.getChildFile ("Nowhere.preset").createSymbolicLink (dangling, true));
        ASSERT_TRUE (real.createSymbolicLink (linked, true));

        const auto fileType = [] (const juce::File& f)
        {
            struct stat info {};
            // lstat describes a link itself rather than what it names, so a link reads as S_IFLNK.
            return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & S_IFMT) : -1;
        };
        const auto modeOf = [] (const juce::File& f)
        {
            struct stat info {};
            // stat follows links, and the mask keeps only the permission bits, 0600 for owned.
            return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
        };

        struct Case { juce::File target; int code; const char* message; };
        // Only the regular file and the link to one are written; every other target exits with 2,
        // says why, and keeps its file type.
        const Case cases[] {
            { owned, 0, nullptr },
            { linked, 0, nullptr },
            { pipe, 2, "is not a regular file" },
            { toPipe, 2, "which is not a regular file" },
            { toDevice, 2, "which is not a regular file" },
            { dangling, 2, "which is not a regular file" },
            { folder, 2, "is a folder" },
            { folder.getChildFile ("Gone").getChildFile ("A.preset"), 2, "the folder " },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.target.getFullPathName());
            const auto typeBefore = fileType (c.target);
            const auto r = runArgs ({ "save", "TQ7-0001", "--channel", "1", c.target.getFullPathName() });
            EXPECT_EQ (r.code, c.code) << r.err.joinIntoString ("\n");

            if (c.message != nullptr)
            {
                ASSERT_EQ (r.err.size(), 1);
                EXPECT_TRUE (r.err[0].contains (c.message)) << r.err[0];
                EXPECT_EQ (fileType (c.target), typeBefore);
            }
        }

        // The link is still a link, and the file it names has the preset; the mode of a replaced file is kept.
        EXPECT_EQ (fileType (linked), (int) S_IFLNK);
        EXPECT_TRUE (real.loadFileAsString().contains ("TonewellEqualizer"));
        EXPECT_TRUE (owned.loadFileAsString().contains ("TonewellEqualizer"));
        EXPECT_EQ (modeOf (owned), 0600);
        EXPECT_EQ (fileType (juce::File ("/dev/null")), (int) S_IFCHR);

        // "-" is standard output, byte for byte as the file would be; no file called "-" appears.
        const auto dash = testhelpers::makeTempFolder ("cli-dash");
        const auto previous = juce::File::getCurrentWorkingDirectory();
        // Run from an empty folder, so a file named "-" would show up there.
        dash.setAsCurrentWorkingDirectory();
        // outBytes collects across runs, so it is emptied first.
        outBytes.reset();
        const auto out = run ("save TQ7-0001 --channel 1 -");
        previous.setAsCurrentWorkingDirectory();
        EXPECT_EQ (out.code, 0);
        juce::MemoryBlock fileBytes;
        owned.loadFileAsData (fileBytes);
        // Standard output must equal the file saved from the same channel earlier.
        EXPECT_EQ (outBytes, fileBytes);
        EXPECT_FALSE (dash.getChildFile ("-").exists());

        // An empty file name is refused with code 2.
        const auto nameless = runArgs ({ "save", "TQ7-0001", "--channel", "1", "" });
        EXPECT_EQ (nameless.code, 2);
        EXPECT_TRUE (anyLineContains (nameless.err, "needs a file name")) << nameless.err.joinIntoString ("\n");
    }
   #endif

    TEST_F (CommandLinePresetTest, ApplyReadsDashFromStandardInput)
    {
        presettest::ParameterHost host;
        presettest::setChannel (host, presettest::unusualChannelValues(), "left");
        ASSERT_TRUE (PresetStore (host.controls, folder).saveToFile ("Unusual", "left").wasOk());

        auto unit = addUnit ("TQ7-0001");
        // Standard input holds the preset saved above.
        const auto r = run ("apply TQ7-0001 --channel 1 -", folder.getChildFile ("Unusual.preset").loadFileAsString());
        ASSERT_EQ (r.code, 0) << r.err.joinIntoString ("\n");
        // Index 2 is hi_left; position 31 is 18086 Hz, the preset's high frequency.
        EXPECT_EQ (unit->state()[2], 31);   // hi 18086 Hz

        // Input holding no controls is refused with code 2.
        EXPECT_EQ (run ("apply TQ7-0001 --channel 1 -", "<foo/>").code, 2);
    }

    TEST_F (CommandLineTest, ListWithoutUnitsSaysSoWithTheProgramsName)
    {
        // No units is still success for list, with the note on standard error rather than standard
        // output.
        const auto r = run ("list");
        EXPECT_EQ (r.code, 0);
        EXPECT_EQ (r.err, juce::StringArray ("kelvara-tq7: no Kelvara TQ7 units are plugged in"));
    }
} // namespace
