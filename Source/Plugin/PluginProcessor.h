#pragma once

#include "Core/Parameters.h"
#include "Editor/EditorLink.h"
#include "Hardware/DeviceNotifier.h"
#include "Hardware/DeviceWatcher.h"
#include "Hardware/HidControlThread.h"
#include "Plugin/CompareSlots.h"
#include "Plugin/EditHistory.h"
#include "Plugin/ParameterSet.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The central object: owns the parameters and the link to the unit, turns every parameter
    change into a device command, keeps the chosen unit and the connect choices in its stored
    state, and passes audio through unaltered. The editor sees it only as an EditorLink. */
class AudioPluginAudioProcessor : public juce::AudioProcessor,
                                  public juce::AudioProcessorValueTreeState::Listener,
                                  public EditorLink
{
public:
    static constexpr const char* stateType = storedStateTag;
    static constexpr const char* deviceNodeType = "DEVICE";
    static constexpr const char* deviceNameProperty = "device_name";
    static constexpr const char* autoConnectProperty = "auto_connect";
    static constexpr const char* keepUnitSettingsProperty = "keep_unit_settings";
    static constexpr const char* noDeviceName = "None";

    AudioPluginAudioProcessor();

    /** With the clock the echo window of the control thread is measured by. */
    explicit AudioPluginAudioProcessor (HidControlThread::Clock clock);

    ~AudioPluginAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    bool getAutoConnect() const override;
    void setAutoConnect (bool shouldAutoConnect) override;

    /** Whether connecting takes the unit's own settings instead of sending the program's. */
    bool getKeepUnitSettings() const override;
    void setKeepUnitSettings (bool shouldKeep) override;

    /** The unit this instance drives, as a display name; "None" for none. The unit is opened
        and sent the parameters when it is plugged in and free, now or later, and closed when
        it goes away; choosing the unit that is open already does nothing. */
    void chooseDevice (const juce::String& name);

    /** The chosen unit, or the one opened last while nothing has been chosen; "None" if neither. */
    juce::String getDeviceName() const;

    //==============================================================================
    // Undo, redo and the A/B compare

    EditHistory& getEditHistory() override { return *editHistory; }

    /** True when setting B is in use, false for A. */
    bool isCompareBInUse() const override { return compare.isBInUse(); }

    /** Switches to the other setting, as one step and one full-state report. */
    void flipCompare() override;

    /** Copies the setting in use over the other one, as one step. */
    void copyCompare() override;

    //==============================================================================
    // What the editor asks for (EditorLink); message thread

    UnitStatus getUnitStatus() const override;
    void addStatusListener (juce::ChangeListener* listener) override;
    void removeStatusListener (juce::ChangeListener* listener) override;
    void chooseUnit (const juce::String& name) override { chooseDevice (name); }
    void restoreHardwareState() override;
    void setBrightness (double percent) override;
    void applyAsOneChange (const std::function<void()>& change) override;
    SettingSender makeSettingSender() override;
    void postParameterChange (juce::AudioProcessorParameter& parameter, float normalisedValue) override;
    void postCopyLeftToRight() override;

    juce::AudioProcessorValueTreeState& getParameterState() override { return parameters; }
    ControlParameters& getControls() override { return controls; }
    HidControlThread& getHidControlThread() { return hidControlThread; }
    DeviceWatcher& getDeviceWatcher() { return deviceWatcher; }

private:
    static juce::StringArray listenedParameterIds();

    EditState captureEditState() const;
    void applyEditState (const EditState& state);

    /** Sets the parameters to normalised `values` and sends the unit one full-state report. */
    void applyAsOneChange (const std::vector<float>& values);

    juce::AudioProcessorValueTreeState parameters;
    ProcessorParameters controls { parameters };   // the parameters as the link and presets use them
    HidControlThread hidControlThread;
    DeviceNotifier deviceNotifier;
    DeviceWatcher deviceWatcher;
    std::atomic<bool> autoConnect { false };   // hosts may save or load the state on their own threads
    std::vector<juce::RangedAudioParameter*> settingParameters;   // in listenedParameterIds order
    CompareSlots compare;
    std::unique_ptr<EditHistory> editHistory;
    juce::ChangeBroadcaster statusBroadcaster;   // the units' list or marks changed

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessor)
};
