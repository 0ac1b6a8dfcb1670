#pragma once

#include "Core/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace testhelpers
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
}
