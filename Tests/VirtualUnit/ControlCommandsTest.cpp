/*
 * Tests the virtual unit's text control commands, both directly through runCommand and, off
 * Windows, through a Unix socket served by ControlServer and driven by the tq7-virtual tool's
 * runCli. The ControlCommandsTest fixture resets the Registry to one default unit before each test
 * and can open it through hidapi, so each command's effect is checked against what hidapi lists
 * and what the unit logged. Every answer is text ending in a newline: "ok", one line per item, or
 * a single "error: " line. parseUnitList, which turns a comma-separated list into unit
 * configurations, is tested on its own.
 */
#include "TestHelpers.h"

#include <ControlCommands.h>
#include <VirtualUnit.h>

#include <hidapi.h>

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

// The control socket and the tq7-virtual tool are Unix sockets; the Windows program's virtual
// flavour serves the same commands on a TCP port instead, which the journeys under Wine drive.
#ifndef _WIN32
 #include <ControlClient.h>
 #include <ControlServer.h>
 #include <sys/socket.h>
 #include <sys/un.h>
 #include <unistd.h>
#endif

using namespace virtualunit;

namespace
{
    // Splits an answer at newlines; a final newline adds no empty line, so "a\nb\n" gives two
    // lines and "" gives none.
    std::vector<std::string> linesOf (const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream stream (text);
        for (std::string line; std::getline (stream, line);)
            lines.push_back (line);
        return lines;
    }

    // Builds the line the state command is expected to give: every byte as a decimal number,
    // separated by single spaces, ending in a newline.
    std::string stateLine (const State& state)
    {
        std::string line;
        for (auto byte : state)
            line += (line.empty() ? "" : " ") + std::to_string (byte);
        return line + "\n";
    }

    struct ControlCommandsTest : ::testing::Test
    {
        void SetUp() override
        {
            // Clearing first keeps units added or unplugged by an earlier test from showing up in
            // this test's list answers.
            Registry::instance().clear();
            unit = Registry::instance().add (UnitConfig {});   // "TQ7-0001", firmware 0.4.6
        }

        void TearDown() override
        {
            // The handle is closed before the Registry is cleared, so it never outlives its unit.
            if (device != nullptr)
                hid_close (device);
            Registry::instance().clear();
        }

        hid_device* openUnit()
        {
            device = hid_open (unit->vendorId(), 0, L"TQ7-0001");
            return device;
        }

        // Reads one input report from the open unit into a 38-byte buffer. hid_read_timeout gives
        // 0 on time-out and -1 on error, and std::max turns both into an empty vector, so "nothing
        // came" compares equal to {}.
        std::vector<uint8_t> readReport (int timeoutMs = 200)
        {
            std::vector<uint8_t> buffer (38, 0);
            const auto count = hid_read_timeout (device, buffer.data(), buffer.size(), timeoutMs);
            buffer.resize ((size_t) std::max (0, count));
            return buffer;
        }

        std::shared_ptr<Unit> unit;
        hid_device* device = nullptr;
    };
} // namespace

TEST_F (ControlCommandsTest, ListFollowsAddPlugFirmwareDelayAndWriteTime)
{
    EXPECT_EQ (runCommand ("add ABC --firmware silent --delay 50 --write-time 2"), "ok\n");
    EXPECT_EQ (runCommand ("unplug TQ7-0001"), "ok\n");
    // List columns, as the values set here show: serial, plugged or unplugged, firmware or
    // "silent", open handles, delay, write time.
    EXPECT_EQ (runCommand ("list"), "TQ7-0001 unplugged 0.4.6 0 0 0\nABC plugged silent 0 50 2\n");

    // The commands act on the units that hidapi lists.
    auto* devices = hid_enumerate (0, 0);
    ASSERT_NE (devices, nullptr);
    EXPECT_STREQ (devices->serial_number, L"ABC");
    EXPECT_EQ (devices->next, nullptr);
    hid_free_enumeration (devices);

    EXPECT_EQ (runCommand ("plug TQ7-0001"), "ok\n");
    EXPECT_EQ (runCommand ("firmware TQ7-0001 0.5.0"), "ok\n");
    EXPECT_EQ (runCommand ("delay ABC 0"), "ok\n");
    EXPECT_EQ (runCommand ("writetime ABC 0"), "ok\n");
    EXPECT_EQ (runCommand ("writetime TQ7-0001 1"), "ok\n");
    EXPECT_EQ (runCommand ("fullstate ABC drop"), "ok\n");
    // The "drop" and "mute" words select FullStateWrites::drop and FullStateWrites::takeThenMute.
    EXPECT_EQ (virtualunit::Registry::instance().find (L"ABC")->fullStateWrites(), virtualunit::FullStateWrites::drop);
    EXPECT_EQ (runCommand ("fullstate ABC mute"), "ok\n");
    EXPECT_EQ (virtualunit::Registry::instance().find (L"ABC")->fullStateWrites(), virtualunit::FullStateWrites::takeThenMute);
    ASSERT_NE (openUnit(), nullptr);
    // The 1 after TQ7-0001's firmware counts the handle opened just above, and the last 1 is its
    // write time; ABC's delay and write time are back to 0.
    EXPECT_EQ (runCommand ("list"), "TQ7-0001 plugged 0.5.0 1 0 1\nABC plugged silent 0 0 0\n");

    const uint8_t versionRequest[] { 0x02, 0xFF, 0xEE };
    ASSERT_EQ (hid_write (device, versionRequest, sizeof (versionRequest)), 3);
    // The version reply reflects the firmware set above, 0.5.0, not the default 0.4.6.
    EXPECT_EQ (readReport(), (std::vector<uint8_t> { 1, 0, 5, 0 }));
}

TEST_F (ControlCommandsTest, ReportsSetValuesAndStateShowWhatTheUnitReceived)
{
    ASSERT_NE (openUnit(), nullptr);
    const uint8_t versionRequest[] { 0x02, 0xFF, 0xEE };
    const uint8_t brightness[] { 0x02, 37, 127 };
    std::vector<uint8_t> fullState (63, 0);
    fullState[0] = 0x04;
    fullState[1] = 7;
    // Byte 1 of the full-state report lands in state[0] and byte 37 in state[36]: the state is the
    // report without its leading id byte, as the expected State below shows.
    fullState[37] = 40;
    hid_write (device, versionRequest, sizeof (versionRequest));
    hid_write (device, brightness, sizeof (brightness));
    hid_write (device, fullState.data(), fullState.size());

    const auto reports = linesOf (runCommand ("reports TQ7-0001"));
    ASSERT_EQ (reports.size(), 3u);
    const auto logged = unit->receivedReports();
    // Each report line is its index, the time it was logged in microseconds, then its bytes in
    // two-digit lowercase hex; the brightness report {0x02, 37, 127} shows as "02 25 7f".
    EXPECT_EQ (reports[0], "0 " + std::to_string (logged[0].timeMicros) + " 02 ff ee");
    EXPECT_EQ (reports[1], "1 " + std::to_string (logged[1].timeMicros) + " 02 25 7f");
    std::string fullStateHex = " 04 07";
    for (int i = 2; i < 63; ++i)
        fullStateHex += i == 37 ? " 28" : " 00";
    EXPECT_EQ (reports[2], "2 " + std::to_string (logged[2].timeMicros) + fullStateHex);

    // --since N lists reports from index N on; an index past the end gives an empty answer, not an
    // error.
    EXPECT_EQ (linesOf (runCommand ("reports TQ7-0001 --since 2")), std::vector<std::string> { reports[2] });
    EXPECT_EQ (runCommand ("reports TQ7-0001 --since 9"), "");
    // Only the two-byte set-value report counts here: it is set-value 0, logged at the time of
    // report 1, listed as index and value in decimal.
    EXPECT_EQ (runCommand ("setvalues TQ7-0001"), "0 " + std::to_string (logged[1].timeMicros) + " 37 127\n");

    State expected {};
    expected[0] = 7;
    expected[36] = 40;
    EXPECT_EQ (runCommand ("state TQ7-0001"), stateLine (expected));

    // Clearing empties both logs, but the state command's answer is not checked after it.
    EXPECT_EQ (runCommand ("clear TQ7-0001"), "ok\n");
    EXPECT_EQ (runCommand ("reports TQ7-0001"), "");
    EXPECT_EQ (runCommand ("setvalues TQ7-0001"), "");
}

TEST_F (ControlCommandsTest, WriteTimeHoldsEachWriteAndLogsTheReportWhenAccepted)
{
    ASSERT_NE (openUnit(), nullptr);
    ASSERT_EQ (runCommand ("writetime TQ7-0001 30"), "ok\n");
    std::vector<uint8_t> fullState (63, 0);
    fullState[0] = 0x04;
    fullState[1] = 9;

    for (int i = 0; i < 2; ++i)
    {
        const auto began = nowMicros();
        ASSERT_EQ (hid_write (device, fullState.data(), fullState.size()), 63);
        // The write time holds each hid_write for at least 30 ms, and the report's logged time is
        // taken when the hold ends, so both are at least 30 000 microseconds after the call began.
        EXPECT_GE (nowMicros() - began, 30'000) << i;
        ASSERT_EQ (unit->receivedReports().size(), (size_t) i + 1);
        EXPECT_GE (unit->receivedReports().back().timeMicros - began, 30'000) << i;
    }

    EXPECT_EQ (unit->state()[0], 9);
}

TEST_F (ControlCommandsTest, WaitCountsReportsSinceTheLastClear)
{
    ASSERT_NE (openUnit(), nullptr);
    // A wait for zero reports returns "ok 0" at once; waiting for one with none sent fails after
    // its 20 ms limit.
    EXPECT_EQ (runCommand ("wait TQ7-0001 0 0"), "ok 0\n");
    EXPECT_EQ (runCommand ("wait TQ7-0001 1 20"), "error: timed out with 0 reports\n");

    // Started before the two writes, so the wait must see reports that arrive while it runs; its 5
    // s limit only bounds a failure.
    auto waiting = std::async (std::launch::async, [] { return runCommand ("wait TQ7-0001 2 5000"); });
    const uint8_t notifierReport[] { 0x02, 38, 1 };
    hid_write (device, notifierReport, sizeof (notifierReport));
    hid_write (device, notifierReport, sizeof (notifierReport));
    EXPECT_EQ (waiting.get(), "ok 2\n");

    // A closing program cancels a long wait instead of sitting it out.
    std::atomic<bool> cancel { true };
    const auto start = nowMicros();
    // The cancel flag is already set, so the wait gives up at once instead of sitting out its 60
    // s; the bound below allows five seconds for that.
    EXPECT_EQ (runCommand ("wait TQ7-0001 99 60000", &cancel), "error: cancelled\n");
    EXPECT_LT (nowMicros() - start, 5000000);
}

TEST_F (ControlCommandsTest, TurnSendsANotificationAndUpdatesTheState)
{
    ASSERT_NE (openUnit(), nullptr);

    const auto before = nowMicros();
    const auto answer = runCommand ("turn TQ7-0001 12 0");
    // The answer is the send time in microseconds alone on a line, so it must fall between the
    // times read around the command.
    const auto sentAt = std::stoll (answer);
    EXPECT_EQ (answer, std::to_string (sentAt) + "\n");
    EXPECT_GE (sentAt, before);
    EXPECT_LE (sentAt, nowMicros());
    EXPECT_EQ (readReport(), (std::vector<uint8_t> { 2, 12, 0 }));
    EXPECT_EQ (unit->state()[12], 0);

    // The optional last argument sets the report's first byte, 5 here in place of the 2 used when
    // it is left out.
    runCommand ("turn TQ7-0001 3 24 5");
    EXPECT_EQ (readReport(), (std::vector<uint8_t> { 5, 3, 24 }));
    EXPECT_EQ (unit->state()[3], 24);

    runCommand ("unplug TQ7-0001");
    // An unplugged unit refuses the turn and its state keeps the 24 set above.
    EXPECT_EQ (runCommand ("turn TQ7-0001 3 30"), "error: unit TQ7-0001 is unplugged\n");
    EXPECT_EQ (unit->state()[3], 24);
}

TEST_F (ControlCommandsTest, BadCommandsAnswerOneErrorLineAndChangeNothing)
{
    // Each entry breaks one rule: unknown or wrongly cased words, extra or missing arguments,
    // unknown serials, malformed or out-of-range numbers and versions, an existing serial for add,
    // unknown options.
    const char* const commands[] {
        "", "   ", "bogus", "LIST", "list extra",
        "plug", "plug NOPE", "unplug TQ7-0001 now",
        "firmware TQ7-0001 1.2", "firmware TQ7-0001 1.2.256", "firmware TQ7-0001 1..2", "firmware TQ7-0001 0.4.6.1",
        "firmware TQ7-0001 a.b.c", "firmware TQ7-0001 -1.4.0", "firmware NOPE 0.4.6",
        "delay TQ7-0001 -5", "delay TQ7-0001 5ms", "delay TQ7-0001 99999999999999999999",
        "fullstate TQ7-0001 lose", "fullstate NOPE drop", "fullstate TQ7-0001",
        "writetime TQ7-0001 -1", "writetime TQ7-0001 1.5", "writetime TQ7-0001 1001", "writetime NOPE 1", "writetime TQ7-0001",
        "add X --write-time", "add X --write-time 5000",
        "turn TQ7-0001 256 1", "turn TQ7-0001 1 -1", "turn TQ7-0001 1 1 999", "turn TQ7-0001 0x0c 1", "turn TQ7-0001 1",
        "add TQ7-0001", "add X --firmware", "add X --speed 3", "add X --delay 1 --firmware 9",
        "reports TQ7-0001 --since", "reports TQ7-0001 --from 2", "setvalues TQ7-0001 --since -1",
        "wait TQ7-0001 x 10", "wait TQ7-0001 1 -1", "state NOPE", "clear NOPE",
    };

    const auto stateBefore = unit->state();

    for (const auto* command : commands)
    {
        const auto answer = runCommand (command);
        // rfind with position 0 checks that the answer starts with "error: ".
        EXPECT_EQ (answer.rfind ("error: ", 0), 0u) << command << " -> " << answer;
        EXPECT_EQ (linesOf (answer).size(), 1u) << command;
        EXPECT_EQ (answer.back(), '\n') << command;
    }

    // No command added a unit or changed the default unit's plugged state, firmware, delay or
    // write time.
    EXPECT_EQ (runCommand ("list"), "TQ7-0001 plugged 0.4.6 0 0 0\n");
    EXPECT_EQ (unit->state(), stateBefore);
}

TEST (ControlUnitListTest, ReadsSerialsAndFirmwareAndReportsBadEntries)
{
    struct Case
    {
        const char* text;
        std::vector<std::pair<std::wstring, std::optional<Version>>> units;
        size_t numErrors;
    };

    const Version defaultFirmware { 0, 4, 6 };
    // Entries are separated by commas and trimmed; a serial alone gets the default firmware,
    // "silent" gives no firmware, and an empty trailing entry is skipped without an error. A bad
    // version, a repeated serial (the first entry is kept) or an empty serial, a space inside one
    // or an empty firmware each count one error and drop only that entry.
    const Case cases[] {
        { "", {}, 0 },
        { "TQ7-0001", { { L"TQ7-0001", defaultFirmware } }, 0 },
        { "ABC:0.4.6, XYZ:silent ,OLD:0.5.0,",
          { { L"ABC", defaultFirmware }, { L"XYZ", std::nullopt }, { L"OLD", Version { 0, 5, 0 } } }, 0 },
        { "A:1.2,B", { { L"B", defaultFirmware } }, 1 },
        { "A,A:0.4.1", { { L"A", defaultFirmware } }, 1 },
        { ":0.4.6,A B,C:", {}, 3 },
    };

    for (const auto& c : cases)
    {
        std::vector<std::string> errors;
        const auto configs = parseUnitList (c.text, errors);
        EXPECT_EQ (errors.size(), c.numErrors) << c.text;
        ASSERT_EQ (configs.size(), c.units.size()) << c.text;

        for (size_t i = 0; i < configs.size(); ++i)
        {
            EXPECT_EQ (configs[i].serialNumber, c.units[i].first) << c.text;
            EXPECT_EQ (configs[i].firmware, c.units[i].second) << c.text;
        }
    }
}

#ifndef _WIN32

namespace
{
    struct ControlSocketTest : ::testing::Test
    {
        void SetUp() override
        {
            Registry::instance().clear();
            Registry::instance().add (UnitConfig {});
            folder = testhelpers::makeTempFolder ("control");
            path = folder.getChildFile ("units.sock").getFullPathName().toStdString();
        }

        void TearDown() override
        {
            Registry::instance().clear();
            folder.deleteRecursively();
        }

        // Prepends the socket option so every call reaches this test's server, and empties both
        // streams so each check sees only this call's output.
        int cli (std::vector<std::string> arguments)
        {
            out.str ({});
            err.str ({});
            arguments.insert (arguments.begin(), { "--socket", path });
            return runCli (arguments, out, err);
        }

        juce::File folder;
        std::string path;
        std::ostringstream out, err;
    };
} // namespace

TEST_F (ControlSocketTest, ToolDrivesTheUnitsThroughTheSocket)
{
    ControlServer server;
    std::string error;
    ASSERT_TRUE (server.start (path, error)) << error;

    // Exit codes seen in these tests: 0 for an answer, 1 when the server answers with an error, 2
    // for bad usage or no connection.
    EXPECT_EQ (cli ({ "list" }), 0);
    EXPECT_EQ (out.str(), "TQ7-0001 plugged 0.4.6 0 0 0\n");

    // Options after the command belong to the command.
    EXPECT_EQ (cli ({ "add", "ABC", "--firmware", "silent" }), 0);
    EXPECT_EQ (out.str(), "ok\n");
    ASSERT_NE (Registry::instance().find (L"ABC"), nullptr);
    EXPECT_FALSE (Registry::instance().find (L"ABC")->firmware().has_value());

    EXPECT_EQ (cli ({ "unplug", "NOPE" }), 1);
    EXPECT_EQ (out.str(), "");
    EXPECT_EQ (err.str(), "error: no unit NOPE\n");

    // An empty answer still exits with 0, and an empty error stream is not checked here.
    EXPECT_EQ (cli ({ "reports", "ABC" }), 0);   // an empty answer is an answer
    EXPECT_EQ (out.str(), "");

    // A client waiting for reports does not hold up the others.
    auto waiting = std::async (std::launch::async, [this]
    {
        std::ostringstream waitOut, waitErr;
        const auto code = runCli ({ "--socket", path, "wait", "TQ7-0001", "1", "5000" }, waitOut, waitErr);
        return std::to_string (code) + " " + waitOut.str();
    });

    // Give the waiting client time to connect; a slow start only weakens the check, never fails it.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_EQ (cli ({ "list" }), 0);
    // The list call above returned while the wait is still pending, so a blocked waiting client
    // does not hold up others on the socket.
    EXPECT_EQ (waiting.wait_for (std::chrono::milliseconds (0)), std::future_status::timeout);
    auto unit = Registry::instance().find (L"TQ7-0001");
    // The write goes through the Unit directly rather than hidapi; one report is enough to finish
    // the wait for one.
    auto* handle = unit->open();
    const uint8_t request[] { 0x02, 0xFF, 0xFF };
    unit->write (handle, request, sizeof (request));
    unit->close (handle);
    EXPECT_EQ (waiting.get(), "0 ok 1\n");

    std::string secondError;
    ControlServer second;
    // A second server on the same path refuses to start and names the running one as the reason.
    EXPECT_FALSE (second.start (path, secondError));
    EXPECT_NE (secondError.find ("another process is serving"), std::string::npos) << secondError;

    server.stop();
    // Stopping removes the socket file, after which the tool cannot connect and exits with 2.
    EXPECT_FALSE (juce::File (path).exists());
    EXPECT_EQ (cli ({ "list" }), 2);
    EXPECT_NE (err.str().find ("cannot connect"), std::string::npos) << err.str();
}

TEST_F (ControlSocketTest, StartReplacesAStaleSocketButNoOtherFile)
{
    // A socket file left by a program that ended without removing it.
    const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", path.c_str());
    // Binding creates the socket file and closing without unlinking leaves it behind with no one
    // listening.
    ASSERT_EQ (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
    ::close (fd);

    std::string error;
    {
        ControlServer server;
        ASSERT_TRUE (server.start (path, error)) << error;
        EXPECT_EQ (cli ({ "list" }), 0);
    }
    // The server's destructor removes the socket file just as stop does.
    EXPECT_FALSE (juce::File (path).exists());

    const auto plainFile = folder.getChildFile ("notes.txt");
    plainFile.replaceWithText ("keep me");
    ControlServer server;
    // A path that holds an ordinary file is refused and the file is left as it was.
    EXPECT_FALSE (server.start (plainFile.getFullPathName().toStdString(), error));
    EXPECT_EQ (plainFile.loadFileAsString(), "keep me");

    const std::string tooLong (200, 'x');
    // This path is longer than a sockaddr_un's sun_path can hold, so start must fail.
    EXPECT_FALSE (server.start ("/tmp/" + tooLong, error));
}

TEST_F (ControlSocketTest, ToolRejectsBadUsageBeforeConnecting)
{
    std::ostringstream helpOut, helpErr;
    EXPECT_EQ (runCli ({ "--help" }, helpOut, helpErr), 0);
    EXPECT_NE (helpOut.str().find ("Usage: tq7-virtual"), std::string::npos);

    // Each is rejected by the tool itself with exit code 2 and a "tq7-virtual: " message before
    // any connection: no command, a non-numeric timeout, an unknown option, an argument with a
    // space, an empty serial.
    const std::vector<std::vector<std::string>> bad {
        {},
        { "--connect-timeout", "soon", "list" },
        { "--verbose", "list" },
        { "turn", "TQ7-0001", "1 2" },
        { "state", "" },
    };

    for (const auto& arguments : bad)
    {
        EXPECT_EQ (cli (arguments), 2) << ::testing::PrintToString (arguments);
        EXPECT_EQ (out.str(), "");
        EXPECT_NE (err.str().find ("tq7-virtual: "), std::string::npos);
    }

    std::ostringstream noValueOut, noValueErr;
    EXPECT_EQ (runCli ({ "--socket" }, noValueOut, noValueErr), 2);
}

#endif

TEST_F (ControlCommandsTest, ReplugKeepsTheUnitListedButKillsTheOpenHandle)
{
    ASSERT_NE (openUnit(), nullptr);
    EXPECT_EQ (runCommand ("replug TQ7-0001"), "ok\n");
    // Replug leaves the old handle counted as open although it no longer works.
    EXPECT_EQ (runCommand ("list"), "TQ7-0001 plugged 0.4.6 1 0 0\n");   // the dead handle is still open

    const uint8_t request[] { 0x02, 0xFF, 0xFF };
    EXPECT_EQ (hid_write (device, request, sizeof (request)), -1);

    hid_close (device);
    ASSERT_NE (openUnit(), nullptr);
    // A handle opened after the replug writes normally.
    EXPECT_EQ (hid_write (device, request, sizeof (request)), 3);
}
