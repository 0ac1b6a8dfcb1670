#pragma once

#include "Plugin/ParameterSet.h"
#include "Editor/EditorLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <utility>
#include <vector>

/** A processor side for editor tests: the real parameter set, a status the test sets, and a
    record of what the editor asked for. No control thread, no watcher, no units. */
struct FakeEditorLink : ParameterSet, EditorLink
{
    FakeEditorLink()
        : ParameterSet ("FAKE")
    {
        std::vector<juce::AudioProcessorParameter*> listened;

        for (auto* parameter : getParameters())
            listened.push_back (parameter);

        history = std::make_unique<EditHistory> (listened, parameters.getParameter ("mode")->getParameterIndex(),
                                                 std::set<int> {}, [] { return EditState {}; },
                                                 [] (const EditState&) {}, [] { return (juce::int64) 0; });
    }

    ~FakeEditorLink() override { history = nullptr; }

    /** Tells the editor, as the processor does when the units change. */
    void publish (UnitStatus newStatus)
    {
        status = std::move (newStatus);
        broadcaster.sendSynchronousChangeMessage();
    }

    // EditorLink
    juce::AudioProcessorValueTreeState& getParameterState() override { return parameters; }
    ControlParameters& getControls() override { return controls; }
    EditHistory& getEditHistory() override { return *history; }
    UnitStatus getUnitStatus() const override { return status; }
    void addStatusListener (juce::ChangeListener* l) override { broadcaster.addChangeListener (l); ++listeners; }
    void removeStatusListener (juce::ChangeListener* l) override { broadcaster.removeChangeListener (l); --listeners; }
    void chooseUnit (const juce::String& name) override { chosen.add (name); }
    void restoreHardwareState() override { ++restores; }
    void setBrightness (double percent) override { brightness.push_back (percent); }

    void applyAsOneChange (const std::function<void()>& change) override
    {
        ++oneChanges;
        change();
    }

    SettingSender makeSettingSender() override
    {
        return [this] (int number, float value) { settings.push_back ({ number, value }); };
    }

    void postParameterChange (juce::AudioProcessorParameter& parameter, float value) override
    {
        parameter.setValueNotifyingHost (value);
    }

    void postCopyLeftToRight() override { ++copies; }
    bool getAutoConnect() const override { return autoConnect; }
    void setAutoConnect (bool on) override { autoConnect = on; }
    bool getKeepUnitSettings() const override { return keepUnitSettings; }
    void setKeepUnitSettings (bool on) override { keepUnitSettings = on; }
    bool isCompareBInUse() const override { return false; }
    void flipCompare() override {}
    void copyCompare() override {}

    juce::AudioProcessorValueTreeState& parameters = state;
    std::unique_ptr<EditHistory> history;
    juce::ChangeBroadcaster broadcaster;
    UnitStatus status;

    juce::StringArray chosen;
    std::vector<double> brightness;
    std::vector<std::pair<int, float>> settings;
    int restores = 0, oneChanges = 0, copies = 0, listeners = 0;
    bool autoConnect = false, keepUnitSettings = false;
};
