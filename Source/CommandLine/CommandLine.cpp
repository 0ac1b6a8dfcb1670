#include "CommandLine/CommandLine.h"

#include "Core/ParameterSet.h"
#include "Core/Parameters.h"
#include "Hardware/HidConnection.h"
#include "Hardware/HidProtocol.h"
#include "Hardware/UnitLock.h"
#include "Presets/PresetFormat.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

namespace commandline
{
namespace
{
    constexpr const char* programName = "kelvara-tq7";
    constexpr int watchReadTimeoutMs = 100;   // how soon watch notices Ctrl-C

    using ReplyBuffer = std::array<juce::uint8, WireFormat::readBufferSize>;

    //==============================================================================
    /** The program's parameter set, with what the commands ask of it. */
    class ControlSet : public ParameterSet
    {
    public:
        ControlSet() : ParameterSet (PresetFormat::rootType) {}

        juce::RangedAudioParameter* find (const juce::String& id) { return state.getParameter (id); }

        /** Every control, in the order the program lists its parameters. */
        juce::Array<juce::RangedAudioParameter*> all()
        {
            juce::Array<juce::RangedAudioParameter*> result;

            for (auto* p : getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                    result.add (ranged);

            return result;
        }

        bool isStereo() { return isStereoNormalised (find ("mode")->getValue()); }

        /** The right channel follows the left one in Stereo, as the program's mode buttons do it. */
        void copyLeftToRight()
        {
            for (const auto* base : channelBaseIds)
                find (juce::String (base) + "_right")->setValueNotifyingHost (find (juce::String (base) + "_left")->getValue());
        }
    };

    //==============================================================================
    bool isSwitch (const juce::RangedAudioParameter& p) { return dynamic_cast<const juce::AudioParameterBool*> (&p) != nullptr; }
    bool isChoice (const juce::RangedAudioParameter& p) { return dynamic_cast<const juce::AudioParameterChoice*> (&p) != nullptr; }

    juce::String unitOf (const juce::RangedAudioParameter& p)
    {
        if (p.getLabel().isNotEmpty())
            return p.getLabel();

        // Gains carry no label of their own; on screen the knob's caption says dB.
        return p.getParameterID().startsWith ("gain_") ? "dB" : juce::String();
    }

    juce::String withUnit (const juce::String& text, const juce::RangedAudioParameter& p)
    {
        const auto unit = unitOf (p);
        return unit.isEmpty() ? text : text + " " + unit;
    }

    /** "3063 Hz", "-3.0 dB", "12.0 kHz", "On", "Stereo": the program's own texts. */
    juce::String textOf (const juce::RangedAudioParameter& p)
    {
        return withUnit (p.getCurrentValueAsText(), p);
    }

    juce::var jsonValueOf (const juce::RangedAudioParameter& p)
    {
        if (isSwitch (p))
            return p.getValue() >= 0.5f;

        if (isChoice (p))
            return p.getCurrentValueAsText();

        const auto value = p.convertFrom0to1 (p.getValue());

        if (tableForId (p.getParameterID()) != nullptr)
            return juce::roundToInt (value);   // frequencies are whole hertz

        return (double) value;
    }

    juce::String choicesText (const juce::StringArray& choices)
    {
        juce::StringArray quoted;

        for (const auto& c : choices)
            quoted.add (c.containsChar (' ') ? c.quoted() : c);

        return quoted.joinIntoString (", ", 0, quoted.size() - 1) + " or " + quoted[quoted.size() - 1];
    }

    /** What a control accepts, for error messages. */
    juce::String acceptedText (const juce::RangedAudioParameter& p)
    {
        if (isSwitch (p))
            return "on or off";

        if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&p))
            return choicesText (choice->choices);

        return withUnit (p.getText (0.0f, 0) + " to " + p.getText (1.0f, 0), p);
    }

    /** Splits "12.5 kHz" into 12.5 and "khz"; false when the text does not start with a number. */
    bool splitNumber (const juce::String& text, double& number, juce::String& unit)
    {
        const auto t = text.trim();
        const auto length = t.length();
        int i = 0, digits = 0;

        if (i < length && (t[i] == '+' || t[i] == '-'))
            ++i;

        while (i < length && juce::CharacterFunctions::isDigit (t[i]))
            ++i, ++digits;

        if (i < length && t[i] == '.')
            for (++i; i < length && juce::CharacterFunctions::isDigit (t[i]); ++i)
                ++digits;

        if (digits == 0)
            return false;

        number = t.substring (0, i).getDoubleValue();
        unit = t.substring (i).trim().toLowerCase();
        return true;
    }

    /** The normalised value a typed text gives a control, read by the parameter itself as the
        editor's text boxes read it; or the reason the text is not a value of the control. The
        framework's readers never fail (anything unreadable becomes 0 or the nearest end), so
        the text is checked here first: a script must hear about a typing error, not find the
        unit at a value it never asked for. */
    std::optional<float> parseValue (juce::RangedAudioParameter& p, const juce::String& text, juce::String& error)
    {
        const auto id = p.getParameterID();
        const auto accepted = " (accepted: " + acceptedText (p) + ")";

        if (isSwitch (p))
        {
            static const juce::StringArray words { "on", "off", "yes", "no", "true", "false", "1", "0" };

            if (! words.contains (text.trim(), true))
            {
                error = id + ": " + text.quoted() + " is not a switch position" + accepted;
                return {};
            }

            return p.getValueForText (text.trim().toLowerCase());
        }

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
        {
            // Blanks are awkward on a command line: "mid_side" and "mid-side" name "Mid Side".
            const auto wanted = text.trim().replaceCharacters ("_-", "  ");

            for (const auto& name : choice->choices)
                if (name.equalsIgnoreCase (wanted))
                    return p.getValueForText (name);

            error = id + ": " + text.quoted() + " is not a mode" + accepted;
            return {};
        }

        double number = 0;
        juce::String unit;
        const auto isFrequency = tableForId (id) != nullptr;

        if (! splitNumber (text, number, unit)
            || ! (unit.isEmpty() || (isFrequency ? (unit == "hz" || unit == "khz") : unit == "db")))
        {
            error = id + ": " + text.quoted() + " is not a value" + accepted;
            return {};
        }

        // The number is in the unit the control shows unless the text names one, as the
        // parameter reads it; the parameter's result must be what that reading asks for.
        const auto scale = unit == "khz" || (unit.isEmpty() && unitOf (p) == "kHz") ? 1000.0 : 1.0;
        const auto wanted = (float) (number * scale);

        const auto& range = p.getNormalisableRange();
        const auto normalised = p.getValueForText (text.trim());
        const auto inRange = wanted >= range.start && wanted <= range.end;

        if (inRange && juce::approximatelyEqual (range.convertFrom0to1 (range.convertTo0to1 (range.snapToLegalValue (wanted))),
                                                 p.convertFrom0to1 (normalised)))
            return normalised;

        error = id + ": " + text.trim() + (inRange ? " could not be read" : " is outside the range") + accepted;
        return {};
    }

    //==============================================================================
    struct UnitInfo
    {
        juce::String serial;
        juce::uint16 vendorId = 0;
        juce::uint16 productId = 0;
    };

    /** The units present, once each (a unit with several interfaces is listed several times). */
    std::vector<UnitInfo> presentUnits (const HidConnection& connection)
    {
        std::vector<UnitInfo> units;

        for (const auto& d : connection.enumerate())
        {
            const auto known = std::any_of (units.begin(), units.end(), [&] (const UnitInfo& u) { return u.serial == d.serialNumber; });

            if (! known && d.serialNumber.isNotEmpty())
                units.push_back ({ d.serialNumber, d.vendorId, d.productId });
        }

        return units;
    }

    enum class Reply { received, noReply, gone };

    /** Talks to one unit for as long as the command runs, holding its lock all that time. */
    class UnitSession
    {
    public:
        explicit UnitSession (const Console& c) : console (c) {}

        // The unit is closed before its lock goes, so that the next holder finds it free.
        ~UnitSession() { connection.close(); }

        /** Finds, locks and opens the unit; done, or the exit code after saying why not. */
        int open (const juce::String& serialToOpen)
        {
            serial = serialToOpen;
            const auto units = presentUnits (connection);
            const auto it = std::find_if (units.begin(), units.end(), [&] (const UnitInfo& u) { return u.serial == serial; });

            if (it == units.end())
            {
                juce::StringArray serials;

                for (const auto& u : units)
                    serials.add (u.serial);

                fail ("no unit " + serial + (serials.isEmpty() ? " (no units are plugged in)"
                                                               : " (units present: " + serials.joinIntoString (", ") + ")"));
                return unitUnavailable;
            }

            lock = std::make_unique<UnitLock> (serial, UnitLock::Holder::command);

            if (! lock->tryAcquire())
            {
                if (lock->getRefusal() == UnitLock::Refusal::permission)
                    fail (serial + " could not be locked: permission denied (this user may not use the unit's lock)");
                else if (const auto holder = UnitLock::whoHolds (serial).describe(); holder.isNotEmpty())
                    fail (serial + " is in use by " + holder);
                else
                    fail (serial + " is in use by a Kelvara TQ7 Control window or another command");

                return unitUnavailable;
            }

            if (! connection.open (it->vendorId, it->productId, serial))
            {
                fail (serial + " could not be opened (is the udev rule installed? see the README)");
                return unitUnavailable;
            }

            return done;
        }

        /** Asks for the unit's state. A knob turned meanwhile sends its notification before the
            reply; it is passed over. */
        Reply readState (ReplyBuffer& reply)
        {
            const auto answer = connection.request (UnitRequest::state);

            if (answer.outcome == UnitReply::Outcome::gone)
                return Reply::gone;

            if (! answer.arrived())
                return Reply::noReply;

            std::copy (answer.payload.begin(), answer.payload.end(), reply.begin());
            return Reply::received;
        }

        /** The unit's state in the parameters; done or unitFailed after saying why. */
        int loadState (ControlSet& controls, juce::StringArray& unknown)
        {
            ReplyBuffer reply {};
            const auto answer = readState (reply);

            if (answer != Reply::received)
                return failedReply (answer, "did not answer the state request");

            for (int i = 0; i < 2 * numChannelParameters; ++i)
            {
                const auto id = idOfDeviceNumber (i);
                auto* p = controls.find (id);

                // A table position past the end names no frequency.
                if (! isWireValueUsable (i, reply[(size_t) i]))
                {
                    unknown.add (id);
                    continue;
                }

                const auto& range = p->getNormalisableRange();
                const auto value = range.snapToLegalValue (decodeWireValue (i, reply[(size_t) i], range.start, range.end));
                p->setValueNotifyingHost (range.convertTo0to1 (value));
            }

            const auto mode = modeOfButtonBytes (reply.data());

            if (mode < 0)
                unknown.add ("mode");
            else
                controls.find ("mode")->setValueNotifyingHost (modeToNormalised (mode));

            return done;
        }

        /** open() then loadState(): done, or the exit code of the step that failed. */
        int openAndLoad (const juce::String& serialToOpen, ControlSet& controls, juce::StringArray& unknown)
        {
            if (const auto opened = open (serialToOpen); opened != done)
                return opened;

            return loadState (controls, unknown);
        }

        /** Sends the whole state in one full-state report, as the program does, and reads it back:
            done, or unitFailed after saying why. */
        int sendState (ControlSet& controls)
        {
            const auto block = encodeFullState (controls.state.copyState());
            connection.write (makeFullStateReport (block));

            ReplyBuffer reply {};
            const auto answer = readState (reply);

            if (answer != Reply::received)
                return failedReply (answer, "did not answer after the change");

            if (! std::equal (reply.begin(), reply.begin() + WireFormat::numStateBytes, block.begin()))
            {
                fail (serial + " refused the change (it reports other values)");
                return unitFailed;
            }

            return done;
        }

        HidConnection connection;

    private:
        int failedReply (Reply answer, const juce::String& what)
        {
            fail (answer == Reply::gone ? serial + " went away" : serial + " " + what);
            return unitFailed;
        }

        void fail (const juce::String& message) { console.err (juce::String (programName) + ": " + message); }

        const Console& console;
        juce::String serial;
        std::unique_ptr<UnitLock> lock;
    };

    //==============================================================================
    struct Arguments
    {
        juce::String command;
        juce::StringArray positional;
        bool json = false;
        bool help = false;
        int channel = 0;   // 1 or 2; 0 when not given
        juce::String error;
    };

    Arguments parseArguments (const juce::StringArray& args)
    {
        Arguments a;

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];

            if (arg == "--json")
            {
                a.json = true;
            }
            else if (arg == "--help" || arg == "-h")
            {
                a.help = true;
            }
            else if (arg == "--channel" || arg.startsWith ("--channel="))
            {
                const auto value = arg == "--channel" ? (++i < args.size() ? args[i] : juce::String()) : arg.fromFirstOccurrenceOf ("=", false, false);

                if (value != "1" && value != "2")
                    a.error = "--channel takes 1 or 2";
                else
                    a.channel = value.getIntValue();
            }
            else if (arg.startsWith ("--"))
            {
                a.error = "unknown option " + arg;
            }
            else if (a.command.isEmpty())
            {
                a.command = arg;
            }
            else
            {
                a.positional.add (arg);
            }
        }

        return a;
    }

    juce::String channelSuffix (int channel) { return channel == 1 ? "left" : "right"; }

    juce::String jsonLine (const juce::var& v) { return juce::JSON::toString (v, true); }

    //==============================================================================
    class Commands
    {
    public:
        Commands (const Arguments& a, const Console& c, const std::atomic<bool>& s) : args (a), console (c), stop (s) {}

        int list()
        {
            if (! args.positional.isEmpty())
                return usageError ("list takes no arguments");

            HidConnection connection;
            juce::Array<juce::var> units;
            juce::StringArray lines;

            for (const auto& unit : presentUnits (connection))
            {
                // Only a free unit is asked for its firmware, under its lock like any other talk.
                UnitLock lock (unit.serial, UnitLock::Holder::command);
                const auto inUse = ! lock.tryAcquire();
                std::optional<FirmwareVersion> version;

                if (! inUse && connection.open (unit.vendorId, unit.productId, unit.serial))
                {
                    connection.readFirmwareVersion();
                    version = connection.getFirmwareVersion();
                    connection.close();
                }

                const auto known = version.has_value() && version->isKnown();

                auto* entry = new juce::DynamicObject();
                entry->setProperty ("serial", unit.serial);
                entry->setProperty ("firmware", known ? juce::var (version->toString()) : juce::var());
                entry->setProperty ("compatible", known ? juce::var (version->isCompatible()) : juce::var());
                entry->setProperty ("in_use", inUse);
                units.add (juce::var (entry));

                lines.add (unit.serial + "\t" + (known ? version->toString() : juce::String (inUse ? "-" : "no reply")) + "\t"
                           + (known ? (version->isCompatible() ? "yes" : "no") : "-") + "\t" + (inUse ? "yes" : "no"));
            }

            if (args.json)
            {
                auto* document = new juce::DynamicObject();
                document->setProperty ("units", units);
                console.out (juce::JSON::toString (juce::var (document)));
                return done;
            }

            if (lines.isEmpty())
            {
                console.err ("no Kelvara TQ7 units are plugged in");
                return done;
            }

            lines.insert (0, "SERIAL\tFIRMWARE\tCOMPATIBLE\tIN USE");
            printColumns (lines);
            return done;
        }

        int get()
        {
            if (args.positional.isEmpty())
                return usageError ("get needs a serial number");

            ControlSet controls;
            juce::Array<juce::RangedAudioParameter*> wanted;

            for (int i = 1; i < args.positional.size(); ++i)
            {
                if (auto* p = controls.find (args.positional[i]))
                    wanted.add (p);
                else
                    return unknownControl (args.positional[i]);
            }

            if (wanted.isEmpty())
                wanted = controls.all();

            UnitSession unit (console);
            juce::StringArray unknown;

            if (const auto opened = unit.openAndLoad (args.positional[0], controls, unknown); opened != done)
                return opened;

            if (args.json)
            {
                auto* values = new juce::DynamicObject();

                for (auto* p : wanted)
                    values->setProperty (p->getParameterID(), unknown.contains (p->getParameterID()) ? juce::var() : jsonValueOf (*p));

                auto* document = new juce::DynamicObject();
                document->setProperty ("serial", args.positional[0]);
                document->setProperty ("controls", juce::var (values));
                console.out (juce::JSON::toString (juce::var (document)));
                return done;
            }

            for (auto* p : wanted)
                console.out (p->getParameterID() + " " + (unknown.contains (p->getParameterID()) ? juce::String ("unknown") : textOf (*p)));

            return done;
        }

        int set()
        {
            if (args.positional.size() < 2)
                return usageError ("set needs a serial number and at least one CONTROL=VALUE");

            // Every value is checked before the unit is touched: nothing is sent when one is bad.
            ControlSet controls;
            std::vector<std::pair<juce::RangedAudioParameter*, float>> changes;
            bool bad = false;

            for (int i = 1; i < args.positional.size(); ++i)
            {
                const auto& assignment = args.positional[i];
                const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
                auto* p = controls.find (id);
                juce::String error;

                if (! assignment.containsChar ('='))
                    error = "expected CONTROL=VALUE, not " + assignment.quoted();
                else if (p == nullptr)
                    error = unknownControlText (id);
                else if (const auto value = parseValue (*p, assignment.fromFirstOccurrenceOf ("=", false, false), error))
                    changes.emplace_back (p, *value);

                if (error.isNotEmpty())
                {
                    console.err (juce::String (programName) + ": " + error);
                    bad = true;
                }
            }

            if (bad)
                return badUsage;

            UnitSession unit (console);
            juce::StringArray unknown;

            if (const auto opened = unit.openAndLoad (args.positional[0], controls, unknown); opened != done)
                return opened;

            for (const auto& [p, value] : changes)
                p->setValueNotifyingHost (value);

            if (controls.isStereo())
            {
                for (const auto& [p, value] : changes)
                {
                    if (p->getParameterID().endsWith ("_right"))
                    {
                        console.err (juce::String (programName) + ": " + p->getParameterID() + " follows "
                                     + counterpartId (p->getParameterID()) + " while the mode is Stereo; nothing was sent");
                        bad = true;
                    }
                }

                if (bad)
                    return badUsage;

                controls.copyLeftToRight();
            }

            if (const auto sent = unit.sendState (controls); sent != done)
                return sent;

            juce::StringArray shown;

            for (const auto& change : changes)
                if (shown.addIfNotAlreadyThere (change.first->getParameterID()))
                    console.out (change.first->getParameterID() + " " + textOf (*change.first));

            return done;
        }

        int applyPreset()
        {
            if (const auto checked = checkPresetArguments ("apply"); checked != done)
                return checked;

            const auto file = presetFile();
            juce::ValueTree preset;

            if (const auto read = readPresetFile (file, preset); read.failed())
                return usageError (file.getFullPathName() + ": " + read.getErrorMessage());

            ControlSet controls;
            UnitSession unit (console);
            juce::StringArray unknown;

            if (const auto opened = unit.openAndLoad (args.positional[0], controls, unknown); opened != done)
                return opened;

            if (args.channel == 2 && controls.isStereo())
                return usageError ("channel 2 follows channel 1 while the mode is Stereo; nothing was sent");

            // As the editor's recall: the channel's values replaced in one go, then one report.
            controls.state.replaceState (applyPresetTree (controls.state, preset, channelSuffix (args.channel)));

            if (controls.isStereo())
                controls.copyLeftToRight();

            return unit.sendState (controls);
        }

        int savePreset()
        {
            if (const auto checked = checkPresetArguments ("save"); checked != done)
                return checked;

            const auto file = presetFile();

            if (file.isDirectory())
                return usageError (file.getFullPathName() + " is a folder");

            ControlSet controls;
            UnitSession unit (console);
            juce::StringArray unknown;

            if (const auto opened = unit.openAndLoad (args.positional[0], controls, unknown); opened != done)
                return opened;

            const auto data = presetTreeToFileData (buildPresetTree (controls.state, channelSuffix (args.channel)));

            // Written beside the target and moved over it, so that a failed write keeps an older file.
            juce::TemporaryFile temporary (file);
            bool written = false;

            if (auto out = temporary.getFile().createOutputStream())
                written = out->write (data.getData(), data.getSize()) && (out->flush(), out->getStatus().wasOk());

            if (! written || ! temporary.overwriteTargetFileWithTemporary())
                return usageError (file.getFullPathName() + " could not be written");

            return done;
        }

        int watch()
        {
            if (args.positional.size() != 1)
                return usageError ("watch needs one serial number");

            ControlSet controls;
            UnitSession unit (console);

            if (const auto opened = unit.open (args.positional[0]); opened != done)
                return opened;

            ReplyBuffer buffer {};

            while (! stop.load())
            {
                const auto result = unit.connection.readReport (buffer.data(), watchReadTimeoutMs);

                // Ctrl-C interrupts a waiting read, which then reports an error.
                if (stop.load())
                    break;

                if (result < 0)
                {
                    console.err (juce::String (programName) + ": " + args.positional[0] + " went away");
                    return unitFailed;
                }

                if (result == WireFormat::changeNotificationResult)
                    showNotification (controls, buffer[0], buffer[1]);
            }

            return done;
        }

        int brightness()
        {
            if (args.positional.size() != 2)
                return usageError ("brightness needs a serial number and a value from 1 to 100");

            const auto text = args.positional[1].trim();
            const auto value = text.getIntValue();

            if (! text.containsOnly ("0123456789") || text.isEmpty() || value < 1 || value > 100)
                return usageError ("brightness: " + text.quoted() + " is not a value from 1 to 100");

            UnitSession unit (console);

            if (const auto opened = unit.open (args.positional[0]); opened != done)
                return opened;

            unit.connection.write (makeSetValueReport (WireFormat::brightnessIndex, brightnessValueByte (value)));

            // The unit does not answer a brightness change; a state request shows that it is still there.
            ReplyBuffer reply {};
            const auto answer = unit.readState (reply);

            if (answer != Reply::received)
            {
                console.err (juce::String (programName) + ": " + args.positional[0]
                             + (answer == Reply::gone ? " went away" : " did not answer after the change"));
                return unitFailed;
            }

            return done;
        }

        int usageError (const juce::String& message)
        {
            console.err (juce::String (programName) + ": " + message);
            return badUsage;
        }

    private:
        int checkPresetArguments (const juce::String& name)
        {
            if (args.positional.size() != 2 || args.channel == 0)
                return usageError (name + " needs a serial number, --channel 1 or 2 and a preset file");

            return done;
        }

        juce::File presetFile() const
        {
            return juce::File::getCurrentWorkingDirectory().getChildFile (args.positional[1]);
        }

        static juce::String unknownControlText (const juce::String& id)
        {
            return "unknown control " + id.quoted() + " (controls are the names that \"" + juce::String (programName)
                 + " get SERIAL\" prints, e.g. gain_lo_left, mid_right, mode)";
        }

        int unknownControl (const juce::String& id) { return usageError (unknownControlText (id)); }

        void showNotification (ControlSet& controls, int index, int value)
        {
            juce::RangedAudioParameter* p = nullptr;

            if (index < 2 * numChannelParameters)
            {
                p = controls.find (idOfDeviceNumber (index));

                if (! isWireValueUsable (index, value))
                {
                    console.err (juce::String (programName) + ": " + p->getParameterID() + " reported position "
                                 + juce::String (value) + ", which names no frequency");
                    return;
                }

                const auto& range = p->getNormalisableRange();
                p->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (decodeWireValue (index, value, range.start, range.end))));
            }
            else if (index < numDeviceNumbers && value != 0)
            {
                p = controls.find ("mode");
                p->setValueNotifyingHost (modeToNormalised (index - firstModeButtonNumber));
            }

            // Device-only indices and released mode buttons change no control.
            if (p == nullptr)
                return;

            if (args.json)
            {
                auto* line = new juce::DynamicObject();
                line->setProperty ("time", juce::Time::getCurrentTime().toISO8601 (true));
                line->setProperty ("control", p->getParameterID());
                line->setProperty ("value", jsonValueOf (*p));
                console.out (jsonLine (juce::var (line)));
            }
            else
            {
                console.out (p->getParameterID() + " " + textOf (*p));
            }
        }

        void printColumns (const juce::StringArray& lines)
        {
            std::vector<int> widths;

            for (const auto& line : lines)
            {
                const auto cells = juce::StringArray::fromTokens (line, "\t", {});

                for (int i = 0; i < cells.size(); ++i)
                {
                    if ((int) widths.size() <= i)
                        widths.push_back (0);

                    widths[(size_t) i] = juce::jmax (widths[(size_t) i], cells[i].length());
                }
            }

            for (const auto& line : lines)
            {
                const auto cells = juce::StringArray::fromTokens (line, "\t", {});
                juce::String text;

                for (int i = 0; i < cells.size(); ++i)
                    text << (i + 1 < cells.size() ? cells[i].paddedRight (' ', widths[(size_t) i] + 2) : cells[i]);

                console.out (text);
            }
        }

        const Arguments& args;
        const Console& console;
        const std::atomic<bool>& stop;
    };
} // namespace

juce::String usage()
{
    juce::StringArray bases;

    for (const auto* base : channelBaseIds)
        bases.add (base);

    return juce::String (programName) + " " + TQ7_VERSION_STRING + ": the Kelvara TQ7 from a terminal\n"
        "\n"
        "Usage:\n"
        "  kelvara-tq7 list [--json]                            units present: serial, firmware, compatible, in use\n"
        "  kelvara-tq7 get SERIAL [CONTROL...] [--json]         the unit's controls (all when none is named)\n"
        "  kelvara-tq7 set SERIAL CONTROL=VALUE...              change controls, sent as one full-state report\n"
        "  kelvara-tq7 apply SERIAL --channel 1|2 FILE.preset   a preset file onto one channel\n"
        "  kelvara-tq7 save SERIAL --channel 1|2 FILE.preset    one channel as a preset file\n"
        "  kelvara-tq7 watch SERIAL [--json]                    print each control turned on the unit, until Ctrl-C\n"
        "  kelvara-tq7 brightness SERIAL 1..100                 the display brightness\n"
        "\n"
        "Controls: " + bases.joinIntoString (" ", 0, 9) + "\n"
        "  " + bases.joinIntoString (" ", 9) + ",\n"
        "  each followed by _left (channel 1) or _right (channel 2); and mode.\n"
        "Values: frequencies in the unit the control shows (\"mid_left=3063\" in Hz, \"hi_left=12.5\" in kHz) or with\n"
        "  a unit of their own (\"3.1kHz\", \"12500Hz\"); a value between two steps goes to the upper one;\n"
        "  gains in dB (\"gain_lo_left=-3.5\"), switches on or off, mode \"Dual Mono\", Stereo or \"Mid Side\"\n"
        "  (also dual_mono, mid_side). In Stereo the right channel follows the left one.\n"
        "--json prints list and get as one JSON document and watch as one JSON object per line.\n"
        "\n"
        "A unit that a Kelvara TQ7 Control window holds is left alone; while a command runs, it holds\n"
        "the unit in the same way.\n"
        "\n"
        "Exit codes: 0 done; 1 the unit refused, did not answer or went away; 2 bad usage or a bad\n"
        "value (nothing is sent then); 3 no such unit, or the unit is in use.\n";
}

int run (const juce::StringArray& rawArgs, const Console& console, const std::atomic<bool>& stop)
{
    const auto args = parseArguments (rawArgs);
    Commands commands (args, console, stop);

    if (args.help)
    {
        for (const auto& line : juce::StringArray::fromLines (usage().trimEnd()))
            console.out (line);

        return done;
    }

    if (args.error.isNotEmpty())
        return commands.usageError (args.error);

    if (args.command.isEmpty())
        return commands.usageError ("no command given; \"" + juce::String (programName) + " --help\" lists them");

    if (args.json && ! juce::StringArray { "list", "get", "watch" }.contains (args.command))
        return commands.usageError ("--json is for list, get and watch");

    if (args.channel != 0 && args.command != "apply" && args.command != "save")
        return commands.usageError ("--channel is for apply and save");

    if (args.command == "list")        return commands.list();
    if (args.command == "get")         return commands.get();
    if (args.command == "set")         return commands.set();
    if (args.command == "apply")       return commands.applyPreset();
    if (args.command == "save")        return commands.savePreset();
    if (args.command == "watch")       return commands.watch();
    if (args.command == "brightness")  return commands.brightness();

    return commands.usageError ("unknown command " + args.command.quoted() + "; \"" + juce::String (programName) + " --help\" lists them");
}
} // namespace commandline
