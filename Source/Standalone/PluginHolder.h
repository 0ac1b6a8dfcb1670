#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace juce
{

/** Owns the processor of the standalone program and keeps its state in the settings file. */
class TonewellEqPluginHolder
{
public:
    static constexpr const char* stateKey = "filterState";

    explicit TonewellEqPluginHolder (PropertySet* settingsToUse);
    virtual ~TonewellEqPluginHolder();

    virtual void createPlugin();
    virtual void deletePlugin();

    /** Writes the processor's state block into the settings. */
    void savePluginState();

    /** Gives the stored state block, if there is a readable one, to the processor. */
    void reloadPluginState();

    AudioProcessor* getProcessor() const noexcept { return processor.get(); }

    OptionalScopedPointer<PropertySet> settings;
    std::unique_ptr<AudioProcessor> processor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonewellEqPluginHolder)
};

} // namespace juce
