#pragma once

#include "StateSaver.h"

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

    /** The processor's state block as the settings store it; empty without a processor. */
    String getPluginStateText() const;

    /** Watches the state from now on and writes it to the settings soon after it changes (see
        TonewellEqStateSaver); call once the stored state has been given back. */
    void startSavingStateAsItChanges();

    /** Gives the stored state block, if there is a readable one, to the processor. */
    void reloadPluginState();

    AudioProcessor* getProcessor() const noexcept { return processor.get(); }

    OptionalScopedPointer<PropertySet> settings;
    std::unique_ptr<AudioProcessor> processor;

private:
    std::unique_ptr<TonewellEqStateSaver> stateSaver;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonewellEqPluginHolder)
};

} // namespace juce
