#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The program's 35 parameters without the rest of the program, owned by a processor that does
    nothing else: for the command-line program and the tests, which read, write, show and store
    values exactly as the program does. */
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
};
