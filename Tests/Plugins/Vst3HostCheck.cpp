// Loads the built VST3 bundle with the framework's own VST3 hosting, as a host application
// would: it scans the bundle, creates instances, runs audio through them and moves state
// from one instance to another.

#include "PluginTestSignal.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
    // Rate and largest block size given both when instances are created and to prepareToPlay;
    // every block the pass-through test sends is at most this long.
    constexpr double sampleRate = 48000.0;
    constexpr int maxBlockSize = 512;

    /** The built bundle, unless the caller points at another one (an installed tree). */
    juce::String bundlePath()
    {
        // An environment variable of the same name as the compile-time default wins when set;
        // either path is resolved against the current working directory, so a relative one depends
        // on where the test is started.
        const auto* path = std::getenv ("TQ7_VST3_BUNDLE");
        return juce::File::getCurrentWorkingDirectory().getChildFile (path != nullptr ? path : TQ7_VST3_BUNDLE).getFullPathName();
    }

    /** The instance's own parameters, without the bypass switch the format adds. */
    juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& instance)
    {
        // Keeps the order of getParameters, so index 0 here is the plug-in's first own parameter;
        // the format's bypass parameter is dropped by pointer comparison, and if there is none,
        // nothing is dropped.
        juce::Array<juce::AudioProcessorParameter*> result;

        for (auto* parameter : instance.getParameters())
            if (parameter != instance.getBypassParameter())
                result.add (parameter);

        return result;
    }

    juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        // Linear search on names cut to 100 characters; the first match wins and nullptr means no
        // match, which callers check before use.
        for (auto* parameter : ownParameters (instance))
            if (parameter->getName (100) == name)
                return parameter;

        return nullptr;
    }

    // Every test gets a fresh format and description list; SetUp scans the bundle and requires
    // exactly one plug-in type in it, so tests can read descriptions[0] without checking.
    class Vst3Bundle : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            format.findAllTypesForFile (descriptions, bundlePath());
            // A fatal failure in SetUp stops GoogleTest from running the test body.
            ASSERT_EQ (descriptions.size(), 1) << bundlePath();
        }

        std::unique_ptr<juce::AudioPluginInstance> createInstance()
        {
            juce::String error;
            // A failed creation can only be flagged with EXPECT here, since ASSERT needs a void
            // function; callers must still check the pointer with ASSERT_NE.
            auto instance = format.createInstanceFromDescription (*descriptions[0], sampleRate, maxBlockSize, error);
            EXPECT_NE (instance, nullptr) << error;
            return instance;
        }

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> descriptions;
    };
} // namespace

// The layout read from the names: indices 0 to 16 carry the prefix "1 ", 17 to 33 the prefix "2 ",
// and 34 is Mode, a stepped choice.
TEST_F (Vst3Bundle, DescribesItsThirtyFiveParametersInOrder)
{
    const auto& description = *descriptions[0];
    EXPECT_EQ (description.name, "Kelvara TQ7 Control");
    EXPECT_EQ (description.manufacturerName, "Brisquel Audio");
    EXPECT_EQ (description.version, "0.4.6");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const auto parameters = ownParameters (*instance);
    ASSERT_EQ (parameters.size(), 35);

    // Spot checks of each channel's first and last entry, one entry inside each channel's block,
    // and the final parameter; the other names are not compared.
    const std::pair<int, const char*> expectedNames[] {
        { 0, "1 In" }, { 5, "1 Low Gain" }, { 16, "1 Output Gain" },
        { 17, "2 In" }, { 28, "2 HiCut Freq" }, { 33, "2 Output Gain" }, { 34, "Mode" },
    };

    for (const auto& [index, name] : expectedNames)
        EXPECT_EQ (parameters[index]->getName (100), name) << index;

    EXPECT_EQ (parameters[34]->getNumSteps(), 3);
}

TEST_F (Vst3Bundle, PassesAudioThroughBitIdenticalOnStereoAndMonoTracks)
{
    const juce::AudioChannelSet layouts[] { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() };

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.getDescription());
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);

        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout);
        buses.outputBuses.add (layout);
        // Both symmetric layouts must be accepted before prepareToPlay, which then sees the chosen
        // channel count.
        ASSERT_TRUE (instance->setBusesLayout (buses));

        instance->prepareToPlay (sampleRate, maxBlockSize);
        const auto numChannels = layout.size();
        EXPECT_EQ (instance->getTotalNumOutputChannels(), numChannels);
        // With any latency the output would be shifted against the input, and the byte comparison
        // below could not hold.
        EXPECT_EQ (instance->getLatencySamples(), 0);

        // Odd block sizes, and parameters moved by the host between blocks: an equaliser curve
        // that leaked into the audio path would change the samples.
        const std::pair<int, const char*> blocks[] {
            { maxBlockSize, nullptr }, { 1, "1 Low Gain" }, { 37, "Mode" }, { maxBlockSize, "2 Output Gain" }, { 200, nullptr },
        };

        // Incremented once per channel per block, so no two buffers hold the same signal and the
        // special values start at a different place in each.
        juce::uint32 seed = 1;
        juce::MidiBuffer midi;

        for (const auto& [numSamples, parameterName] : blocks)
        {
            if (parameterName != nullptr)
            {
                auto* parameter = parameterNamed (*instance, parameterName);
                ASSERT_NE (parameter, nullptr) << parameterName;
                // A normalised value, set between blocks as a host would automate it.
                parameter->setValue (0.8f);
            }

            juce::AudioBuffer<float> input (numChannels, numSamples);

            for (int channel = 0; channel < numChannels; ++channel)
                fillTestSignal (input.getWritePointer (channel), numSamples, seed++);

            // A copy of the input is processed in place while the input stays untouched as the
            // reference.
            juce::AudioBuffer<float> buffer (input);
            instance->processBlock (buffer, midi);

            // memcmp rather than float comparison, so -0.0 against 0.0, or a flushed denormal,
            // counts as a difference.
            for (int channel = 0; channel < numChannels; ++channel)
                EXPECT_EQ (std::memcmp (input.getReadPointer (channel), buffer.getReadPointer (channel),
                                        (size_t) numSamples * sizeof (float)), 0)
                    << "channel " << channel << ", block of " << numSamples;
        }

        // Released before the instance is destroyed at the end of the iteration, as a host does.
        instance->releaseResources();
    }
}

TEST_F (Vst3Bundle, RejectsAMonoInputFeedingStereoOutputs)
{
    // A mono input with stereo outputs must be refused rather than accepted.
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (juce::AudioChannelSet::mono());
    buses.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (instance->setBusesLayout (buses));
}

TEST_F (Vst3Bundle, StateSavedByOneInstanceRestoresInAnother)
{
    auto first = createInstance();
    auto second = createInstance();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    // Values on legal steps: 5 dB, Mid Side, and a right-channel switch turned off.
    const std::pair<const char*, float> changes[] { { "1 Low Gain", 0.75f }, { "Mode", 1.0f }, { "2 Low In", 0.0f } };

    for (const auto& [name, value] : changes)
    {
        auto* parameter = parameterNamed (*first, name);
        ASSERT_NE (parameter, nullptr) << name;
        // A value equal to its default would pass the restore check even if nothing were restored.
        ASSERT_NE (parameter->getDefaultValue(), value) << name;
        parameter->setValue (value);
    }

    // A host hands parameter changes to the plug-in with the next block.
    first->prepareToPlay (sampleRate, maxBlockSize);
    // One silent 64-sample block after preparing is when the changes are handed over, before the
    // state is read.
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    first->processBlock (buffer, midi);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    // An empty state would make the restore below prove nothing.
    ASSERT_GT (state.getSize(), 0u);

    // The second instance is never prepared: restoring must work on an instance that has not
    // played.
    second->setStateInformation (state.getData(), (int) state.getSize());

    for (const auto& [name, value] : changes)
        EXPECT_FLOAT_EQ (parameterNamed (*second, name)->getValue(), value) << name;

    const auto firstParameters = ownParameters (*first);
    const auto secondParameters = ownParameters (*second);
    ASSERT_EQ (secondParameters.size(), firstParameters.size());

    // Beyond the three changed values, every own parameter of the second instance must equal the
    // first's exactly, matched by index.
    for (int i = 0; i < firstParameters.size(); ++i)
        EXPECT_EQ (secondParameters[i]->getValue(), firstParameters[i]->getValue()) << firstParameters[i]->getName (100);
}

// Environment changes come before GoogleTest and the framework start, so the plug-in only ever
// sees the private folder.
int main (int argc, char** argv)
{
    // The plug-in must never reach the real home folder: give it a private one.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("tq7-vst3-host-" + juce::String (juce::Time::currentTimeMillis())
                                         + "-" + juce::String (juce::Random::getSystemRandom().nextInt()));
    // Millisecond time and a random number in the folder name keep concurrent runs apart; HOME and
    // XDG_CONFIG_HOME both point inside it.
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        // The framework's GUI and message-thread setup lives only while the tests run, and is torn
        // down before the folder is deleted.
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    // Deleted only after the initialiser is gone; the test result becomes the exit code.
    home.deleteRecursively();
    return result;
}
