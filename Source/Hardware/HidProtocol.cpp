#include "HidProtocol.h"

#include "Core/Parameters.h"

#include <cmath>
#include <cstring>

namespace
{
    int truncateToInt (float value)
    {
        if (! std::isfinite (value))
            return 0;

        return (int) juce::jlimit (-1.0e6f, 1.0e6f, value);
    }

    int linearByte (float value, float low, float high)
    {
        if (high <= low)
            return 0;

        return truncateToInt ((value - low) * 40.0f / (high - low));
    }

    bool isTableCodedIndex (int index)
    {
        switch (index)
        {
            case 0: case 1: case 2: case 8: case 9:
            case 17: case 18: case 19: case 25: case 26:
                return true;
            default:
                return false;
        }
    }
} // namespace

int encodeParameterValue (const juce::String& id, float value, juce::NormalisableRange<float> range)
{
    if (const auto* table = tableForId (id))
        return tableIndexOf (*table, value);

    return linearByte (value, range.start, range.end);
}

int encodeStateValue (const juce::String& id, float value)
{
    if (const auto* table = tableForId (id))
        return tableIndexOf (*table, value);

    const auto lower = id.toLowerCase();

    if (lower.startsWith ("gain_input_") || lower.startsWith ("gain_output_"))
        return linearByte (value, -20.0f, 20.0f);

    if (lower.startsWith ("gain_lo_") || lower.startsWith ("gain_mid_") || lower.startsWith ("gain_hi_"))
        return linearByte (value, -10.0f, 10.0f);

    return linearByte (value, 0.0f, 1.0f);
}

bool isWireValueUsable (int index, int byte)
{
    return ! isTableCodedIndex (index) || (byte >= 0 && byte <= WireFormat::maxWireValue);
}

float decodeWireValue (int index, int byte, float rangeStart, float rangeEnd)
{
    switch (index)
    {
        case 0: case 17: return (float) tableValueAt (lowFreqTable, byte);
        case 1: case 18: return (float) tableValueAt (midFreqTable, byte);
        case 2: case 19: return (float) tableValueAt (highFreqTable, byte);
        case 8: case 25: return (float) tableValueAt (lowCutFreqTable, byte);
        case 9: case 26: return (float) tableValueAt (highCutFreqTable, byte);
        default: break;
    }

    return (float) byte * (rangeEnd - rangeStart) / 40.0f + rangeStart;
}

StateBlock encodeFullState (const juce::ValueTree& stateCopy)
{
    StateBlock block {};

    auto valueOf = [&stateCopy] (const juce::String& id) -> float
    {
        const auto child = stateCopy.getChildWithProperty ("id", id);
        return child.isValid() ? (float) child.getProperty ("value") : 0.0f;
    };

    for (int number = 0; number < 2 * numChannelParameters; ++number)
    {
        const auto id = idOfDeviceNumber (number);
        block[(size_t) number] = (uint8_t) encodeStateValue (id, valueOf (id));
    }

    const auto mode = truncateToInt (valueOf ("mode"));

    if (mode >= 0 && mode <= 2)
        block[(size_t) (firstModeButtonNumber + mode)] = (uint8_t) WireFormat::maxWireValue;

    return block;
}

int modeOfButtonBytes (const uint8_t* stateBytes)
{
    int mode = -1;

    for (int i = 0; i < 3; ++i)
        if (stateBytes[firstModeButtonNumber + i] != 0)
            mode = i;   // the highest index wins

    return mode;
}

float brightnessValueByte (double brightness)
{
    // Rounded to single precision before the truncation, so that 100 gives 255 and not 254.
    const auto product = (float) (brightness * 2.55);
    return (float) (int) product;
}

SetValueReport makeSetValueReport (int index, float value)
{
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
    std::memcpy (report.data() + 1, block.data(), block.size());
    return report;
}

int applyReportIdHandling (uint8_t* buffer, int bufferSize, int bytesRead)
{
    if (bytesRead <= 0 || buffer == nullptr || bufferSize <= 0)
        return bytesRead;

    const auto count = juce::jmin (bytesRead, bufferSize);

    if (buffer[0] == WireFormat::dataReplyReportId)
    {
        std::memmove (buffer, buffer + 1, (size_t) (count - 1));
        return count;
    }

    // A notification: index and value follow the report ID.
    if (bufferSize >= 3)
    {
        buffer[0] = buffer[1];
        buffer[1] = buffer[2];
    }

    return WireFormat::changeNotificationResult;
}
