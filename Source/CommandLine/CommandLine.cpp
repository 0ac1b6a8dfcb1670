/*
 * Runs the program's terminal commands. run() turns the raw arguments into an Arguments record,
 * checks each option against the commands it belongs to, and hands over to one method of Commands.
 * Commands that reach a unit build a ControlSet and open a UnitSession, which finds the unit by
 * serial, takes its lock and opens its connection. The unit's reported state is then loaded into
 * the parameters before anything is printed or changed. Typed values and preset files are checked
 * in full before the unit is opened, and a change goes out as one full-state report that is read
 * back and compared.
 */
#include "CommandLine/CommandLine.h"

#include "Core/ControlParameters.h"
#include "Core/Parameters.h"
#include "Hardware/HidConnection.h"
#include "Hardware/HidProtocol.h"
#include "Hardware/UnitLock.h"
#include "Core/NumberText.h"
#include "Presets/PresetFormat.h"
#include "Presets/PresetStore.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace commandline
{
namespace
{
    // Prefixes every error and warning line, and names the program in hints such as the one that
    // points to the controls listing.
    constexpr const char* programName = "kelvara-tq7";
    constexpr int watchReadTimeoutMs = 100;   // how soon watch notices Ctrl-C

    using ReplyBuffer = std::array<juce::uint8, WireFormat::readBufferSize>;

    //==============================================================================
    /** The program's parameter set, with what the commands ask of it. */
    class ControlSet : public ControlValues
    {
    public:
        // Returns null for an id the set does not hold. parseAssignment relies on that null to
        // spot unknown controls, and get() relies on it to tell a serial number from a control
        // name.
        ControlParameter* find (const juce::String& id) { return getParameter (id); }

        // Reads the mode parameter's present normalised value, so the answer follows whatever the
        // last load or assignment left there, not the unit itself.
        bool isStereo() { return isStereoNormalised (find ("mode")->getValue()); }

        /** The right channel follows the left one in Stereo, as the program's mode buttons do it. */
        void copyLeftToRight()
        {
            // For each base id, the _left parameter's normalised value is written to the matching
            // _right parameter, so both channels end with the left value.
            for (const auto* base : channelBaseIds)
                find (juce::String (base) + "_right")->setValueNotifyingHost (find (juce::String (base) + "_left")->getValue());
        }
    };

    //==============================================================================
    bool isSwitch (const ControlParameter& p) { return p.model.kind == ParameterModel::Kind::onOff; }
    // Switches and choices are told apart by the model's kind. Every other control is treated as a
    // numeric range: either a frequency table or a gain.
    bool isChoice (const ControlParameter& p) { return p.model.kind == ParameterModel::Kind::choice; }

    // Gives the unit suffix shown after a value and accepted when typed. It also decides whether a
    // bare number is read in Hz or kHz.
    juce::String unitOf (const ControlParameter& p)
    {
        if (p.getLabel().isNotEmpty())
            return p.getLabel();

        // Gains carry no label of their own; on screen the knob's caption says dB.
        return p.getParameterID().startsWith ("gain_") ? "dB" : juce::String();
    }

    // Joins with one blank, so "-3.0" on a gain control gives "-3.0 dB". A control with no unit
    // keeps its text unchanged.
    juce::String withUnit (const juce::String& text, const ControlParameter& p)
    {
        const auto unit = unitOf (p);
        return unit.isEmpty() ? text : text + " " + unit;
    }

    /** A frequency in kHz with as many decimals as it needs: "5.46", "12.0", "8.25". The
        program's one decimal would read back as another step. */
    juce::String exactKilohertz (float hertz)
    {
        // Works on whole hertz, so the decimals are exact digits of the frequency. For example,
        // 5460 Hz gives 5460 % 1000 = 460, padded to "460", with the trailing zero dropped to
        // "46", giving "5.46". 12000 Hz gives "000", trimmed to "0", giving "12.0". 3063 Hz gives
        // "063" and "3.063".
        const auto whole = juce::roundToInt (hertz);
        auto decimals = juce::String (whole % 1000).paddedLeft ('0', 3);

        // Stops at one character, so an exact thousand keeps ".0" rather than ending in a bare
        // point.
        while (decimals.length() > 1 && decimals.endsWithChar ('0'))
            decimals = decimals.dropLastCharacters (1);

        return juce::String (whole / 1000) + "." + decimals;
    }

    /** The value as the command line prints it: the program's own text, with kHz exact. */
    juce::String valueText (const ControlParameter& p)
    {
        // Only controls labelled kHz take the exact form. Hz frequencies and gains use the
        // parameter's own text.
        if (unitOf (p) == "kHz")
            return exactKilohertz (p.convertFrom0to1 (p.getValue()));

        return p.getCurrentValueAsText();
    }

    /** "3063 Hz", "-3.0 dB", "12.0 kHz", "5.46 kHz", "On", "Stereo"; set reads each back as the same step. */
    juce::String textOf (const ControlParameter& p)
    {
        return withUnit (valueText (p), p);
    }

    /** "mid_left=3063Hz", "mode=dual_mono": one word each, as set reads it. */
    juce::String assignmentOf (const ControlParameter& p)
    {
        const auto id = p.getParameterID();

        // A normalised value of 0.5 or more counts as on, the same threshold jsonValueOf uses.
        if (isSwitch (p))
            return id + "=" + (p.getValue() >= 0.5f ? "on" : "off");

        // Choice names are lowercased with blanks turned to underscores, so "Dual Mono" becomes
        // "dual_mono". parseValue turns that back into the choice name.
        if (isChoice (p))
            return id + "=" + p.getCurrentValueAsText().toLowerCase().replaceCharacter (' ', '_');

        // There is no blank before the unit, so the whole assignment stays one shell word:
        // "mid_left=3063Hz" for a Hz control, or "hi_left=12.0kHz" for a kHz one.
        return id + "=" + valueText (p) + unitOf (p);
    }

    // Gives the typed JSON value of a control: a boolean for a switch, the display text for a
    // choice, whole hertz for a table frequency, or the real value as a double for any other
    // range.
    juce::var jsonValueOf (const ControlParameter& p)
    {
        if (isSwitch (p))
            return p.getValue() >= 0.5f;

        if (isChoice (p))
            return p.getCurrentValueAsText();

        const auto value = p.convertFrom0to1 (p.getValue());

        // A non-null table marks a control whose values come from a frequency table. The same test
        // recurs in value parsing, relative changes and the controls listing.
        if (tableForId (p.getParameterID()) != nullptr)
            return juce::roundToInt (value);   // frequencies are whole hertz

        return (double) value;
    }

    /** A typed text as a message shows it: a long one is cut, so that an error stays one line. */
    juce::String shown (const juce::String& text, bool quoted = true)
    {
        // Texts up to this length are shown whole; the cut keeps an error message to one line.
        constexpr int longest = 40;

        if (text.length() <= longest)
            return quoted ? text.quoted() : text;

        // A long text is quoted even when quoted is false. For example, a 55-character text shows
        // as its first 40 characters plus "..." in quotes, followed by " (55 characters)".
        return (text.substring (0, longest) + "...").quoted() + " (" + juce::String (text.length()) + " characters)";
    }

    juce::String choicesText (const juce::StringArray& choices)
    {
        // Names containing a blank are quoted, so an entry can be copied straight onto a command
        // line.
        juce::StringArray quoted;

        for (const auto& c : choices)
            quoted.add (c.containsChar (' ') ? c.quoted() : c);

        // Joins all names but the last with commas and puts "or" before the last. So Dual Mono,
        // Stereo and Mid Side read as "Dual Mono", Stereo or "Mid Side", with the two-word names
        // in quotes.
        return quoted.joinIntoString (", ", 0, quoted.size() - 1) + " or " + quoted[quoted.size() - 1];
    }

    /** What a control accepts, for error messages. */
    juce::String acceptedText (const ControlParameter& p)
    {
        if (isSwitch (p))
            return "on or off";

        // Takes a pointer to the model only for a choice, so that the branch can read its list of
        // names.
        if (const auto* choice = isChoice (p) ? &p.model : nullptr)
            return choicesText (choice->choices);

        // Describes the range by the parameter's own text at normalised 0 and 1, with no decimals,
        // followed by the control's unit.
        return withUnit (p.getText (0.0f, 0) + " to " + p.getText (1.0f, 0), p);
    }

    /** Splits "12.5 kHz" into 12.5 and "khz"; false when the text does not start with a number. */
    bool splitNumber (const juce::String& text, double& number, juce::String& unit)
    {
        // The text is trimmed first, so leading blanks do not hide the number and trailing ones do
        // not become part of the unit.
        const auto t = text.trim();
        const auto length = t.length();
        int i = 0, digits = 0;

        // One optional sign is taken. A second sign, as in "+-3", leaves no digits, so the text
        // fails.
        if (i < length && (t[i] == '+' || t[i] == '-'))
            ++i;

        while (i < length && juce::CharacterFunctions::isDigit (t[i]))
            ++i, ++digits;

        // A point followed by digits counts those digits too, so ".5" is a number, while "." alone
        // is not.
        if (i < length && t[i] == '.')
            for (++i; i < length && juce::CharacterFunctions::isDigit (t[i]); ++i)
                ++digits;

        // Only text with at least one digit on either side of the point reads as a number, so
        // "kHz" or "-" alone gives false.
        if (digits == 0)
            return false;

        // Only the scanned prefix is converted. "1e3" gives the number 1 with unit "e3".
        number = t.substring (0, i).getDoubleValue();
        // The unit is lowercased, so "kHz", "KHZ" and "khz" all compare equal to "khz" in the
        // callers.
        unit = t.substring (i).trim().toLowerCase();
        return true;
    }

    /** The normalised value a typed text gives a control, read by the parameter itself as the
        editor's text boxes read it; or the reason the text is not a value of the control. The
        framework's readers never fail (anything unreadable becomes 0 or the nearest end), so
        the text is checked here first: a script must hear about a typing error, not find the
        unit at a value it never asked for. */
    std::optional<float> parseValue (ControlParameter& p, const juce::String& text, juce::String& error)
    {
        const auto id = p.getParameterID();
        // Built once and appended to every error below, so each message tells the user what the
        // control accepts.
        const auto accepted = " (accepted: " + acceptedText (p) + ")";

        // No value of any control is this long; reading one character by character would take seconds.
        if (text.length() > 100)
        {
            error = id + ": " + shown (text) + " is not a value" + accepted;
            return {};
        }

        if (isSwitch (p))
        {
            // These words are compared with the trimmed text, ignoring case; the parameter's
            // reader then gets the lowercased word.
            static const juce::StringArray words { "on", "off", "yes", "no", "true", "false", "1", "0" };

            if (! words.contains (text.trim(), true))
            {
                error = id + ": " + shown (text) + " is not a switch position" + accepted;
                return {};
            }

            return p.getValueForText (text.trim().toLowerCase());
        }

        // Choice names are matched without regard to case, so "stereo", "STEREO" and "Stereo" all
        // pick the same entry.
        if (const auto* choice = isChoice (p) ? &p.model : nullptr)
        {
            // Blanks are awkward on a command line: "mid_side" and "mid-side" name "Mid Side".
            const auto wanted = text.trim().replaceCharacters ("_-", "  ");

            // The choice's own spelling is passed to the reader, not the typed text, so the reader
            // always sees a name it holds.
            for (const auto& name : choice->choices)
                if (name.equalsIgnoreCase (wanted))
                    return p.getValueForText (name);

            error = id + ": " + shown (text) + " is not a mode" + accepted;
            return {};
        }

        double number = 0;
        juce::String unit;
        // Frequencies accept Hz or kHz, and every other numeric control accepts only dB; a bare
        // number is accepted for both.
        const auto isFrequency = tableForId (id) != nullptr;

        if (! splitNumber (text, number, unit)
            || ! (unit.isEmpty() || (isFrequency ? (unit == "hz" || unit == "khz") : unit == "db")))
        {
            error = id + ": " + shown (text) + " is not a value" + accepted;
            return {};
        }

        const auto& range = p.getNormalisableRange();
        // Compares in real units (Hz or dB), not normalised values, with both ends included.
        const auto within = [&] (double v) { return v >= range.start && v <= range.end; };

        // A bare number is in the unit the control shows; for a control shown in kHz, a number
        // that is only a frequency in Hz is read as Hz, as get --json prints it (12000).
        auto scale = unit == "khz" ? 1000.0 : 1.0;

        // For example, "hi_left=12.5" has no unit. If 12500 lies inside the range, the scale is
        // 1000 and the number means kHz. With "hi_left=12000", if 12000000 lies outside but 12000
        // lies inside, the scale is 1 and the number is read as Hz. If neither fits, the scale
        // stays 1000 and the range check below reports the error.
        if (unit.isEmpty() && unitOf (p) == "kHz")
            scale = within (number * 1000.0) || ! within (number) ? 1000.0 : 1.0;

        // From here on the value is in Hz for a frequency and dB for a gain, whatever unit was
        // typed.
        const auto wanted = (float) (number * scale);

        // Checked before reading, because the parameter's reader would move an outside value to
        // the nearest end without complaint.
        if (! within (wanted))
        {
            error = id + ": " + shown (text.trim(), false) + " is outside the range" + accepted;
            return {};
        }

        // The parameter's own reader, given the value in Hz (or dB); its result must be the step asked for.
        const auto normalised = p.getValueForText (isFrequency ? juce::String ((double) wanted, 3) + " Hz" : text.trim());

        // Snapping the wanted value gives one step; the reader's result, turned back into a real
        // value, must be that same step. If the reader lands on any other step, the text is
        // refused rather than sending a value that was not asked for.
        if (juce::approximatelyEqual (range.convertFrom0to1 (range.convertTo0to1 (range.snapToLegalValue (wanted))),
                                      p.convertFrom0to1 (normalised)))
            return normalised;

        // Reached when the reader and the snapped range disagree; the caller gets no value.
        error = id + ": " + shown (text.trim(), false) + " could not be read" + accepted;
        return {};
    }

    /** One CONTROL=VALUE, CONTROL+=N or CONTROL-=N. A change by N counts steps of the control
        (a gain's N can name dB instead); it is worked out once the unit's state is known. */
    struct Assignment
    {
        // The control named before the operator; parseAssignment sets it before any other field is
        // used.
        ControlParameter* p = nullptr;
        // The target of an absolute assignment, already normalised; it is unused for a relative
        // one.
        float normalised = 0;
        // True for += and -=; the amount is then resolved against the loaded state by
        // resolveRelative.
        bool relative = false;
        double amount = 0;     // steps, or dB when inDecibels
        // Set only for a gain given with a dB suffix; a frequency change always counts table
        // positions.
        bool inDecibels = false;
    };

    std::optional<Assignment> parseAssignment (ControlSet& controls, const juce::String& text, juce::String& error)
    {
        // The first '=' splits the name from the value.
        const auto equals = text.indexOfChar ('=');

        // indexOfChar gives -1 when there is no '=' and 0 when the text starts with one; in both
        // cases no control name is left.
        if (equals <= 0)
        {
            error = "expected CONTROL=VALUE, not " + shown (text);
            return {};
        }

        Assignment a;
        // The character before '=' decides the form. "gain_lo_left+=1" is relative with sign '+',
        // while "gain_lo_left=-3" is absolute because its '=' follows the name's last letter.
        const auto sign = text[equals - 1];
        a.relative = sign == '+' || sign == '-';
        // In the relative form the sign is cut off the name, so "mid_left -= 2" names "mid_left"
        // once trimmed.
        const auto id = text.substring (0, a.relative ? equals - 1 : equals).trim();
        const auto value = text.substring (equals + 1);
        // An unknown name gives null and the error below; its value is not looked at.
        a.p = controls.find (id);

        if (a.p == nullptr)
        {
            error = "unknown control " + shown (id) + " (\"" + juce::String (programName) + " controls\" lists them)";
            return {};
        }

        if (! a.relative)
        {
            // On failure, parseValue has already written the reason into error, so only the empty
            // result is passed on.
            if (const auto normalised = parseValue (*a.p, value, error))
            {
                a.normalised = *normalised;
                return a;
            }

            return {};
        }

        double number = 0;
        juce::String unit;
        // A gain is any numeric control without a frequency table; only gains may change by dB.
        const auto isGain = ! isSwitch (*a.p) && ! isChoice (*a.p) && tableForId (id) == nullptr;

        // A switch or choice has no steps to count, so the error suggests the absolute form
        // together with what the control accepts.
        if (isSwitch (*a.p) || isChoice (*a.p))
            error = id + ": only gains and frequencies change by steps; give the new value (" + id + "=" + acceptedText (*a.p) + ")";
        else if (! splitNumber (value, number, unit) || value.trim().startsWithChar ('+') || value.trim().startsWithChar ('-')
                 || ! (unit.isEmpty() || (isGain && unit == "db")))
            error = id + ": " + shown (value) + " is not a change (" + id + juce::String::charToString (sign)
                  + "=N moves N steps" + (isGain ? juce::String (", ") + id + juce::String::charToString (sign) + "=NdB N dB" : juce::String()) + ")";

        // Both checks above write into error, so a non-empty error is the single failure test.
        if (error.isNotEmpty())
            return {};

        // The direction comes from the operator alone: a signed value such as "+=-2" was refused
        // above, and "-=2" stores an amount of -2.
        a.amount = sign == '-' ? -number : number;
        // At this point the unit is either empty or "db", since any other unit was refused.
        a.inDecibels = unit == "db";
        return a;
    }

    /** A change by steps or dB from the control's present value, stopping at the ends of its range. */
    float resolveRelative (const Assignment& a)
    {
        // Works from the value loaded from the unit, so it must run after loadState has filled the
        // parameters.
        const auto& range = a.p->getNormalisableRange();
        const auto current = a.p->convertFrom0to1 (a.p->getValue());

        if (tableForId (a.p->getParameterID()) != nullptr)
        {
            // A table control moves by whole positions. If the table had 21 entries, a normalised
            // value of 0.5 would be position 10, and "-=3" would give 7, stored as 7/20 = 0.35. A
            // result past either end stops at 0 or at tableSize - 1.
            const auto position = juce::roundToInt (a.p->getValue() * (tableSize - 1)) + juce::roundToInt (a.amount);
            return (float) juce::jlimit (0, tableSize - 1, position) / (float) (tableSize - 1);
        }

        // A gain moves by the range's interval per step, or by the amount itself in dB. With an
        // interval of 0.5 and a gain at -3.0 dB, "+=2" adds 1.0 to give -2.0, while "+=2dB" gives
        // -1.0.
        const auto change = a.inDecibels ? a.amount : a.amount * range.interval;
        // The sum is first clamped to the range's ends, then snapped to a legal step, then
        // normalised, so "+=100" on a gain stops at the top of its range.
        return range.convertTo0to1 (range.snapToLegalValue ((float) juce::jlimit ((double) range.start, (double) range.end, current + change)));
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

        // The enumeration lists one entry per interface, so a unit can appear several times with
        // the same serial.
        for (const auto& d : connection.enumerate())
        {
            const auto known = std::any_of (units.begin(), units.end(), [&] (const UnitInfo& u) { return u.serial == d.serialNumber; });

            // An entry without a serial number is skipped, since units are named and locked by
            // serial.
            if (! known && d.serialNumber.isNotEmpty())
                units.push_back ({ d.serialNumber, d.vendorId, d.productId });
        }

        return units;
    }

    // received means a payload was copied into the buffer. noReply means nothing arrived. gone
    // means the connection reported the unit missing.
    enum class Reply { received, noReply, gone };

    /** How long a command waits for its unit to be plugged in or let go: not at all, for a
        number of seconds, or (negative) until Ctrl-C. */
    struct Waiting
    {
        // Set by --wait. Without it, a unit that is absent or in use is reported at once.
        bool enabled = false;
        // A negative value means no limit: the wait then ends only through the stop flag.
        double seconds = -1;
    };

    /** Talks to one unit for as long as the command runs, holding its lock all that time. */
    class UnitSession
    {
    public:
        // Copies the Waiting settings but keeps references to the console and the stop flag, which
        // must outlive the session.
        UnitSession (const Console& c, const Waiting& w, const std::atomic<bool>& s) : console (c), waiting (w), stop (s) {}

        // The unit is closed before its lock goes, so that the next holder finds it free.
        ~UnitSession() { connection.close(); }

        /** Finds, locks and opens the unit (the only one present when `serialToOpen` is empty);
            done, or the exit code after saying why not. */
        int open (const juce::String& serialToOpen)
        {
            // Timed from the first attempt, so the --wait limit covers all the retries together.
            const auto started = juce::Time::getMillisecondCounterHiRes();

            for (;;)
            {
                // tryOpen either finishes (done or a final exit code) or asks for another try,
                // leaving its reason in pendingMessage and pendingCode.
                const auto result = tryOpen (serialToOpen);

                if (result != retry)
                    return result;

                const auto waited = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

                // Waiting stops when --wait was not given, when the given seconds have passed, or
                // when the stop flag is set; only then is the last reason printed. For example,
                // with --wait=5 and the unit held elsewhere, it keeps polling until 5 s are up and
                // then reports who holds the unit, adding the time waited.
                if (! waiting.enabled || (waiting.seconds >= 0 && waited >= waiting.seconds) || stop.load())
                {
                    // The waited time is left out of the message after Ctrl-C.
                    fail (pendingMessage + (waiting.enabled && ! stop.load() ? " (waited " + juce::String (waiting.seconds) + " s)" : juce::String()));
                    return pendingCode;
                }

                // Polls every 100 ms between attempts.
                juce::Thread::sleep (pollMs);
            }
        }

        /** Asks for the unit's state. A knob turned meanwhile sends its notification before the
            reply; it is passed over. */
        Reply readState (ReplyBuffer& reply)
        {
            // The request returns an outcome; its payload is copied only when arrived() says it
            // came.
            const auto answer = connection.request (UnitRequest::state);

            if (answer.outcome == UnitReply::Outcome::gone)
                return Reply::gone;

            if (! answer.arrived())
                return Reply::noReply;

            std::copy (answer.payload.begin(), answer.payload.end(), reply.begin());
            return Reply::received;
        }

        /** The unit's state in the parameters; done or unitFailed after saying why. Positions
            that name no value are listed in `unknown` and leave their control as it was. */
        int loadState (ControlSet& controls, juce::StringArray& unknown)
        {
            ReplyBuffer reply {};
            const auto answer = readState (reply);

            if (answer != Reply::received)
                return failedReply (answer, "did not answer the state request");

            // Byte i of the reply holds the wire value of device number i, covering both channels'
            // parameters; idOfDeviceNumber maps each position to a control id.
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
                // The decoded value is snapped to a legal step before it is normalised, so the
                // parameter holds exactly one of its steps.
                const auto value = range.snapToLegalValue (decodeWireValue (i, reply[(size_t) i], range.start, range.end));
                p->setValueNotifyingHost (range.convertTo0to1 (value));
            }

            // The mode has no byte of its own: it is worked out from the button bytes of the
            // reply, and a negative result names no mode.
            const auto mode = modeOfButtonBytes (reply.data());

            if (mode < 0)
                unknown.add ("mode");
            else
                controls.find ("mode")->setValueNotifyingHost (modeToNormalised (mode));

            // A control listed in unknown keeps whatever value it held before the call.
            return done;
        }

        /** open() then loadState(): done, or the exit code of the step that failed. */
        int openAndLoad (const juce::String& serialToOpen, ControlSet& controls, juce::StringArray& unknown)
        {
            // A failed open ends here with its exit code, and no state request is sent.
            if (const auto opened = open (serialToOpen); opened != done)
                return opened;

            return loadState (controls, unknown);
        }

        /** Before a change: a unit whose firmware the program was not made for is still sent
            the change, as the window does after its warning, but the user hears of it. */
        void warnAboutFirmware()
        {
            // The firmware is requested before its version is read back; an unknown version gives
            // no warning.
            connection.readFirmwareVersion();
            const auto version = connection.getFirmwareVersion();

            // The warning goes through fail, so it appears on the error stream, yet the change is
            // still sent.
            if (version.isKnown() && ! version.isCompatible())
                fail ("warning: " + serial + " runs firmware " + version.toString()
                      + ", which this program was not made for (0.4.x); sending anyway, as the window does");
        }

        /** Sends the whole state in one full-state report, as the program does, and reads it back:
            done, or unitFailed after saying why. */
        int sendState (ControlSet& controls)
        {
            warnAboutFirmware();

            // Because the report carries the whole state, it also carries every control the
            // command did not name, at its loaded value.
            const auto block = encodeFullState (controls.copyState());
            connection.write (makeFullStateReport (block));

            ReplyBuffer reply {};
            const auto answer = readState (reply);

            if (answer != Reply::received)
                return failedReply (answer, "did not answer after the change");

            // Only the state bytes are compared. Any difference means the unit does not hold what
            // was sent.
            if (! std::equal (reply.begin(), reply.begin() + WireFormat::numStateBytes, block.begin()))
            {
                fail (serial + " refused the change (it reports other values)");
                return unitFailed;
            }

            return done;
        }

        // Every message, warnings included, gets the program name as prefix and goes to the error
        // stream.
        void fail (const juce::String& message) { console.err (juce::String (programName) + ": " + message); }

        // Turns a failed readState into a message and unitFailed. The text in what is used only
        // when the unit did not answer; a gone unit is reported as gone.
        int failedReply (Reply answer, const juce::String& what)
        {
            fail (answer == Reply::gone ? serial + " went away" : serial + " " + what);
            return unitFailed;
        }

        // Public so that Commands can read reports and write single-value reports directly once
        // open() has succeeded.
        HidConnection connection;
        // Empty until tryOpen picks a unit; messages and JSON output use it afterwards.
        juce::String serial;

    private:
        // Marks a result that open() retries instead of returning.
        static constexpr int retry = -1;
        static constexpr int pollMs = 100;

        /** done, a final exit code, or retry with the reason kept for when waiting ends. */
        int tryOpen (const juce::String& wanted)
        {
            // The list is taken again on every attempt, so a unit plugged in while waiting is
            // found.
            const auto units = presentUnits (connection);
            juce::StringArray serials;

            for (const auto& u : units)
                serials.add (u.serial);

            // With no serial and several units there is nothing to wait for, so this ends at once
            // as bad usage instead of retrying.
            if (wanted.isEmpty() && units.size() > 1)
            {
                fail ("several units are plugged in (" + serials.joinIntoString (", ") + "); name one");
                return badUsage;
            }

            // With no serial, the first and only unit is taken; with no unit present, begin equals
            // end and the retry branch below runs.
            const auto it = wanted.isEmpty() ? units.begin()
                                             : std::find_if (units.begin(), units.end(), [&] (const UnitInfo& u) { return u.serial == wanted; });

            if (it == units.end())
            {
                pendingCode = unitUnavailable;
                pendingMessage = wanted.isEmpty() ? juce::String ("no units are plugged in")
                                                  : "no unit " + wanted + (serials.isEmpty() ? " (no units are plugged in)"
                                                                                             : " (units present: " + serials.joinIntoString (", ") + ")");
                return retry;
            }

            serial = it->serial;
            // A fresh lock is made on each attempt. It is kept only when acquired, and then stays
            // with the session.
            lock = std::make_unique<UnitLock> (serial, UnitLock::Holder::command);

            if (! lock->tryAcquire())
            {
                // A permission refusal ends at once, since waiting cannot change it. Any other
                // refusal means another holder, which may let go, so the attempt is retried.
                if (lock->getRefusal() == UnitLock::Refusal::permission)
                {
                    fail (serial + " could not be locked: permission denied (this user may not use the unit's lock)");
                    return unitUnavailable;
                }

                // The lock is dropped so that the next attempt starts from a new one.
                lock.reset();
                pendingCode = unitUnavailable;

                // whoHolds describes the present holder when it can; otherwise a general wording
                // is used.
                if (const auto holder = UnitLock::whoHolds (serial).describe(); holder.isNotEmpty())
                    pendingMessage = serial + " is in use by " + holder;
                else
                    pendingMessage = serial + " is in use by a Kelvara TQ7 Control window or another command";

                return retry;
            }

            // The lock is taken before the connection is opened, the reverse of the order the
            // destructor keeps.
            if (! connection.open (it->vendorId, it->productId, serial))
            {
                // Listing the units again tells a failed open apart: a serial that is no longer
                // listed means the unit was unplugged in the meantime.
                const auto after = presentUnits (connection);

                if (std::none_of (after.begin(), after.end(), [&] (const UnitInfo& u) { return u.serial == serial; }))
                {
                    fail (serial + " went away");
                    return unitFailed;
                }

                // The node is there but not for this user: what the udev rule is for.
                const auto reason = connection.getOpenError();

                // wasOpenRefused separates a permission refusal, which gets the installation hint,
                // from any other error, whose text is appended when there is one.
                if (connection.wasOpenRefused())
                    fail (serial + " could not be opened: permission denied (" + reason + "); install the udev rule"
                          " 70-kelvara-tq7.rules so that the logged-in user may open units (see Installing in the README)");
                else
                    fail (serial + " could not be opened (is the udev rule 70-kelvara-tq7.rules installed? see the README)"
                          + (reason.isEmpty() ? juce::String() : ": " + reason));

                return unitUnavailable;
            }

            return done;
        }

        const Console& console;
        // A copy, so the session's wait does not depend on the Arguments object staying alive.
        const Waiting waiting;
        // Read between polls; it is set from outside while the session waits.
        const std::atomic<bool>& stop;
        // Null until a lock is acquired; it is destroyed with the session, after the destructor
        // has closed the connection.
        std::unique_ptr<UnitLock> lock;
        // The exit code open() returns when waiting ends with a retry pending.
        int pendingCode = unitUnavailable;
        // The reason open() prints when waiting ends; the latest attempt's reason replaces earlier
        // ones.
        juce::String pendingMessage;
    };

    //==============================================================================
    struct Arguments
    {
        // The first word that is not an option; every later such word goes into positional.
        juce::String command;
        // Serial numbers, control names, assignments and file names, in the order given.
        juce::StringArray positional;
        bool json = false;
        bool help = false;
        bool version = false;
        bool assignments = false;
        bool initial = false;
        int count = 0;     // watch: end after this many changes; 0 for no end
        int channel = 0;   // 1 or 2; 0 when not given
        Waiting waiting;
        juce::StringArray given;   // the options used, for checking which command they belong to
        // Keeps the first unknown-option error, while a bad --count, --wait or --channel value
        // replaces whatever was already there.
        juce::String error;
    };

    /** "--name=value" or "--name value"; empty when neither. */
    juce::String optionValue (const juce::StringArray& args, int& i)
    {
        // "--channel=2" yields "2" without moving i. "--channel 2" moves i to the next word and
        // returns it, so that word is not read again as an argument.
        if (args[i].containsChar ('='))
            return args[i].fromFirstOccurrenceOf ("=", false, false);

        // At the end of the arguments this returns an empty string and leaves i at size(), which
        // ends the caller's loop.
        return ++i < args.size() ? args[i] : juce::String();
    }

    Arguments parseArguments (const juce::StringArray& args)
    {
        Arguments a;
        bool optionsEnded = false;

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];
            const auto name = arg.upToFirstOccurrenceOf ("=", false, false);

            // A word is positional after "--", when it does not start with '-', when it is "-"
            // alone (standard input or output), or when a digit follows the dash, so "-3" is taken
            // as a value rather than an option.
            if (optionsEnded || ! arg.startsWith ("-") || arg == "-" || (arg.length() > 1 && juce::CharacterFunctions::isDigit (arg[1])))
            {
                if (a.command.isEmpty())
                    a.command = arg;
                else
                    a.positional.add (arg);

                continue;
            }

            if (arg == "--")
            {
                optionsEnded = true;
                continue;
            }

            // --wait and --count are recorded in their own branches. --channel is not recorded at
            // all, because run checks it through the channel field instead.
            if (name.startsWith ("--") && name != "--channel" && name != "--wait" && name != "--count")
                a.given.add (name);

            // Flags must match the whole word, so "--json=1" matches none of them and falls
            // through to the unknown-option branch.
            if (arg == "--json")                       a.json = true;
            else if (arg == "--help" || arg == "-h")   a.help = true;
            else if (arg == "--version" || arg == "-V") a.version = true;
            else if (arg == "--assignments")           a.assignments = true;
            else if (arg == "--initial")               a.initial = true;
            else if (arg == "--once")                  a.count = 1;
            else if (name == "--count")
            {
                a.given.add (name);
                const auto value = optionValue (args, i);

                // A limit of nine digits keeps the value below the int limit, so getIntValue
                // cannot wrap. "0", "" and "5x" are refused.
                if (! value.containsOnly ("0123456789") || value.isEmpty() || value.length() > 9 || value.getIntValue() < 1)
                    a.error = "--count takes a number of changes from 1";
                else
                    a.count = value.getIntValue();
            }
            else if (name == "--wait")
            {
                a.given.add (name);
                // Waiting is enabled even without a number; seconds then keeps -1, which means
                // waiting until Ctrl-C.
                a.waiting.enabled = true;

                // Only --wait=SECONDS takes a number: after a blank, it would be the serial number.
                if (arg.containsChar ('='))
                {
                    const auto value = arg.fromFirstOccurrenceOf ("=", false, false);
                    double seconds = 0;
                    juce::String unit;

                    // A signed value is refused even though it reads as a number, so "--wait=+5"
                    // fails as well as "--wait=-5". The upper limit is a million seconds.
                    if (! splitNumber (value, seconds, unit) || unit.isNotEmpty() || seconds < 0 || seconds > 1.0e6
                        || value.trim().startsWithChar ('+') || value.trim().startsWithChar ('-'))
                        a.error = "--wait takes a number of seconds (--wait=30), or nothing to wait until Ctrl-C";
                    else
                        a.waiting.seconds = seconds;
                }
            }
            else if (name == "--channel")
            {
                const auto value = optionValue (args, i);

                // Only the exact words "1" and "2" pass; "01" is refused.
                if (value != "1" && value != "2")
                    a.error = "--channel takes 1 or 2";
                else
                    a.channel = value.getIntValue();
            }
            else if (a.error.isEmpty())
            {
                // Only the first unknown option is reported, since a later one does not replace an
                // earlier error.
                a.error = "unknown option " + shown (arg);
            }
        }

        return a;
    }

    // Any channel other than 1 gives "right"; the callers only pass 1 or 2 once
    // checkPresetArguments has run.
    juce::String channelSuffix (int channel) { return channel == 1 ? "left" : "right"; }

    // The second argument asks for everything on one line, giving watch one JSON object per line.
    juce::String jsonLine (const juce::var& v) { return juce::JSON::toString (v, true); }

    //==============================================================================
    class Commands
    {
    public:
        // Holds references only, so the arguments, the console and the stop flag must outlive the
        // object.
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
                // A unit whose lock cannot be taken is shown as in use and is not opened.
                const auto inUse = ! lock.tryAcquire();
                std::optional<FirmwareVersion> version;

                // A free unit is opened only long enough to read its firmware version, and is
                // closed again while its lock is still held.
                if (! inUse && connection.open (unit.vendorId, unit.productId, unit.serial))
                {
                    connection.readFirmwareVersion();
                    version = connection.getFirmwareVersion();
                    connection.close();
                }

                // A unit that was in use, could not be opened or reported no version counts as
                // unknown.
                const auto known = version.has_value() && version->isKnown();

                auto* entry = new juce::DynamicObject();
                entry->setProperty ("serial", unit.serial);
                // Unknown firmware and compatibility come out as JSON null.
                entry->setProperty ("firmware", known ? juce::var (version->toString()) : juce::var());
                entry->setProperty ("compatible", known ? juce::var (version->isCompatible()) : juce::var());
                entry->setProperty ("in_use", inUse);
                units.add (juce::var (entry));

                // Cells are tab-separated here and aligned by printColumns. The firmware cell
                // reads "-" for a unit in use and "no reply" for a free unit that gave no version.
                lines.add (unit.serial + "\t" + (known ? version->toString() : juce::String (inUse ? "-" : "no reply")) + "\t"
                           + (known ? (version->isCompatible() ? "yes" : "no") : "-") + "\t" + (inUse ? "yes" : "no"));
            }

            // The JSON document is printed even when no unit is present, with an empty units
            // array.
            if (args.json)
            {
                auto* document = new juce::DynamicObject();
                document->setProperty ("units", units);
                console.out (juce::JSON::toString (juce::var (document)));
                return done;
            }

            // Finding no units is not an error: the note goes to the error stream, but the exit
            // code is done.
            if (lines.isEmpty())
            {
                console.err (juce::String (programName) + ": no Kelvara TQ7 units are plugged in");
                return done;
            }

            // The heading is inserted at the front, so its cell widths count along with the data
            // rows.
            lines.insert (0, "SERIAL\tFIRMWARE\tCOMPATIBLE\tIN USE");
            printColumns (lines);
            return done;
        }

        /** Every control with its values, steps and default, from the parameter set itself. */
        int controls()
        {
            if (! args.positional.isEmpty())
                return usageError ("controls takes no arguments");

            // A fresh parameter set, not a unit: this command reads no hardware.
            ControlSet set;
            juce::Array<juce::var> entries;
            juce::StringArray lines { "CONTROL\tVALUES\tSTEP\tDEFAULT" };

            for (auto* p : set.all())
            {
                const auto id = p->getParameterID();
                const auto& range = p->getNormalisableRange();
                const auto* table = tableForId (id);
                auto* entry = new juce::DynamicObject();
                entry->setProperty ("control", id);
                juce::String values, step;

                // Each parameter is first set to its default, so both the default column and the
                // JSON "default" are read from its present value.
                p->setValueNotifyingHost (p->getDefaultValue());

                if (isSwitch (*p))
                {
                    entry->setProperty ("type", "switch");
                    values = "on or off";
                    step = "-";
                }
                else if (const auto* choice = isChoice (*p) ? &p->model : nullptr)
                {
                    entry->setProperty ("type", "choice");
                    entry->setProperty ("choices", juce::var (choice->choices));
                    values = choice->choices.joinIntoString (", ");
                    step = "-";
                }
                else
                {
                    // A numeric control is either a frequency table, listed with its positions and
                    // shown in Hz, or a range with a fixed interval, shown in dB.
                    entry->setProperty ("type", table != nullptr ? "table" : "range");
                    entry->setProperty ("min", (double) range.start);
                    entry->setProperty ("max", (double) range.end);
                    entry->setProperty ("unit", table != nullptr ? "Hz" : "dB");
                    values = withUnit (p->getText (0.0f, 0) + " to " + p->getText (1.0f, 0), *p);

                    if (table != nullptr)
                    {
                        juce::Array<juce::var> positions;

                        for (auto f : *table)
                            positions.add (f);

                        entry->setProperty ("positions", positions);
                        // A table has no single interval, so its step is given as the number of
                        // positions.
                        step = juce::String (tableSize) + " positions";
                    }
                    else
                    {
                        entry->setProperty ("step", (double) range.interval);
                        // An interval under one gets one decimal and any other none, so 0.5 prints
                        // as "0.5 dB" and 1 as "1 dB".
                        step = withUnit (juce::String (range.interval, range.interval < 1.0f ? 1 : 0), *p);
                    }
                }

                entry->setProperty ("default", jsonValueOf (*p));
                entries.add (juce::var (entry));
                lines.add (id + "\t" + values + "\t" + step + "\t" + textOf (*p));
            }

            if (args.json)
            {
                auto* document = new juce::DynamicObject();
                document->setProperty ("controls", entries);
                console.out (juce::JSON::toString (juce::var (document)));
                return done;
            }

            printColumns (lines);
            return done;
        }

        int get()
        {
            // The two output forms exclude each other.
            if (args.json && args.assignments)
                return usageError ("get prints either --json or --assignments");

            ControlSet controls;
            // The first word counts as a serial only when no control has that name. "get mid_left"
            // reads one control of the only unit, while "get ABC123 mid_left" names the unit
            // first.
            const auto serialGiven = ! args.positional.isEmpty() && controls.find (args.positional[0]) == nullptr;
            juce::Array<ControlParameter*> wanted;

            // Every named control is checked before the unit is opened, so a typo gives bad usage
            // without touching the unit.
            for (int i = serialGiven ? 1 : 0; i < args.positional.size(); ++i)
            {
                if (auto* p = controls.find (args.positional[i]))
                    wanted.add (p);
                else
                    return unknownControl (args.positional[i]);
            }

            // When no control is named, all of them are printed in the set's own order.
            if (wanted.isEmpty())
                wanted = controls.all();

            UnitSession unit (console, args.waiting, stop);
            juce::StringArray unknown;

            // An empty serial lets the session take the only unit present.
            if (const auto opened = unit.openAndLoad (serialGiven ? args.positional[0] : juce::String(), controls, unknown); opened != done)
                return opened;

            if (args.json)
            {
                auto* values = new juce::DynamicObject();

                // A control at a position that names no value comes out as JSON null rather than
                // as the parameter's untouched value.
                for (auto* p : wanted)
                    values->setProperty (p->getParameterID(), unknown.contains (p->getParameterID()) ? juce::var() : jsonValueOf (*p));

                auto* document = new juce::DynamicObject();
                document->setProperty ("serial", unit.serial);
                document->setProperty ("controls", juce::var (values));
                console.out (juce::JSON::toString (juce::var (document)));
                return done;
            }

            for (auto* p : wanted)
            {
                const auto isUnknown = unknown.contains (p->getParameterID());

                // In the assignments form such a control is left out, with a note on the error
                // stream, so the output can be fed back to set.
                if (args.assignments && isUnknown)
                    unit.fail (p->getParameterID() + " is at a position that names no value; left out");
                else if (args.assignments)
                    console.out (assignmentOf (*p));
                else
                    console.out (p->getParameterID() + " " + (isUnknown ? juce::String ("unknown") : textOf (*p)));
            }

            return done;
        }

        int set()
        {
            ControlSet controls;
            // The first word is a serial unless it is an assignment or "-", since a serial number
            // contains no '='.
            const auto serialGiven = ! args.positional.isEmpty() && ! args.positional[0].containsChar ('=') && args.positional[0] != "-";

            // "-" stands for the assignments on standard input, blank- or line-separated.
            juce::StringArray texts;

            for (int i = serialGiven ? 1 : 0; i < args.positional.size(); ++i)
            {
                if (args.positional[i] != "-")
                {
                    texts.add (args.positional[i]);
                    continue;
                }

                // Without a readInput function on the console, "-" reads nothing.
                const auto input = console.readInput ? console.readInput().toString() : juce::String();

                // Each line is cut at '#', then split on blanks and tabs, with quotes keeping a
                // blank inside one token. A token quoted as a whole, such as "mode=Dual Mono" in
                // double quotes, loses its outer quotes.
                for (const auto& line : juce::StringArray::fromLines (input))
                    for (auto token : juce::StringArray::fromTokens (line.upToFirstOccurrenceOf ("#", false, false), " \t", "\"'"))
                        if (token.isNotEmpty())
                            texts.add (token.unquoted());
            }

            // Also reached when "-" read an empty input.
            if (texts.isEmpty())
                return usageError ("set needs at least one CONTROL=VALUE (or - to read them from standard input)");

            // Every value is checked before the unit is touched: nothing is sent when one is bad.
            std::vector<Assignment> changes;
            juce::StringArray ids;
            bool bad = false;

            // Every text is checked and every error printed before returning, so one run reports
            // all the bad assignments.
            for (const auto& text : texts)
            {
                juce::String error;
                const auto assignment = parseAssignment (controls, text, error);

                // A control may be named only once, so "mid_left=3000 mid_left+=1" is refused.
                if (assignment && ids.contains (assignment->p->getParameterID()))
                    error = assignment->p->getParameterID() + " is given more than once";
                else if (assignment)
                    changes.push_back (*assignment), ids.add (assignment->p->getParameterID());

                if (error.isNotEmpty())
                {
                    console.err (juce::String (programName) + ": " + error);
                    bad = true;
                }
            }

            // Nothing has been opened yet, so a bad value leaves the unit untouched.
            if (bad)
                return badUsage;

            UnitSession unit (console, args.waiting, stop);
            juce::StringArray unknown;

            // Loading first gives relative changes their starting values, and keeps every control
            // not named at the unit's present value for the full-state report.
            if (const auto opened = unit.openAndLoad (serialGiven ? args.positional[0] : juce::String(), controls, unknown); opened != done)
                return opened;

            for (auto& change : changes)
            {
                // A relative change needs a known starting value, which a control at an unnamed
                // position cannot supply.
                if (change.relative && unknown.contains (change.p->getParameterID()))
                {
                    unit.fail (change.p->getParameterID() + " is at a position that names no value, so it cannot change by steps; nothing was sent");
                    return unitFailed;
                }

                // Each relative change is resolved against the loaded value of its own control;
                // since each control appears only once, no other change affects it.
                change.p->setValueNotifyingHost (change.relative ? resolveRelative (change) : change.normalised);
            }

            // This reads the mode after the changes, so "mode=stereo" in the same command already
            // makes the right channel follow.
            if (controls.isStereo())
            {
                // In Stereo the right channel follows the left: a right value equal to the left
                // one (as get prints them) is no change of its own.
                for (const auto& change : changes)
                {
                    const auto id = change.p->getParameterID();

                    // For example, in Stereo with mid_left at 3063 Hz, "mid_right=3063" passes
                    // because it equals the left value, but "mid_right=4000" alone is refused.
                    // Giving mid_left=4000 as well lets both through.
                    if (id.endsWith ("_right") && controls.find (counterpartId (id))->getValue() != change.p->getValue())
                    {
                        unit.fail (id + " follows " + counterpartId (id) + " while the mode is Stereo; nothing was sent");
                        bad = true;
                    }
                }

                if (bad)
                    return badUsage;

                // The copy comes only after the checks, so right values always end equal to the
                // left ones.
                controls.copyLeftToRight();
            }

            // Runs after the Stereo copy, so right-channel unknowns are let through when they are
            // overwritten from the left.
            if (const auto refused = refuseUnknownOverwrite (unit, controls, unknown, ids); refused != done)
                return refused;

            if (const auto sent = unit.sendState (controls); sent != done)
                return sent;

            // The printed values are those after snapping and copying, in the form get prints.
            for (const auto& change : changes)
                console.out (change.p->getParameterID() + " " + textOf (*change.p));

            return done;
        }

        int applyPreset()
        {
            // The arguments are checked before the file is read, and the file before the unit is
            // opened.
            if (const auto checked = checkPresetArguments ("apply"); checked != done)
                return checked;

            juce::ValueTree preset;

            if (const auto read = readPreset (preset); read != done)
                return read;

            ControlSet controls;
            UnitSession unit (console, args.waiting, stop);
            juce::StringArray unknown;

            if (const auto opened = unit.openAndLoad (serialArgument(), controls, unknown); opened != done)
                return opened;

            // The mode is known only after loading, so this check comes after the unit is opened;
            // nothing has been sent yet.
            if (args.channel == 2 && controls.isStereo())
                return usageError ("channel 2 follows channel 1 while the mode is Stereo; nothing was sent");

            // As the editor's recall: the channel's values replaced in one go, then one report.
            controls.replaceState (applyPresetTree (controls, preset, channelSuffix (args.channel)));

            // In Stereo, a preset applied to channel 1 also lands on channel 2.
            if (controls.isStereo())
                controls.copyLeftToRight();

            juce::StringArray replaced;

            // Every control of the chosen channel counts as set by the preset, so unknown
            // positions there do not block it.
            for (const auto* base : channelBaseIds)
                replaced.add (juce::String (base) + "_" + channelSuffix (args.channel));

            if (const auto refused = refuseUnknownOverwrite (unit, controls, unknown, replaced); refused != done)
                return refused;

            // The result of the send is the command's exit code; nothing is printed on success.
            return unit.sendState (controls);
        }

        int savePreset()
        {
            if (const auto checked = checkPresetArguments ("save"); checked != done)
                return checked;

            // The preset file is always the last word; a serial, when given, comes before it.
            const auto name = args.positional[args.positional.size() - 1];
            const auto toStandardOutput = name == "-";

            // An empty word, such as one from an empty shell variable, is not taken as a file
            // name.
            if (name.isEmpty())
                return usageError ("save needs a file name (or - for standard output)");

            const auto file = presetFile();

            // Checked before the unit is opened, so a wrong path costs no unit access.
            if (! toStandardOutput && file.isDirectory())
                return usageError (file.getFullPathName() + " is a folder");

            ControlSet controls;
            UnitSession unit (console, args.waiting, stop);
            juce::StringArray unknown;

            if (const auto opened = unit.openAndLoad (serialArgument(), controls, unknown); opened != done)
                return opened;

            // A position that names no value would be saved as some value of the program's.
            juce::StringArray unreadable;

            // Only unknown controls on the saved channel matter, because the other channel is not
            // written to the preset.
            for (const auto& id : unknown)
                if (id.endsWith ("_" + channelSuffix (args.channel)))
                    unreadable.add (id);

            if (! unreadable.isEmpty())
            {
                unit.fail (unit.serial + " reports " + unreadable.joinIntoString (", ") + " at a position that names no value; nothing was saved");
                return unitFailed;
            }

            // The preset is built from the loaded values, with the suffix choosing which channel's
            // parameters are read.
            const auto data = presetTreeToFileData (buildPresetTree (controls, channelSuffix (args.channel)));

            if (toStandardOutput)
            {
                // Without an outBytes function, "-" writes nothing and still succeeds.
                if (console.outBytes)
                    console.outBytes (data);

                return done;
            }

            // A failed write is reported as bad usage, with the store's message.
            if (const auto written = PresetStore::writeFileSafely (file, data); written.failed())
                return usageError (written.getErrorMessage());

            return done;
        }

        int watch()
        {
            // An empty positional list reads as an empty serial below, because an out-of-range
            // StringArray index gives an empty string.
            if (args.positional.size() > 1)
                return usageError ("watch takes at most one serial number");

            ControlSet controls;
            UnitSession unit (console, args.waiting, stop);

            // The unit is only opened here; its state is loaded just for --initial, since each
            // notification carries its own value.
            if (const auto opened = unit.open (args.positional[0]); opened != done)
                return opened;

            if (args.initial)
            {
                juce::StringArray unknown;

                if (const auto loaded = unit.loadState (controls, unknown); loaded != done)
                    return loaded;

                // Prints every control in the set's order, except those at positions that name no
                // value.
                for (auto* p : controls.all())
                    if (! unknown.contains (p->getParameterID()))
                        printChange (*p);
            }

            // Reused for every report; a notification's first two bytes are its index and its
            // value.
            ReplyBuffer buffer {};
            int changes = 0;

            // With --count N the loop ends after N printed changes; notifications that name no
            // control are not counted.
            while (! stop.load() && (args.count == 0 || changes < args.count))
            {
                // The short timeout lets the loop see the stop flag soon after Ctrl-C.
                const auto result = unit.connection.readReport (buffer.data(), watchReadTimeoutMs);

                // Ctrl-C interrupts a waiting read, which then reports an error.
                if (stop.load())
                    break;

                // A negative result means the read failed; when it was not caused by Ctrl-C, the
                // unit is taken to be gone.
                if (result < 0)
                {
                    unit.fail (unit.serial + " went away");
                    return unitFailed;
                }

                // Any other result is passed over, and the loop reads again.
                if (result == WireFormat::changeNotificationResult && showNotification (controls, buffer[0], buffer[1]))
                    ++changes;
            }

            return done;
        }

        int brightness()
        {
            // One word is the value; two words are the serial followed by the value.
            if (args.positional.isEmpty() || args.positional.size() > 2)
                return usageError ("brightness needs a value from 1 to 100 (and the serial number when several units are plugged in)");

            const auto text = args.positional[args.positional.size() - 1].trim();

            // At most three digits, so that a long number cannot wrap round into the range.
            if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 3
                || text.getIntValue() < 1 || text.getIntValue() > 100)
                return usageError ("brightness: " + shown (text) + " is not a value from 1 to 100");

            UnitSession unit (console, args.waiting, stop);

            if (const auto opened = unit.open (args.positional.size() == 2 ? args.positional[0] : juce::String()); opened != done)
                return opened;

            // Brightness goes out as a single set-value report, not a full-state one, so no
            // control state is loaded or sent.
            unit.warnAboutFirmware();
            // brightnessValueByte turns the checked 1 to 100 value into the byte the report
            // carries.
            unit.connection.write (makeSetValueReport (WireFormat::brightnessIndex, brightnessValueByte (text.getIntValue())));

            // The unit does not answer a brightness change; a state request shows that it is still there.
            ReplyBuffer reply {};

            if (const auto answer = unit.readState (reply); answer != Reply::received)
                return unit.failedReply (answer, "did not answer after the change");

            return done;
        }

        // Used for bad arguments and bad values; callers return its code before anything is sent.
        int usageError (const juce::String& message)
        {
            console.err (juce::String (programName) + ": " + message);
            return badUsage;
        }

    private:
        int checkPresetArguments (const juce::String& name)
        {
            // Needs a channel and one or two words: the file, optionally preceded by the serial.
            if (args.positional.isEmpty() || args.positional.size() > 2 || args.channel == 0)
                return usageError (name + " needs --channel 1 or 2 and a preset file (- for standard "
                                   + (name == "apply" ? "input" : "output") + "), after the serial number when several units are plugged in");

            return done;
        }

        // With one word, that word is the file, so the serial is empty and the only unit present
        // is taken.
        juce::String serialArgument() const { return args.positional.size() == 2 ? args.positional[0] : juce::String(); }

        juce::File presetFile() const
        {
            // A relative name is resolved against the current working directory.
            return juce::File::getCurrentWorkingDirectory().getChildFile (args.positional[args.positional.size() - 1]);
        }

        /** The preset named on the command line (or on standard input for "-"), checked value by
            value: the editor recalls what it can of a damaged file, but a script must hear of a
            typing error rather than find a channel at its lowest values. */
        int readPreset (juce::ValueTree& preset)
        {
            const auto name = args.positional[args.positional.size() - 1];
            const auto fromInput = name == "-";
            const auto file = presetFile();
            // Used in every message about the preset, so errors name either the full path or
            // "standard input".
            const auto shownName = fromInput ? juce::String ("standard input") : file.getFullPathName();

            if (name.isEmpty())
                return usageError ("apply needs a file name (or - for standard input)");

            if (fromInput)
            {
                // Standard input is read as raw bytes and handed to the preset parser in one
                // block.
                const auto data = console.readInput ? console.readInput() : juce::MemoryBlock();

                if (const auto parsed = parsePresetData (data.getData(), data.getSize(), preset); parsed.failed())
                    return usageError (shownName + ": " + parsed.getErrorMessage());
            }
            else if (! file.exists() && ! file.isSymbolicLink())
            {
                // A dangling symbolic link passes this test, and readPresetFile is left to report
                // it.
                return usageError (shownName + " does not exist");
            }
            else if (file.isDirectory())
            {
                return usageError (shownName + " is a folder");
            }
            else if (const auto read = readPresetFile (file, preset); read.failed())
            {
                return usageError (shownName + ": " + read.getErrorMessage());
            }

            ControlSet reference;
            juce::StringArray problems;
            int known = 0;

            // Each control a preset should hold is looked up by id, in the preset format's own
            // order.
            for (const auto* base : PresetFormat::fileOrderBaseIds)
            {
                juce::ValueTree entry;

                // Searches all children without stopping, so when an id appears twice, the last
                // entry is the one checked.
                for (const auto& child : preset)
                    if (child.hasType (PresetFormat::parameterType) && child["id"].toString() == base)
                        entry = child;

                if (! entry.isValid())
                {
                    problems.add (juce::String (base) + " is missing");
                    continue;
                }

                ++known;
                const auto text = entry["value"].toString().trim();
                const auto number = readNumber (text);
                // The _left control's range is used for the check, whichever channel the preset is
                // applied to.
                const auto& range = reference.find (juce::String (base) + "_left")->getNormalisableRange();

                // Only digits, signs, a point and an exponent letter may appear, so "3 dB" is
                // refused even where readNumber would return a value. Infinities and NaN are
                // refused as well.
                if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE") || ! std::isfinite (number))
                    problems.add (juce::String (base) + ": " + shown (entry["value"].toString()) + " is not a number");
                else if (number < range.start || number > range.end)
                    problems.add (juce::String (base) + ": " + shown (text, false) + " is outside "
                                  + acceptedText (*reference.find (juce::String (base) + "_left")) + " and would be clamped");
            }

            // When no expected control is found, only this message is printed, not the list of
            // missing ones.
            if (known == 0)
                return usageError (shownName + " holds no control of a Kelvara TQ7 preset; nothing was sent");

            // Every problem is printed before the single bad-usage result.
            for (const auto& problem : problems)
                console.err (juce::String (programName) + ": " + shownName + ": " + problem);

            if (! problems.isEmpty())
                return usageError ("nothing was sent (the editor recalls such a file as best it can)");

            return done;
        }

        /** The whole state goes out in one report; a control at a position that names no value
            would be sent as whatever the program holds for it, unasked. Refused unless the
            command sets it (or Stereo copies it from the left channel). */
        int refuseUnknownOverwrite (UnitSession& unit, ControlSet& controls, const juce::StringArray& unknown, const juce::StringArray& replaced)
        {
            juce::StringArray kept;

            // An unknown control may stay when the command replaces it, or when it is a
            // right-channel control in Stereo, which the copy from the left overwrites. For
            // example, with unknowns hi_right and lo_left in Stereo and lo_left among the
            // replaced, nothing is kept and the send goes ahead.
            for (const auto& id : unknown)
                if (! replaced.contains (id) && ! (controls.isStereo() && id.endsWith ("_right")))
                    kept.add (id);

            if (kept.isEmpty())
                return done;

            // Every kept control is listed, so the user can name them all in the same command.
            unit.fail (unit.serial + " reports " + kept.joinIntoString (", ") + " at a position that names no value; sending would "
                       "overwrite it, so nothing was sent (set " + (kept.size() == 1 ? "it" : "them") + " too to choose)");
            return unitFailed;
        }

        static juce::String unknownControlText (const juce::String& id)
        {
            return "unknown control " + shown (id) + " (\"" + juce::String (programName) + " controls\" lists them)";
        }

        int unknownControl (const juce::String& id) { return usageError (unknownControlText (id)); }

        // In JSON, each change is one line holding a time stamp, the control id and its typed
        // value; otherwise it is "id text", as get prints it.
        void printChange (const ControlParameter& p)
        {
            if (args.json)
            {
                auto* line = new juce::DynamicObject();
                // The argument asks toISO8601 to include the divider characters in the time stamp.
                line->setProperty ("time", juce::Time::getCurrentTime().toISO8601 (true));
                line->setProperty ("control", p.getParameterID());
                line->setProperty ("value", jsonValueOf (p));
                console.out (jsonLine (juce::var (line)));
            }
            else
            {
                console.out (p.getParameterID() + " " + textOf (p));
            }
        }

        /** Prints the control a notification names; false when it names none. */
        bool showNotification (ControlSet& controls, int index, int value)
        {
            ControlParameter* p = nullptr;

            // Indices below twice the channel parameter count are channel controls, one per
            // parameter and channel.
            if (index < 2 * numChannelParameters)
            {
                p = controls.find (idOfDeviceNumber (index));

                // The message is printed, but the control keeps its earlier value and the change
                // is not counted.
                if (! isWireValueUsable (index, value))
                {
                    console.err (juce::String (programName) + ": " + p->getParameterID() + " reported position "
                                 + juce::String (value) + ", which names no frequency");
                    return false;
                }

                const auto& range = p->getNormalisableRange();
                p->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (decodeWireValue (index, value, range.start, range.end))));
            }
            else if (index < numDeviceNumbers && value != 0)
            {
                // Only a press (a non-zero value) selects a mode, and the button's offset from
                // firstModeButtonNumber is the mode passed on.
                p = controls.find ("mode");
                p->setValueNotifyingHost (modeToNormalised (index - firstModeButtonNumber));
            }

            // Device-only indices and released mode buttons change no control.
            if (p == nullptr)
                return false;

            printChange (*p);
            return true;
        }

        // Works in two passes: the first finds each column's widest cell, and the second pads
        // every cell but the last to that width plus two blanks. For example, a column whose
        // widest cell is "SERIAL" has width 6, so each of its cells is padded to 8.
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

// The help text, built around the program name and the version constant; run prints it line by
// line.
juce::String usage()
{
    return juce::String (programName) + " " + TQ7_VERSION_STRING + ": the Kelvara TQ7 from a terminal\n"
        "\n"
        "Usage:\n"
        "  kelvara-tq7 list [--json]                            units present: serial, firmware, compatible, in use\n"
        "  kelvara-tq7 controls [--json]                        every control: values, step, default\n"
        "  kelvara-tq7 get SERIAL [CONTROL...] [--json|--assignments]\n"
        "                                                       the unit's controls (all when none is named)\n"
        "  kelvara-tq7 set SERIAL CONTROL=VALUE...|-            change controls, sent as one full-state report\n"
        "  kelvara-tq7 apply SERIAL --channel 1|2 FILE.preset   a preset file (- for standard input) onto one channel\n"
        "  kelvara-tq7 save SERIAL --channel 1|2 FILE.preset    one channel as a preset file (- for standard output)\n"
        "  kelvara-tq7 watch SERIAL [--json] [--initial] [--once|--count N]\n"
        "                                                       print each control turned on the unit, until Ctrl-C\n"
        "  kelvara-tq7 brightness SERIAL 1..100                 the display brightness\n"
        "  kelvara-tq7 help | --help | --version\n"
        "\n"
        "SERIAL may be left out when exactly one unit is plugged in. --wait[=SECONDS] waits for the\n"
        "unit to be plugged in and free (without SECONDS, until Ctrl-C). -- ends the options.\n"
        "\n"
        "Values: frequencies in the unit the control shows (\"mid_left=3063\" in Hz, \"hi_left=12.5\" in kHz),\n"
        "  in Hz as get --json prints them (\"hi_left=12000\"), or with a unit of their own (\"3.1kHz\",\n"
        "  \"12500Hz\"); a value between two steps goes to the upper one; gains in dB (\"gain_lo_left=-3.5\"),\n"
        "  switches on or off, mode \"Dual Mono\", Stereo or \"Mid Side\" (also dual_mono, mid_side).\n"
        "  CONTROL+=N and CONTROL-=N move a gain or frequency N steps (\"gain_lo_left+=1dB\" by dB).\n"
        "  In Stereo the right channel follows the left one. What get prints, set takes back.\n"
        "--json prints list, controls and get as one JSON document and watch as one JSON object per line.\n"
        "--assignments prints get as CONTROL=VALUE words: set SERIAL $(kelvara-tq7 get SERIAL --assignments).\n"
        "\n"
        "A unit that a Kelvara TQ7 Control window holds is left alone; while a command runs, it holds\n"
        "the unit in the same way.\n"
        "\n"
        "Exit codes: 0 done; 1 the unit refused, did not answer or went away; 2 bad usage or a bad\n"
        "value (nothing is sent then); 3 no such unit, or the unit is in use.\n";
}

// Returns an exit code after checks in a fixed order: help, version, parse errors, a missing
// command, which options suit the command, and only then the command itself.
int run (const juce::StringArray& rawArgs, const Console& console, const std::atomic<bool>& stop)
{
    // Parsing never fails outright; any problem is kept in args.error and reported below.
    const auto args = parseArguments (rawArgs);
    Commands commands (args, console, stop);

    // Help and version come before any error check, so "--help" works even with otherwise bad
    // arguments.
    if (args.help || args.command == "help")
    {
        for (const auto& line : juce::StringArray::fromLines (usage().trimEnd()))
            console.out (line);

        return done;
    }

    if (args.version)
    {
        console.out (juce::String (programName) + " " + TQ7_VERSION_STRING);
        return done;
    }

    // Parse errors are reported before the command is looked at, so a bad option is reported even
    // when no command is given.
    if (args.error.isNotEmpty())
        return commands.usageError (args.error);

    if (args.command.isEmpty())
        return commands.usageError ("no command given; \"" + juce::String (programName) + " --help\" lists them");

    // Each option belongs to some commands only.
    const std::pair<const char*, juce::StringArray> optionCommands[] {
        { "--json", { "list", "controls", "get", "watch" } },
        { "--assignments", { "get" } },
        { "--initial", { "watch" } },
        { "--once", { "watch" } },
        { "--count", { "watch" } },
        { "--wait", { "get", "set", "apply", "save", "watch", "brightness" } },
    };

    // An option given to a command that does not take it is refused before anything runs; "list
    // --wait", for example, is answered with the commands --wait is for.
    for (const auto& [option, commandNames] : optionCommands)
        if (args.given.contains (option) && ! commandNames.contains (args.command))
            return commands.usageError (juce::String (option) + " is for " + commandNames.joinIntoString (", "));

    // --channel is checked here because parseArguments records it only in the channel field, not
    // among the given options.
    if (args.channel != 0 && args.command != "apply" && args.command != "save")
        return commands.usageError ("--channel is for apply and save");

    if (args.command == "list")        return commands.list();
    if (args.command == "controls")    return commands.controls();
    if (args.command == "get")         return commands.get();
    if (args.command == "set")         return commands.set();
    if (args.command == "apply")       return commands.applyPreset();
    if (args.command == "save")        return commands.savePreset();
    if (args.command == "watch")       return commands.watch();
    if (args.command == "brightness")  return commands.brightness();

    // Reached for any word that no command matches.
    return commands.usageError ("unknown command " + shown (args.command) + "; \"" + juce::String (programName) + " --help\" lists them");
}
} // namespace commandline
