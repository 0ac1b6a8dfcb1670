/*
 * Helpers for preset tests: a fixed set of per-channel values, a way to apply them to a host under
 * one channel suffix, and a way to replace a file's contents with given bytes or UTF-8 text.
 */
#pragma once

#include "Core/Parameters.h"
#include "ParameterHost.h"
#include "TestHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace presettest
{
    using ParameterHost = testhelpers::ParameterHost;

    /** One channel's values, none of them a default, keyed by base ID. */
    inline std::map<juce::String, float> unusualChannelValues()
    {
        /* Keys are base IDs without a channel suffix; setChannel appends the suffix, so one map
           serves either channel. */
        return { { "in_button", 0.0f },   { "gain_input", -7.0f },   { "lo", 54.0f },
                 { "mid", 3290.0f },      { "hi", 18086.0f },        { "gain_lo", 2.5f },
                 { "gain_mid", -9.5f },   { "gain_hi", 10.0f },      { "lo_switch", 0.0f },
                 { "mid_switch", 0.0f },  { "hi_switch", 0.0f },     { "hi_cut", 26500.0f },
                 { "lo_cut", 25.0f },     { "hi_cut_switch", 1.0f }, { "lo_cut_switch", 1.0f },
                 { "ins_button", 1.0f },  { "gain_output", 20.0f } };
    }

    inline void setChannel (ParameterHost& host, const std::map<juce::String, float>& values, const juce::String& suffix)
    {
        /* Each key becomes baseId_suffix; for example "gain_lo" with suffix "left" sets
           "gain_lo_left" to -9.5 dB is not the case, it sets 2.5. */
        for (const auto& [baseId, plain] : values)
            host.setPlain (baseId + "_" + suffix, plain);
    }

    inline void writeFile (const juce::File& file, const void* data, size_t size)
    {
        /* Deleting first makes the file hold exactly the given bytes, since appendData alone would
           add to an existing file; the return values of all three calls are ignored. */
        file.deleteFile();
        file.create();
        file.appendData (data, size);
    }

    inline void writeFile (const juce::File& file, const juce::String& text)
    {
        /* Writes the UTF-8 bytes only, without the terminating null. */
        writeFile (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
}
