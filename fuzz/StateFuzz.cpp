// Feeds arbitrary bytes to the processor's state loading, as a host does with a session's state
// block and the standalone program with the state in its settings file: as the whole block, or as
// the XML text inside the framework's wrapping (the first byte chooses). Whatever the bytes, every parameter
// must end up finite and legal, the device node must be there and agree with the auto-connect
// choice, and saving, loading and saving again must give the same block.

#include "FuzzChecks.h"
#include "Plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>

namespace
{
    struct Rig
    {
        juce::ScopedJuceInitialiser_GUI juce;
        AudioPluginAudioProcessor processor;
    };

    juce::MemoryBlock wrapped (const uint8_t* text, size_t size)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) size);
        out.write (text, size);
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    void checkState (AudioPluginAudioProcessor& processor)
    {
        auto& parameters = processor.getParameterState();

        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

            if (ranged == nullptr || ! fuzzchecks::isLegal (*ranged, parameters.getRawParameterValue (ranged->paramID)->load()))
                std::abort();
        }

        const auto device = parameters.copyState().getChildWithName (AudioPluginAudioProcessor::deviceNodeType);

        if (! device.isValid())
            std::abort();

        const auto on = device.getProperty (AudioPluginAudioProcessor::autoConnectProperty).toString() == "on";

        if (processor.getAutoConnect() != on)
            std::abort();
    }

    juce::MemoryBlock saved (AudioPluginAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    void loadAndCheck (AudioPluginAudioProcessor& processor, const void* data, size_t size)
    {
        processor.setStateInformation (data, (int) size);
        checkState (processor);

        const auto first = saved (processor);
        processor.setStateInformation (first.getData(), (int) first.getSize());
        checkState (processor);

        if (saved (processor) != first)
            std::abort();
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Rig rig;

    // A host hands over at most what fits an int.
    if (size > 4 * 1024 * 1024)
        return 0;

    if (size == 0)
        return 0;

    // The first byte picks the form, so that each input costs one load and round trip, not two.
    if ((data[0] & 1) != 0)
    {
        loadAndCheck (rig.processor, data + 1, size - 1);
    }
    else
    {
        const auto block = wrapped (data + 1, size - 1);
        loadAndCheck (rig.processor, block.getData(), block.getSize());
    }

    return 0;
}
