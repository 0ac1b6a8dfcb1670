#pragma once

#include "Core/Parameters.h"
#include "TestHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace presettest
{
    /** A parameter state as the processor builds it, owned by a minimal processor. */
    struct ParameterHost : juce::AudioProcessor
    {
        ParameterHost() : state (*this, nullptr, "TonewellEqualizer", createParameterLayout()) {}

        const juce::String getName() const override { return "test"; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        using juce::AudioProcessor::processBlock;
        double getTailLengthSeconds() const override { return 0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}

        float value (const juce::String& id) { return state.getRawParameterValue (id)->load(); }

        void setPlain (const juce::String& id, float plain)
        {
            auto* parameter = state.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
        }

        /** All 35 plain values, keyed by ID. */
        std::map<juce::String, float> snapshot()
        {
            std::map<juce::String, float> values;

            for (auto* parameter : getParameters())
                if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                    values[withId->paramID] = value (withId->paramID);

            return values;
        }

        juce::AudioProcessorValueTreeState state;
    };

    /** One channel's values, none of them a default, keyed by base ID. */
    inline std::map<juce::String, float> unusualChannelValues()
    {
        return { { "in_button", 0.0f },   { "gain_input", -7.0f },   { "lo", 54.0f },
                 { "mid", 3290.0f },      { "hi", 18086.0f },        { "gain_lo", 2.5f },
                 { "gain_mid", -9.5f },   { "gain_hi", 10.0f },      { "lo_switch", 0.0f },
                 { "mid_switch", 0.0f },  { "hi_switch", 0.0f },     { "hi_cut", 26500.0f },
                 { "lo_cut", 25.0f },     { "hi_cut_switch", 1.0f }, { "lo_cut_switch", 1.0f },
                 { "ins_button", 1.0f },  { "gain_output", 20.0f } };
    }

    inline void setChannel (ParameterHost& host, const std::map<juce::String, float>& values, const juce::String& suffix)
    {
        for (const auto& [baseId, plain] : values)
            host.setPlain (baseId + "_" + suffix, plain);
    }

    inline void writeFile (const juce::File& file, const void* data, size_t size)
    {
        file.deleteFile();
        file.create();
        file.appendData (data, size);
    }

    inline void writeFile (const juce::File& file, const juce::String& text)
    {
        writeFile (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
}
