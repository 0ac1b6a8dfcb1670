/*
 * Server side of the control protocol. runCommand splits a line on whitespace, looks up its first
 * word in a fixed table, checks the argument count against that entry's bounds and runs the
 * handler, which returns the answer text. Every answer is either lines of data, "ok", or a single
 * "error: ..." line built by errorLine. Handlers find units through the process-wide Registry by
 * serial number, widened from ASCII, and act on the unit's setters and logs. parseUnitList uses
 * the same validators to read a comma-separated list of SERIAL or SERIAL:FIRMWARE entries into
 * unit configurations.
 */
#include "ControlCommands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

namespace virtualunit
{
    namespace
    {
        using Arguments = std::vector<std::string>;

        // A write blocks the program's control thread for this long; a second is slow enough for
        // any unit worth modelling.
        constexpr long long maxWriteTimeMs = 1000;

        // Every failure answer has this shape. The client detects failures by the "error:" prefix,
        // so the prefix and the trailing newline must stay.
        std::string errorLine (const std::string& text)
        {
            return "error: " + text + "\n";
        }

        // Splits on any run of whitespace, so repeated blanks or tabs never produce empty words.
        Arguments split (const std::string& line)
        {
            Arguments words;
            std::istringstream stream (line);

            for (std::string word; stream >> word;)
                words.push_back (word);

            return words;
        }

        /** Whole decimal numbers only: "12" but not "12x", " 12", "0x0c" or "". */
        bool parseNumber (const std::string& text, long long minimum, long long maximum, long long& result)
        {
            // Capping the text at 18 characters keeps every accepted number within long long
            // range. Testing the first character refuses leading blanks and '+', which strtoll
            // would otherwise accept.
            if (text.empty() || text.size() > 18 || ! (std::isdigit ((unsigned char) text[0]) || text[0] == '-'))
                return false;

            char* end = nullptr;
            errno = 0;
            const auto value = std::strtoll (text.c_str(), &end, 10);

            // end must reach the end of the text, so "12x" fails. The minimum and maximum are both
            // inclusive.
            if (errno != 0 || end != text.c_str() + text.size() || value < minimum || value > maximum)
                return false;

            result = value;
            return true;
        }

        /** "X.Y.Z" with each part 0-255, or "silent" (no version). */
        bool parseFirmware (const std::string& text, std::optional<Version>& result)
        {
            if (text == "silent")
            {
                result.reset();
                return true;
            }

            Version version {};
            size_t start = 0;

            // Each part except the last must end at a dot, and the last must contain none, so a
            // text with one dot too many or too few fails.
            for (size_t part = 0; part < version.size(); ++part)
            {
                const auto dot = text.find ('.', start);
                const auto isLast = part + 1 == version.size();

                if (isLast != (dot == std::string::npos))
                    return false;

                long long number = 0;
                // An empty part fails inside parseNumber, so "1..3" is refused. A leading '-'
                // passes parseNumber's first-character test but falls below the minimum of 0.
                if (! parseNumber (text.substr (start, isLast ? std::string::npos : dot - start), 0, 255, number))
                    return false;

                version[part] = (uint8_t) number;
                // For the last part dot is npos, so start wraps around to 0, but the loop ends
                // before start is read again.
                start = dot + 1;
            }

            result = version;
            return true;
        }

        std::string firmwareText (const std::optional<Version>& version)
        {
            if (! version.has_value())
                return "silent";

            return std::to_string ((*version)[0]) + "." + std::to_string ((*version)[1]) + "." + std::to_string ((*version)[2]);
        }

        /** Serial numbers are printable ASCII without blanks, as long as a USB string may be. */
        bool isValidSerial (const std::string& serial)
        {
            // A char counts only between '!' and '~'. That excludes blanks, control characters and
            // every byte outside ASCII, whether char is signed or not, so widen keeps such a
            // serial intact.
            return ! serial.empty() && serial.size() <= 126
                && std::all_of (serial.begin(), serial.end(), [] (char c) { return c > ' ' && c < 127; });
        }

        std::wstring widen (const std::string& text)
        {
            // Copies each char into one wide character, which is correct only for ASCII text.
            return std::wstring (text.begin(), text.end());
        }

        std::string narrow (const std::wstring& text)
        {
            std::string result;
            for (auto c : text)
                result.push_back (c > ' ' && c < 127 ? (char) c : '?');
            return result;
        }

        std::string hexByte (uint8_t byte)
        {
            const char* digits = "0123456789abcdef";
            // Two lowercase hex digits, high nibble first; for example, 0x3c gives "3c".
            return { digits[byte >> 4], digits[byte & 15] };
        }

        // One table entry. It holds inclusive bounds on the number of words after the command
        // word, the usage line answered when those bounds are broken, and the handler, which takes
        // the arguments and an optional cancel flag.
        struct Command
        {
            size_t minArguments;
            size_t maxArguments;
            const char* usage;
            std::function<std::string (const Arguments&, const std::atomic<bool>*)> run;
        };

        /** The unit a command names, or an error answer. */
        std::shared_ptr<Unit> findUnit (const std::string& serial, std::string& answer)
        {
            // The serial is not validated here; an unknown or malformed serial just yields the "no
            // unit" error answer.
            auto unit = Registry::instance().find (widen (serial));

            if (unit == nullptr)
                answer = errorLine ("no unit " + serial);

            return unit;
        }

        /** Reads "--since N" from the arguments after the serial number. */
        bool parseSince (const Arguments& arguments, size_t& since, std::string& answer)
        {
            since = 0;

            // With the serial alone, the listing starts at 0. Any other shape than exactly
            // "--since N", with N from 0 to 2^40, is an error.
            if (arguments.size() == 1)
                return true;

            long long number = 0;
            if (arguments.size() == 3 && arguments[1] == "--since" && parseNumber (arguments[2], 0, 1LL << 40, number))
            {
                since = (size_t) number;
                return true;
            }

            answer = errorLine ("expected --since N after the serial number");
            return false;
        }

        std::string list (const Arguments&, const std::atomic<bool>*)
        {
            std::string answer;

            // One line per unit, in the order Registry returns them: serial, plugged state,
            // firmware or "silent", open handle count, reply delay and write time.
            for (const auto& unit : Registry::instance().units())
                answer += narrow (unit->serialNumber()) + (unit->isPlugged() ? " plugged " : " unplugged ")
                        + firmwareText (unit->firmware()) + " " + std::to_string (unit->numOpenHandles()) + " "
                        + std::to_string (unit->replyDelayMs()) + " " + std::to_string (unit->writeTimeMs()) + "\n";

            return answer;
        }

        std::string add (const Arguments& arguments, const std::atomic<bool>*)
        {
            const auto& serial = arguments[0];

            if (! isValidSerial (serial))
                return errorLine ("a serial number is 1 to 126 printable characters without blanks");

            UnitConfig config;
            config.serialNumber = widen (serial);

            // Options follow the serial as name-value pairs. The table allows at most 7 arguments,
            // which is the serial plus three pairs. If an option repeats, its last value wins.
            for (size_t i = 1; i < arguments.size(); i += 2)
            {
                if (i + 1 >= arguments.size())
                    return errorLine (arguments[i] + " needs a value");

                long long delay = 0;

                if (arguments[i] == "--firmware")
                {
                    if (! parseFirmware (arguments[i + 1], config.firmware))
                        return errorLine ("firmware is X.Y.Z (each 0-255) or silent");
                }
                else if (arguments[i] == "--delay")
                {
                    if (! parseNumber (arguments[i + 1], 0, 60000, delay))
                        return errorLine ("delay is 0 to 60000 milliseconds");

                    config.replyDelayMs = (int) delay;
                }
                else if (arguments[i] == "--write-time")
                {
                    if (! parseNumber (arguments[i + 1], 0, maxWriteTimeMs, delay))
                        return errorLine ("write time is 0 to " + std::to_string (maxWriteTimeMs) + " milliseconds");

                    config.writeTimeMs = (int) delay;
                }
                else
                {
                    return errorLine ("unknown option " + arguments[i]);
                }
            }

            // The duplicate check comes only after every option has parsed, so a bad option is
            // reported even when the serial already exists.
            if (Registry::instance().find (config.serialNumber) != nullptr)
                return errorLine ("unit " + serial + " exists already");

            Registry::instance().add (config);
            return "ok\n";
        }

        // Serves both plug and unplug through the table's lambdas; only the requested state
        // differs.
        std::string plug (const Arguments& arguments, bool shouldBePlugged)
        {
            std::string answer;
            if (auto unit = findUnit (arguments[0], answer))
            {
                unit->setPlugged (shouldBePlugged);
                answer = "ok\n";
            }
            return answer;
        }

        /** Out and back in at once: the unit is listed all along, but every handle open on it
            is dead, as when a cable is pulled and pushed back between two scans. */
        std::string replug (const Arguments& arguments, const std::atomic<bool>*)
        {
            std::string answer;
            if (auto unit = findUnit (arguments[0], answer))
            {
                unit->setPlugged (false);
                unit->setPlugged (true);
                answer = "ok\n";
            }
            return answer;
        }

        std::string firmware (const Arguments& arguments, const std::atomic<bool>*)
        {
            std::optional<Version> version;
            // The version is checked before the unit is looked up, so a bad version is reported
            // even for an unknown serial. The other setters follow the same order.
            if (! parseFirmware (arguments[1], version))
                return errorLine ("firmware is X.Y.Z (each 0-255) or silent");

            std::string answer;
            if (auto unit = findUnit (arguments[0], answer))
            {
                unit->setFirmware (version);
                answer = "ok\n";
            }
            return answer;
        }

        std::string delay (const Arguments& arguments, const std::atomic<bool>*)
        {
            long long delayMs = 0;
            if (! parseNumber (arguments[1], 0, 60000, delayMs))
                return errorLine ("delay is 0 to 60000 milliseconds");

            std::string answer;
            if (auto unit = findUnit (arguments[0], answer))
            {
                unit->setReplyDelayMs ((int) delayMs);
                answer = "ok\n";
            }
            return answer;
        }

        std::string fullState (const Arguments& arguments, const std::atomic<bool>*)
        {
            // Maps the command word to the unit's handling of full-state reports; "mute" selects
            // takeThenMute.
            static const std::map<std::string, FullStateWrites> ways { { "take", FullStateWrites::take },
                                                                       { "drop", FullStateWrites::drop },
                                                                       { "alter", FullStateWrites::alter },
                                                                       { "mute", FullStateWrites::takeThenMute } };
            const auto way = ways.find (arguments[1]);

            if (way == ways.end())
                return errorLine ("full-state reports are taken, dropped, altered or taken before the unit goes mute: take, drop, alter or mute");

            std::string answer;
            if (auto unit = findUnit (arguments[0], answer))
            {
                unit->setFullStateWrites (way->second);
                answer = "ok\n";
            }
            return answer;
        }

        std::string fail (const Arguments& arguments, const std::atomic<bool>*)
        {
            // Only "read" and "write" are accepted; any other word gets the error text that lists
            // them.
            if (arguments[1] != "read" && arguments[1] != "write")
                return errorLine ("the next read or write fails: read or write");

            std::string answer;
            if (auto unit = findUnit (arguments[0], answer))
            {
                unit->failNext (arguments[1] == "read" ? Unit::Failure::read : Unit::Failure::write);
                answer = "ok\n";
            }
            return answer;
        }

        std::string refuse (const Arguments& arguments, const std::atomic<bool>*)
        {
            if (arguments[1] != "on" && arguments[1] != "off")
                return errorLine ("opens of the unit's node are refused for want of permission: on or off");

            std::string answer;
            if (auto unit = findUnit (arguments[0], answer))
            {
                unit->setOpenRefused (arguments[1] == "on");
                answer = "ok\n";
            }
            return answer;
        }

        std::string writeTime (const Arguments& arguments, const std::atomic<bool>*)
        {
            long long timeMs = 0;
            if (! parseNumber (arguments[1], 0, maxWriteTimeMs, timeMs))
                return errorLine ("write time is 0 to " + std::to_string (maxWriteTimeMs) + " milliseconds");

            std::string answer;
            if (auto unit = findUnit (arguments[0], answer))
            {
                unit->setWriteTimeMs ((int) timeMs);
                answer = "ok\n";
            }
            return answer;
        }

        std::string turn (const Arguments& arguments, const std::atomic<bool>*)
        {
            long long index = 0, value = 0, reportId = 2;

            // The report ID stays 2 when the fourth argument is absent. Index, value and report ID
            // must each fit in one byte.
            if (! parseNumber (arguments[1], 0, 255, index) || ! parseNumber (arguments[2], 0, 255, value)
                || (arguments.size() > 3 && ! parseNumber (arguments[3], 0, 255, reportId)))
                return errorLine ("index, value and report ID are numbers 0-255");

            std::string answer;
            if (auto unit = findUnit (arguments[0], answer))
            {
                // Turning an unplugged unit is refused before any time is taken or anything is
                // sent.
                if (! unit->isPlugged())
                    return errorLine ("unit " + arguments[0] + " is unplugged");

                // The time is taken before the notification goes out, so that every report the
                // program sends in response is logged later than it.
                const auto sentAt = nowMicros();
                unit->turnControl ((int) index, (int) value, (uint8_t) reportId);
                answer = std::to_string (sentAt) + "\n";
            }
            return answer;
        }

        std::string state (const Arguments& arguments, const std::atomic<bool>*)
        {
            std::string answer;
            if (auto unit = findUnit (arguments[0], answer))
            {
                answer.clear();
                // The state bytes are written in decimal on one line, separated by single blanks.
                for (auto byte : unit->state())
                    answer += (answer.empty() ? "" : " ") + std::to_string (byte);
                answer += "\n";
            }
            return answer;
        }

        std::string reports (const Arguments& arguments, const std::atomic<bool>*)
        {
            std::string answer;
            size_t since = 0;
            auto unit = findUnit (arguments[0], answer);

            if (unit == nullptr || ! parseSince (arguments, since, answer))
                return answer;

            // The number printed is the report's position in the log, so --since N skips the first
            // N. For example, with 5 reports --since 3 prints entries 3 and 4, and a value past
            // the end gives an empty answer.
            const auto received = unit->receivedReports();
            for (size_t i = since; i < received.size(); ++i)
            {
                answer += std::to_string (i) + " " + std::to_string (received[i].timeMicros);
                for (auto byte : received[i].bytes)
                    answer += " " + hexByte (byte);
                answer += "\n";
            }
            return answer;
        }

        std::string setValues (const Arguments& arguments, const std::atomic<bool>*)
        {
            std::string answer;
            size_t since = 0;
            auto unit = findUnit (arguments[0], answer);

            if (unit == nullptr || ! parseSince (arguments, since, answer))
                return answer;

            // Numbered in the same way as reports, but by position in the set-value log, so its
            // numbers differ from the report numbers.
            const auto values = unit->setValues();
            for (size_t i = since; i < values.size(); ++i)
                answer += std::to_string (i) + " " + std::to_string (values[i].timeMicros) + " "
                        + std::to_string (values[i].index) + " " + std::to_string (values[i].value) + "\n";
            return answer;
        }

        std::string clear (const Arguments& arguments, const std::atomic<bool>*)
        {
            std::string answer;
            if (auto unit = findUnit (arguments[0], answer))
            {
                unit->clearLogs();
                answer = "ok\n";
            }
            return answer;
        }

        std::string wait (const Arguments& arguments, const std::atomic<bool>* cancel)
        {
            long long count = 0, timeoutMs = 0;
            if (! parseNumber (arguments[1], 0, 1LL << 40, count) || ! parseNumber (arguments[2], 0, 3600000, timeoutMs))
                return errorLine ("count is a number and the time-out 0 to 3600000 milliseconds");

            std::string answer;
            auto unit = findUnit (arguments[0], answer);
            if (unit == nullptr)
                return answer;

            // Short slices, so that a closing program is not held up by a waiting client.
            const auto deadline = nowMicros() + timeoutMs * 1000;

            for (;;)
            {
                // The remaining time, rounded down to whole milliseconds; it turns zero or
                // negative once the deadline has passed.
                const auto remainingMs = (deadline - nowMicros()) / 1000;

                // Each wait lasts at most 50 ms, so the cancel flag is checked at least that
                // often. For example, a 120 ms time-out gives waits of 50, 50 and about 20 ms,
                // then one last wait of 0 ms before the time-out answer.
                if (unit->waitForReports ((size_t) count, (int) std::clamp<int64_t> (remainingMs, 0, 50)))
                    return "ok " + std::to_string (unit->numReceivedReports()) + "\n";

                if (cancel != nullptr && cancel->load())
                    return errorLine ("cancelled");

                // The time-out is tested only after that last 0 ms wait, so a count reached just
                // at the deadline still answers ok.
                if (remainingMs <= 0)
                    return errorLine ("timed out with " + std::to_string (unit->numReceivedReports()) + " reports");
            }
        }

        std::string now (const Arguments&, const std::atomic<bool>*)
        {
            return std::to_string (nowMicros()) + "\n";
        }

        const std::map<std::string, Command>& commands()
        {
            // A function-local static, so the table is built once, on first use. Keys are the
            // command words; the two numbers bound the argument count that runCommand enforces.
            static const std::map<std::string, Command> table {
                { "list",      { 0, 0, "list", list } },
                { "add",       { 1, 7, "add SERIAL [--firmware X.Y.Z|silent] [--delay MS] [--write-time MS]", add } },
                { "plug",      { 1, 1, "plug SERIAL", [] (const Arguments& a, const std::atomic<bool>*) { return plug (a, true); } } },
                { "unplug",    { 1, 1, "unplug SERIAL", [] (const Arguments& a, const std::atomic<bool>*) { return plug (a, false); } } },
                { "replug",    { 1, 1, "replug SERIAL", replug } },
                { "firmware",  { 2, 2, "firmware SERIAL X.Y.Z|silent", firmware } },
                { "delay",     { 2, 2, "delay SERIAL MS", delay } },
                { "writetime", { 2, 2, "writetime SERIAL MS", writeTime } },
                { "fullstate", { 2, 2, "fullstate SERIAL take|drop|alter|mute", fullState } },
                { "fail",      { 2, 2, "fail SERIAL read|write", fail } },
                { "refuse",    { 2, 2, "refuse SERIAL on|off", refuse } },
                { "turn",      { 3, 4, "turn SERIAL INDEX VALUE [REPORT_ID]", turn } },
                { "state",     { 1, 1, "state SERIAL", state } },
                { "reports",   { 1, 3, "reports SERIAL [--since N]", reports } },
                { "setvalues", { 1, 3, "setvalues SERIAL [--since N]", setValues } },
                { "clear",     { 1, 1, "clear SERIAL", clear } },
                { "wait",      { 3, 3, "wait SERIAL COUNT TIMEOUT_MS", wait } },
                { "now",       { 0, 0, "now", now } },
            };
            return table;
        }
    }

    std::string runCommand (const std::string& line, const std::atomic<bool>* cancel)
    {
        auto words = split (line);

        if (words.empty())
            return errorLine ("empty command");

        const auto found = commands().find (words[0]);
        if (found == commands().end())
        {
            // Echo only a printable stub of whatever arrived.
            std::string shown;
            // Shows at most 40 characters, with non-printables as '?', so an arbitrary line cannot
            // stretch or break the one-line error answer.
            for (auto c : words[0].substr (0, 40))
                shown.push_back (c > ' ' && c < 127 ? c : '?');
            return errorLine ("unknown command " + shown + " (tq7-virtual --help lists the commands)");
        }

        const auto& command = found->second;
        const Arguments arguments (words.begin() + 1, words.end());

        // Because the count is checked here, every handler may index its arguments up to
        // minArguments minus one without a check of its own.
        if (arguments.size() < command.minArguments || arguments.size() > command.maxArguments)
            return errorLine (std::string ("usage: ") + command.usage);

        return command.run (arguments, cancel);
    }

    std::vector<UnitConfig> parseUnitList (const std::string& text, std::vector<std::string>& errors)
    {
        std::vector<UnitConfig> configs;
        std::istringstream stream (text);

        // Splits entries on commas, skips blank entries and trims blanks and tabs around the rest.
        // For example, " A:1.2.3 , B" gives serial A with firmware 1.2.3 and serial B with the
        // default firmware.
        for (std::string entry; std::getline (stream, entry, ',');)
        {
            const auto first = entry.find_first_not_of (" \t");
            if (first == std::string::npos)
                continue;

            entry = entry.substr (first, entry.find_last_not_of (" \t") + 1 - first);

            const auto colon = entry.find (':');
            const auto serial = entry.substr (0, colon);
            UnitConfig config;

            // A bad entry adds one message and is skipped, while the remaining entries still load.
            if (! isValidSerial (serial))
            {
                errors.push_back ("\"" + entry + "\": a serial number is 1 to 126 printable characters without blanks");
                continue;
            }

            // Without a colon the entry keeps the configuration's default firmware. With one, the
            // rest must parse, so "A:" fails.
            if (colon != std::string::npos && ! parseFirmware (entry.substr (colon + 1), config.firmware))
            {
                errors.push_back ("\"" + entry + "\": firmware is X.Y.Z (each 0-255) or silent");
                continue;
            }

            config.serialNumber = widen (serial);

            // Serials are compared against the entries already accepted, so the first occurrence
            // wins and each later one is reported.
            if (std::any_of (configs.begin(), configs.end(), [&] (const UnitConfig& c) { return c.serialNumber == config.serialNumber; }))
            {
                errors.push_back ("\"" + entry + "\": serial number " + serial + " given twice");
                continue;
            }

            configs.push_back (config);
        }

        return configs;
    }
}
