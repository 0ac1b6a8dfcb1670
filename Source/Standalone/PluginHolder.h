#pragma once

#include "StateSaver.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace juce
{

/** Owns the processor of the standalone program and keeps its state in the settings file.

    Several programs may run at once, each driving its own unit, and share the file. Each keeps
    its state twice: under "filterState", the state used last by any program, and under
    "filterState:" and the serial of the unit it has chosen, so that a program that quits first
    does not lose its state to one that quits after it. A new program starts from the state used
    last, unless another program drives that state's unit: then from the state stored for a unit
    that no other program drives. */
class TonewellEqPluginHolder
{
public:
    static constexpr const char* stateKey = "filterState";
    static constexpr const char* unitStateKeyPrefix = "filterState:";

    static String unitStateKey (const String& serial) { return unitStateKeyPrefix + serial; }

    /** The serial of the unit a stored state block names; empty when none or unreadable. */
    static String serialInStoredState (const String& text);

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

    /** Gives the stored state block, if there is a readable one, to the processor: the state
        used last, or the one of a unit that no other program drives (see above). */
    void reloadPluginState();

    /** Which stored state a new program starts from (see above); empty when none is stored. */
    String chooseStoredState() const;

    AudioProcessor* getProcessor() const noexcept { return processor.get(); }

    OptionalScopedPointer<PropertySet> settings;
    std::unique_ptr<AudioProcessor> processor;

private:
    /** The keys and values that store this state: the state used last, and the state of the
        chosen unit unless another program drives that unit. */
    StringPairArray valuesToStore (const String& text) const;

    std::unique_ptr<TonewellEqStateSaver> stateSaver;
    String restoredText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonewellEqPluginHolder)
};

} // namespace juce
