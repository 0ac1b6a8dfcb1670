#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstdint>

// Every byte that goes to or comes from the unit. Pure functions, no state.

namespace WireFormat
{
    constexpr int readBufferSize = 38;       // every read uses a buffer this large
    constexpr int stateBlockSize = 38;       // 37 state bytes and one zero
    constexpr int numStateBytes = 37;        // wire indices 0-36
    constexpr int fullStateReportSize = 63;
    constexpr int replyTimeoutMs = 200;      // wait for a state or version reply
    constexpr int maxWireValue = 40;         // 41 positions per control

    constexpr uint8_t setValueReportId = 0x02;
    constexpr uint8_t fullStateReportId = 0x04;
    constexpr uint8_t dataReplyReportId = 0x01;
    constexpr uint8_t requestSelector = 0xFF;
    constexpr uint8_t stateRequestValue = 0xFF;
    constexpr uint8_t versionRequestValue = 0xEE;

    // Device-only indices of set-value reports.
    constexpr int brightnessIndex = 37;
    constexpr int keepAliveFirstIndex = 38;
    constexpr int keepAliveSecondIndex = 40;
    constexpr int firstAdvancedButtonIndex = 50;
    constexpr int numAdvancedButtons = 12;
    constexpr int firstAdvancedKnobIndex = 70;
    constexpr int numAdvancedKnobs = 24;

    constexpr int changeNotificationResult = 2;  // readReport's result for a change notification
}

using StateBlock = std::array<uint8_t, WireFormat::stateBlockSize>;
using SetValueReport = std::array<uint8_t, 3>;
using FullStateReport = std::array<uint8_t, WireFormat::fullStateReportSize>;

/** Firmware version of a unit; 0.0.0 means that no version reply arrived. */
struct FirmwareVersion
{
    int major = 0;
    int minor = 0;
    int patch = 0;

    bool isKnown() const noexcept { return major != 0 || minor != 0 || patch != 0; }
    bool isCompatible() const noexcept { return major == 0 && minor == 4; }
    juce::String toString() const { return juce::String (major) + "." + juce::String (minor) + "." + juce::String (patch); }

    bool operator== (const FirmwareVersion& other) const noexcept
    {
        return major == other.major && minor == other.minor && patch == other.patch;
    }
    bool operator!= (const FirmwareVersion& other) const noexcept { return ! operator== (other); }
};

/** Value byte of one parameter change, with the parameter's own range. */
int encodeParameterValue (const juce::String& id, float value, juce::NormalisableRange<float> range);

/** Value byte of one parameter inside a full-state block, with fixed ranges. */
int encodeStateValue (const juce::String& id, float value);

/** Real parameter value of a wire byte for indices 0-33. */
float decodeWireValue (int index, int byte, float rangeStart, float rangeEnd);

/** False for a byte that addresses no table entry (above 40 at a frequency index). */
bool isWireValueUsable (int index, int byte);

/** The 38-byte full-state block from a copy of the parameter state tree. */
StateBlock encodeFullState (const juce::ValueTree& stateCopy);

/** Link mode (0, 1, 2) selected by the button bytes 34-36 of a state, or -1 when none is set. */
int modeOfButtonBytes (const uint8_t* stateBytes);

/** How many of the 35 controls (34 channel bytes and the link mode) two states set differently. */
int numDifferingControls (const uint8_t* stateBytes, const uint8_t* otherStateBytes);

/** Value byte of the brightness setting (1 to 100) at index 37. */
float brightnessValueByte (double brightness);

SetValueReport makeSetValueReport (int index, float value);
SetValueReport makeStateRequest();
SetValueReport makeVersionRequest();
FullStateReport makeFullStateReport (const StateBlock& block);

/** Applies the report-ID rule to a buffer that a read filled with `bytesRead` bytes
    (buffer holds `bufferSize` bytes). Returns what the read should return: a data reply's
    payload moves to position 0 and the count is returned; a change notification leaves its
    index and value in positions 0 and 1 and returns 2; a result of 0 or less is returned
    unchanged with the buffer untouched. */
int applyReportIdHandling (uint8_t* buffer, int bufferSize, int bytesRead);
