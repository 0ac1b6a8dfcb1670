/*
 * Converts between parameter values and the unit's wire bytes, and builds and unpacks its HID
 * reports. A value goes on the wire either as an index into its control's table or linearly on the
 * positions 0 to maxWireValue; decodeWireValue reverses both. encodeFullState runs every wire
 * index through encodeByControl and then marks at most one mode button byte. applyReportIdHandling
 * reshapes a raw read so that callers see either a reply's payload or a notification's index and
 * value. The functions keep no state between calls.
 */
#include "HidProtocol.h"

#include "Core/Parameters.h"

#include <cmath>
#include <cstring>

namespace
{
    // A non-finite input gives 0. Clamping to ±1e6 before the cast keeps the conversion within
    // int; the cast itself truncates toward zero, so 2.9 gives 2 and -2.9 gives -2.
    int truncateToInt (float value)
    {
        if (! std::isfinite (value))
            return 0;

        return (int) juce::jlimit (-1.0e6f, 1.0e6f, value);
    }

    // Maps low..high onto 0..maxWireValue and truncates the result. For example, a gain limit of
    // 12 with value 0 gives 12 * 40 / 24 = 20. An empty or inverted range gives 0.
    int linearByte (float value, float low, float high)
    {
        if (high <= low)
            return 0;

        return truncateToInt ((value - low) * (float) WireFormat::maxWireValue / (high - low));
    }

    // Gain is symmetric around zero and on/off maps 1 to 40. The mode is not carried in a channel
    // byte; encodeFullState sets it through the button bytes.
    int encodeByControl (const ChannelParameter& parameter, float value)
    {
        using Controls::Coding;
        const auto& control = parameter.control;

        switch (control.coding)
        {
            case Coding::frequency: return tableIndexOf (*control.table, value);
            case Coding::gain:      return linearByte (value, -control.limit, control.limit);
            case Coding::onOff:     return linearByte (value, 0.0f, 1.0f);
            case Coding::mode:      break;
        }

        jassertfalse;
        return 0;
    }
} // namespace

// Any parameter with a table is table-coded here, whatever its coding; every other parameter uses
// the range it was given.
int encodeParameterValue (const juce::String& id, float value, juce::NormalisableRange<float> range)
{
    if (const auto* parameter = findChannelParameter (id); parameter != nullptr && parameter->control.table != nullptr)
        return tableIndexOf (*parameter->control.table, value);

    return linearByte (value, range.start, range.end);
}

int encodeStateValue (const juce::String& id, float value)
{
    if (const auto* parameter = findChannelParameter (id))
        return encodeByControl (*parameter, value);

    return linearByte (value, 0.0f, 1.0f);
}

// Only frequency-coded indices reject bytes outside 0..40; a linear index accepts any byte.
bool isWireValueUsable (int index, int byte)
{
    const auto* parameter = channelParameterAtWireIndex (index);
    const auto tableCoded = parameter != nullptr && parameter->control.coding == Controls::Coding::frequency;
    return ! tableCoded || (byte >= 0 && byte <= WireFormat::maxWireValue);
}

float decodeWireValue (int index, int byte, float rangeStart, float rangeEnd)
{
    if (const auto* parameter = channelParameterAtWireIndex (index); parameter != nullptr && parameter->control.table != nullptr)
        return (float) tableValueAt (*parameter->control.table, byte);

    // With range -12..12, byte 20 gives 20 * 24 / 40 - 12 = 0.
    return (float) byte * (rangeEnd - rangeStart) / (float) WireFormat::maxWireValue + rangeStart;
}

StateBlock encodeFullState (const juce::ValueTree& stateCopy)
{
    StateBlock block {};

    // A parameter missing from the tree reads as 0.
    auto valueOf = [&stateCopy] (const juce::String& id) -> float
    {
        const auto child = stateCopy.getChildWithProperty ("id", id);
        return child.isValid() ? (float) child.getProperty ("value") : 0.0f;
    };

    for (int number = 0; number < 2 * numChannelParameters; ++number)
    {
        const auto& parameter = *channelParameterAtWireIndex (number);
        block[(size_t) number] = (uint8_t) encodeByControl (parameter, valueOf (parameter.id));
    }

    // The block starts zeroed, so a mode outside 0..numModes-1 leaves every button byte at 0.
    const auto mode = truncateToInt (valueOf (Controls::mode.id));

    if (mode >= 0 && mode < Controls::numModes)
        block[(size_t) (firstModeButtonNumber + mode)] = (uint8_t) WireFormat::maxWireValue;

    return block;
}

int modeOfButtonBytes (const uint8_t* stateBytes)
{
    int mode = -1;

    // Each set byte overrides the one before it, so with bytes for modes 0 and 2 both set the
    // result is 2.
    for (int i = 0; i < Controls::numModes; ++i)
        if (stateBytes[firstModeButtonNumber + i] != 0)
            mode = i;   // the highest index wins

    return mode;
}

int numDifferingControls (const uint8_t* stateBytes, const uint8_t* otherStateBytes)
{
    int count = 0;

    for (int i = 0; i < firstModeButtonNumber; ++i)
        count += stateBytes[i] != otherStateBytes[i] ? 1 : 0;

    // The mode counts as a single control, however many of its button bytes differ.
    return count + (modeOfButtonBytes (stateBytes) != modeOfButtonBytes (otherStateBytes) ? 1 : 0);
}

float brightnessValueByte (double brightness)
{
    // Rounded to single precision before the truncation, so that 100 gives 255 and not 254.
    const auto product = (float) (brightness * 2.55);
    // For example, 50 gives 127.5, which truncates to 127.
    return (float) (int) product;
}

SetValueReport makeSetValueReport (int index, float value)
{
    // Only the low 8 bits of the value are sent, so 300 becomes 44.
    return { WireFormat::setValueReportId, (uint8_t) (index & 0xff), (uint8_t) (truncateToInt (value) & 0xff) };
}

SetValueReport makeStateRequest()
{
    return { WireFormat::setValueReportId, WireFormat::requestSelector, WireFormat::stateRequestValue };
}

SetValueReport makeVersionRequest()
{
    return { WireFormat::setValueReportId, WireFormat::requestSelector, WireFormat::versionRequestValue };
}

FullStateReport makeFullStateReport (const StateBlock& block)
{
    FullStateReport report {};
    report[0] = WireFormat::fullStateReportId;
    // The report was value-initialised, so the bytes after the 38-byte block stay zero.
    std::memcpy (report.data() + 1, block.data(), block.size());
    return report;
}

int applyReportIdHandling (uint8_t* buffer, int bufferSize, int bytesRead)
{
    if (bytesRead <= 0 || buffer == nullptr || bufferSize <= 0)
        return bytesRead;

    // Clamping to the buffer's size keeps the move within the buffer even when the read claims
    // more bytes.
    const auto count = juce::jmin (bytesRead, bufferSize);

    if (buffer[0] == WireFormat::dataReplyReportId)
    {
        std::memmove (buffer, buffer + 1, (size_t) (count - 1));
        return count;
    }

    // A notification: index and value follow the report ID.
    if (bufferSize >= 3)
    {
        // Moves the index and value down over the report ID. Any first byte other than the data
        // reply ID is treated as a notification.
        buffer[0] = buffer[1];
        buffer[1] = buffer[2];
    }

    return WireFormat::changeNotificationResult;
}
