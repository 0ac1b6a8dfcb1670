#pragma once

#include "Plugin/ParameterSet.h"
#include "Core/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace testhelpers
{
    /** A parameter state as the processor builds it, with what the tests ask of it. */
    struct ParameterHost : ParameterSet
    {
        ParameterHost() : ParameterSet ("TonewellEqualizer") {}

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
    };
}
