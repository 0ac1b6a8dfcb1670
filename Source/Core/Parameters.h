#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <vector>

#include "Core/Controls.h"

// The 35 parameters of the equaliser and the device's numbering of its controls, built from the
// control table. Everything here is built before any thread starts and is read-only after.

constexpr int numChannelParameters = Controls::numChannelControls;
constexpr int numDeviceNumbers = Controls::numWireIndices;           // 0-16 left, 17-33 right, 34-36 link-mode buttons
constexpr int firstModeButtonNumber = Controls::mode.firstWireIndex;

/** Base IDs of one channel's controls, in layout order. */
inline constexpr const auto& channelBaseIds = Controls::layoutOrder;

/** Base IDs of one channel's controls, in the device's numbering order. */
inline constexpr const auto& deviceOrderBaseIds = Controls::wireOrder;

extern const juce::StringArray modeChoices;

/** The root tag of the parameter state wherever it is stored: hosts' sessions, the settings
    file and preset files. Files written by every earlier version carry it; never change it. */
constexpr const char* storedStateTag = "TonewellEqualizer";

/** One channel control as a parameter: the control, its channel, its ID and wire index. */
struct ChannelParameter
{
    const Controls::Control& control;
    const Controls::Channel& channel;
    juce::String id;
    int wireIndex;
};

/** The channel parameter of an ID (any letter case), or nullptr for the mode and unknown IDs. */
const ChannelParameter* findChannelParameter (const juce::String& id);

/** The channel parameter at wire index 0-33, or nullptr for any other index. */
const ChannelParameter* channelParameterAtWireIndex (int index);

/** The ID of a mode button (0 Dual Mono, 1 Stereo, 2 Mid Side). */
inline const char* modeButtonId (int choice) { return Controls::mode.buttonIds[(size_t) choice]; }

/** How one of the 35 parameters is ranged, shown and read. The processor's parameters and the
    command line's plain values are both built from it, so a value reads and shows alike in the
    window, in a host and in a terminal. */
struct ParameterModel
{
    enum class Kind { onOff, gain, frequency, choice };

    juce::String id;
    juce::String name;
    Kind kind;
    juce::NormalisableRange<float> range;
    float defaultValue;                                           // Hz, dB, 0/1, or the choice's index
    juce::String label;                                           // "Hz", "kHz" or empty
    juce::StringArray choices;                                    // the mode's texts
    std::function<juce::String (float value, int maximumLength)> textOf;   // of a value in its range
    std::function<float (const juce::String&)> valueOf;          // the value a text stands for

    /** A value, limited and snapped to the range, as 0-1. */
    float convertTo0to1 (float value) const noexcept { return range.convertTo0to1 (range.snapToLegalValue (value)); }

    /** A 0-1 position as a legal value of the range. */
    float convertFrom0to1 (float normalised) const noexcept
    {
        return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
    }

    juce::String getText (float normalised, int maximumLength) const { return textOf (convertFrom0to1 (normalised), maximumLength); }
    float getValueForText (const juce::String& text) const { return convertTo0to1 (valueOf (text)); }
};

/** All 35, in the order hosts list them: the left channel's controls, the right's, the mode. */
const std::vector<ParameterModel>& parameterModels();

/** The model of a parameter ID (exact letter case), or nullptr. */
const ParameterModel* findParameterModel (const juce::String& id);

/** A range whose legal values are exactly the 41 entries of the table. */
juce::NormalisableRange<float> makeTableRange (const FrequencyTable& table);

juce::String hertzText (float value, int maximumLength);
juce::String kilohertzText (float value, int maximumLength);

/** The number at the start of a typed or stored text, as a float: no number reads as 0, and a
    number beyond a float's range as the largest float of its sign. */
float numberFromText (const juce::String& text);

/** A typed frequency in Hz. The number is read in kHz when `kilohertzByDefault` is set, unless
    the text ends in a unit of its own ("15 kHz", "15000 Hz", any letter case); text without a
    number reads as 0. The parameter snaps the result to its table. */
float frequencyFromText (const juce::String& text, bool kilohertzByDefault);

/** The text-to-value functions of the table parameters shown in Hz and in kHz. */
float hertzFromHertzText (const juce::String& text);
float hertzFromKilohertzText (const juce::String& text);

/** Entry `index` of a table; an index outside 0-40 is clamped to the table's ends. */
int tableValueAt (const FrequencyTable& table, int index);

/** Index of the entry equal to the whole-number part of `value`, or 0 when there is none. */
int tableIndexOf (const FrequencyTable& table, float value);

/** The table of a frequency parameter ID (either channel, any letter case), or nullptr. */
const FrequencyTable* tableForId (const juce::String& id);

/** ID of device number 0-36; empty for any other number. */
juce::String idOfDeviceNumber (int number);

/** Device number of an ID of the numbering, or 0 when the ID is not part of it. */
int deviceNumberOf (const juce::String& id);

/** The same control on the other channel; empty for IDs without a counterpart. */
juce::String counterpartId (const juce::String& id);

/** Device number of the counterpart of number 0-33. */
juce::uint8 counterpartNumber (int number);

/** Normalised value of a link-mode choice index (0, 0.5, 1). */
inline float modeToNormalised (int choiceIndex) { return (float) choiceIndex / 2.0f; }

/** True when a normalised `mode` value means Stereo. */
inline bool isStereoNormalised (float normalisedMode) { return normalisedMode > 0.0f && normalisedMode < 1.0f; }
