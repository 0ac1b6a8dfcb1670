#pragma once

#include "Core/ControlParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The 35 parameters of a processor's state, built from their models. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** A processor's parameters as the hardware link and the preset store use them. Lives no
    longer than the state it reads. */
class ProcessorParameters : public ControlParameters
{
public:
    explicit ProcessorParameters (juce::AudioProcessorValueTreeState& stateToUse);
    ~ProcessorParameters() override;

    ControlParameter* getParameter (const juce::String& id) const override;
    std::atomic<float>* getRawParameterValue (const juce::String& id) const override;
    juce::ValueTree copyState() override;
    void replaceState (const juce::ValueTree& newState) override;

private:
    class Adapter;
    juce::AudioProcessorValueTreeState& state;
    std::map<juce::String, std::unique_ptr<Adapter>> adapters;
};

/** The program's 35 parameters without the rest of the program, owned by a processor that does
    nothing else: for the tests, which read, write, show and store values exactly as the program
    does. */
class ParameterSet : public juce::AudioProcessor
{
public:
    /** `stateType` names the state tree's root. */
    explicit ParameterSet (const juce::Identifier& stateType);

    const juce::String getName() const override;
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

    juce::AudioProcessorValueTreeState state;
    ProcessorParameters controls { state };
};
