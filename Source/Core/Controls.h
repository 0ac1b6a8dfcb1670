#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Every control of the unit, once. The parameter set, the wire coding, the preset files and the
// panel's knobs are all built from this table; a control added or changed here is added or
// changed everywhere, and the checks at the end of this file stop the build when the table
// contradicts itself.

constexpr int tableSize = 41;
using FrequencyTable = std::array<int, tableSize>;

inline constexpr FrequencyTable lowFreqTable { 20, 22, 24, 26, 28, 30, 33, 36, 39, 42, 46, 50, 54, 58, 63, 69, 75, 81,
                                               88, 96, 100, 108, 116, 124, 134, 144, 154, 166, 178, 192, 206, 222,
                                               238, 256, 275, 296, 318, 342, 368, 395, 420 };

inline constexpr FrequencyTable midFreqTable { 200, 222, 246, 272, 301, 334, 370, 410, 454, 503, 558, 618, 685, 759,
                                               841, 931, 1032, 1143, 1267, 1404, 1500, 1611, 1730, 1858, 1996, 2143,
                                               2302, 2472, 2655, 2852, 3063, 3290, 3533, 3794, 4075, 4377, 4701, 5049,
                                               5422, 5823, 6200 };

inline constexpr FrequencyTable highFreqTable { 5000, 5225, 5460, 5706, 5963, 6231, 6511, 6804, 7111, 7430, 7765,
                                                8114, 8479, 8861, 9260, 9676, 10112, 10567, 11042, 11539, 12000,
                                                12456, 12929, 13421, 13931, 14460, 15009, 15580, 16172, 16786, 17424,
                                                18086, 18774, 19487, 20228, 20996, 21794, 22622, 23482, 24374, 25000 };

inline constexpr FrequencyTable lowCutFreqTable { 18, 20, 25, 30, 35, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80, 84,
                                                  88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140,
                                                  144, 148, 152, 156, 160, 164, 168, 172, 176, 180 };

// No 25000 entry: the unit's high-cut steps from 24000 straight to 26500.
inline constexpr FrequencyTable highCutFreqTable { 8000, 8250, 8500, 8750, 9000, 9250, 9500, 9750, 10000, 10500,
                                                   11000, 11500, 12000, 12500, 13000, 13500, 14000, 14500, 15000,
                                                   15500, 16000, 16500, 17000, 17500, 18000, 18500, 19000, 19500,
                                                   20000, 21000, 22000, 23000, 24000, 26500, 28000, 30000, 32000,
                                                   34000, 36000, 38000, 40000 };

namespace Controls
{
    /** How a value travels to and from the unit. */
    enum class Coding
    {
        frequency,   // the byte is the position in the control's frequency table
        gain,        // 0-40 spread evenly over -limit to +limit dB
        onOff,       // 0 off, 40 on
        mode         // one of three buttons holds 40, the others 0
    };

    enum class Unit { none, hertz, kilohertz, decibel };

    /** Where a knob's value arc starts (the look-and-feel's own numbering). */
    enum class Arc { fromEnd = 0, fromStart = 1, fromCentre = 2, none = 3 };

    /** How the panel shows a knob until its parameter is attached and takes over. */
    struct Knob
    {
        double minimum = 0.0, maximum = 0.0;
        std::uint32_t colour = 0xFFFFFFFF;    // ARGB of the knob's arc, pointer and value text
        Arc arc = Arc::none;
    };

    /** One control of a channel; each channel has all of them. */
    struct Control
    {
        const char* id;                       // base ID; the parameter's ID adds "_left" or "_right"
        const char* name;                     // the parameter's name after the channel's "1 " or "2 "
        int wireIndex;                        // of the left channel; the right one's is 17 further
        Coding coding;
        const FrequencyTable* table = nullptr;   // frequency controls
        float limit = 0.0f, step = 0.0f;         // gains: -limit to +limit in steps of step
        float defaultValue = 0.0f;               // Hz, dB, or 0/1 for a switch
        Unit unit = Unit::none;
        int presetFilePosition = 0;           // where a preset file lists it
        const char* caption = "";             // text on or above the control on the panel
        std::uint32_t colour = 0xFFFFFFFF;    // ARGB of the caption
        bool isKnob = false;
        Knob knob {};
    };

    struct Channel
    {
        const char* suffix;       // of the parameter IDs
        const char* namePrefix;   // of the parameter names
        int wireOffset;
    };

    constexpr int numChannelControls = 17;
    constexpr int numChannels = 2;
    constexpr int numModes = 3;
    constexpr int numWireIndices = numChannels * numChannelControls + numModes;   // 37

    inline constexpr std::array<Channel, numChannels> channels {{ { "left", "1 ", 0 },
                                                                  { "right", "2 ", numChannelControls } }};

    constexpr std::uint32_t white = 0xFFFFFFFF;
    constexpr std::uint32_t red = 0xFFF3818F;
    constexpr std::uint32_t green = 0xFF5CC0B1;
    constexpr std::uint32_t magenta = 0xFFD3B8D9;

    constexpr Knob knobFrom (double minimum, double maximum, std::uint32_t colour, Arc arc)
    {
        return { minimum, maximum, colour, arc };
    }

    // In the order the host lists the parameters (and the panel is read): changing it renumbers
    // every host's automation.
    inline constexpr std::array<Control, numChannelControls> channelControls {{
        // id              name           wire coding             table             limit step default  unit             file caption   caption  knob: range before attached, colour, arc
        { "in_button",     "In",           10, Coding::onOff,     nullptr,           0,  0,       1, Unit::none,      10, "IN",     white },
        { "gain_input",    "Input Gain",    6, Coding::gain,      nullptr,          20,  1,       0, Unit::decibel,    1, "INPUT",  white,   true, knobFrom (-20, 20, white, Arc::fromCentre) },
        { "lo",            "Low Freq",      0, Coding::frequency, &lowFreqTable,     0,  0,     100, Unit::hertz,      8, "LO",     red,     true, knobFrom (20, 500, red, Arc::none) },
        { "mid",           "Mid Freq",      1, Coding::frequency, &midFreqTable,     0,  0,    1500, Unit::hertz,      9, "MID",    green,   true, knobFrom (500, 4000, green, Arc::none) },
        { "hi",            "Hi Freq",       2, Coding::frequency, &highFreqTable,    0,  0,   12000, Unit::kilohertz,  6, "HI",     magenta, true, knobFrom (4, 20, magenta, Arc::none) },
        { "gain_lo",       "Low Gain",      3, Coding::gain,      nullptr,          10,  0.5f,    0, Unit::decibel,    2, "",       white,   true, knobFrom (-10, 10, red, Arc::fromCentre) },
        { "gain_mid",      "Mid Gain",      4, Coding::gain,      nullptr,          10,  0.5f,    0, Unit::decibel,    3, "",       white,   true, knobFrom (-10, 10, green, Arc::fromCentre) },
        { "gain_hi",       "Hi Gain",       5, Coding::gain,      nullptr,          10,  0.5f,    0, Unit::decibel,    0, "",       white,   true, knobFrom (-10, 10, magenta, Arc::fromCentre) },
        { "lo_switch",     "Low In",       12, Coding::onOff,     nullptr,           0,  0,       1, Unit::none,      12, "",       red },
        { "mid_switch",    "Mid In",       13, Coding::onOff,     nullptr,           0,  0,       1, Unit::none,      13, "",       green },
        { "hi_switch",     "Hi In",        14, Coding::onOff,     nullptr,           0,  0,       1, Unit::none,      14, "",       magenta },
        { "hi_cut",        "HiCut Freq",    9, Coding::frequency, &highCutFreqTable, 0,  0,   40000, Unit::kilohertz,  5, "HI CUT", white,   true, knobFrom (6, 20, white, Arc::fromEnd) },
        { "lo_cut",        "LoCut Freq",    8, Coding::frequency, &lowCutFreqTable,  0,  0,      18, Unit::hertz,      7, "LO CUT", white,   true, knobFrom (20, 400, white, Arc::fromStart) },
        { "hi_cut_switch", "HiCut In",     16, Coding::onOff,     nullptr,           0,  0,       0, Unit::none,      16, "",       white },
        { "lo_cut_switch", "LoCut In",     15, Coding::onOff,     nullptr,           0,  0,       0, Unit::none,      15, "",       white },
        { "ins_button",    "Insert In",    11, Coding::onOff,     nullptr,           0,  0,       0, Unit::none,      11, "INS",    white },
        { "gain_output",   "Output Gain",   7, Coding::gain,      nullptr,          20,  1,       0, Unit::decibel,    4, "OUTPUT", white,   true, knobFrom (-20, 20, white, Arc::fromCentre) },
    }};

    /** The link mode: one parameter, three buttons on the unit. */
    struct Mode
    {
        const char* id;
        const char* name;
        int firstWireIndex;
        std::array<const char*, numModes> choices;     // the parameter's texts
        std::array<const char*, numModes> buttonIds;   // the buttons' names on the unit and on the panel
        int defaultChoice;
    };

    inline constexpr Mode mode { "mode", "Mode", numChannels * numChannelControls,
                                 { "Dual Mono", "Stereo", "Mid Side" },
                                 { "dual_mono_button", "stereo_button", "mid_side_button" }, 0 };

    constexpr int dualMono = 0, stereo = 1, midSide = 2;

    //==============================================================================
    /** The control with base ID `id`, or nullptr. */
    constexpr const Control* find (std::string_view id)
    {
        for (const auto& c : channelControls)
            if (id == c.id)
                return &c;

        return nullptr;
    }

    /** The channel control whose left-channel wire index is `index` (0-16), or nullptr. */
    constexpr const Control* atLeftWireIndex (int index)
    {
        for (const auto& c : channelControls)
            if (c.wireIndex == index)
                return &c;

        return nullptr;
    }

    /** Base IDs ordered by a position each control has exactly once (checked below). */
    template <typename Position>
    constexpr std::array<const char*, numChannelControls> baseIdsBy (Position position)
    {
        std::array<const char*, numChannelControls> ids {};

        for (const auto& c : channelControls)
            ids[(size_t) position (c)] = c.id;

        return ids;
    }

    inline constexpr auto layoutOrder = baseIdsBy ([] (const Control& c) { return (int) (&c - channelControls.data()); });
    inline constexpr auto wireOrder = baseIdsBy ([] (const Control& c) { return c.wireIndex; });
    inline constexpr auto presetFileOrder = baseIdsBy ([] (const Control& c) { return c.presetFilePosition; });

    constexpr int countKnobs()
    {
        int n = 0;

        for (const auto& c : channelControls)
            n += c.isKnob ? 1 : 0;

        return n;
    }

    constexpr int numKnobs = countKnobs();

    /** The knobs in wire order, which is also the order the panel keeps them in. */
    constexpr std::array<const Control*, numKnobs> knobsInWireOrder()
    {
        std::array<const Control*, numKnobs> knobs {};
        size_t n = 0;

        for (const auto* id : wireOrder)
            if (const auto* c = find (id); c->isKnob)
                knobs[n++] = c;

        return knobs;
    }

    inline constexpr auto knobs = knobsInWireOrder();

    //==============================================================================
    namespace check
    {
        template <typename Position>
        constexpr bool isPermutation (Position position)
        {
            std::array<int, numChannelControls> seen {};

            for (const auto& c : channelControls)
            {
                const auto p = position (c);

                if (p < 0 || p >= numChannelControls || seen[(size_t) p]++ != 0)
                    return false;
            }

            return true;
        }

        constexpr bool tableHas (const FrequencyTable& table, float value)
        {
            for (auto entry : table)
                if ((float) entry == value)
                    return true;

            return false;
        }

        constexpr bool isSorted (const FrequencyTable& table)
        {
            for (size_t i = 1; i < table.size(); ++i)
                if (table[i - 1] >= table[i])
                    return false;

            return true;
        }

        constexpr bool codingsAreWhole()
        {
            for (const auto& c : channelControls)
            {
                const auto ok = c.coding == Coding::frequency ? c.table != nullptr && isSorted (*c.table)
                                                                    && tableHas (*c.table, c.defaultValue)
                              : c.coding == Coding::gain      ? c.table == nullptr && c.limit > 0 && c.step > 0
                                                                    && c.defaultValue >= -c.limit && c.defaultValue <= c.limit
                              : c.coding == Coding::onOff     ? c.table == nullptr && (c.defaultValue == 0 || c.defaultValue == 1)
                                                              : false;
                if (! ok || (c.isKnob && c.coding == Coding::onOff) || find (c.id) != &c)
                    return false;
            }

            return true;
        }

        static_assert (isPermutation ([] (const Control& c) { return c.wireIndex; }), "wire indices 0-16, each once");
        static_assert (isPermutation ([] (const Control& c) { return c.presetFilePosition; }), "preset positions, each once");
        static_assert (codingsAreWhole(), "every control has the fields of its coding and a unique ID");
        static_assert (mode.firstWireIndex + numModes == numWireIndices);
        static_assert (channels[1].wireOffset == numChannelControls);
    }
} // namespace Controls
