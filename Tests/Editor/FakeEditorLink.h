#pragma once

#include "Plugin/ParameterSet.h"
#include "Editor/EditorLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

/** A history for editor tests: answers what the test sets and records what the editor asked
    of it, so that a test sees the editor's side of undo alone. */
struct FakeEditSteps : EditSteps
{
    bool canUndo() override { return undoable; }
    bool canRedo() override { return redoable; }
    bool undo() override { ++undos; return undoable; }
    bool redo() override { ++redos; return redoable; }
    void beginStep() override { ++depth; ++steps; }
    void endStep() override { --depth; }
    void addChangeListener (juce::ChangeListener* l) override { broadcaster.addChangeListener (l); }
    void removeChangeListener (juce::ChangeListener* l) override { broadcaster.removeChangeListener (l); }

    /** Tells the editor, as the history does after a step, undo or redo. */
    void changed() { broadcaster.sendSynchronousChangeMessage(); }

    juce::ChangeBroadcaster broadcaster;
    bool undoable = false, redoable = false;
    int undos = 0, redos = 0;
    int steps = 0;   // begun
    int depth = 0;   // open now
};

/** A processor side for editor tests: the real parameter set, a status the test sets, and a
    record of what the editor asked for. No control thread, no watcher, no units. */
struct FakeEditorLink : ParameterSet, EditorLink
{
    FakeEditorLink() : ParameterSet ("FAKE") {}

    /** Tells the editor, as the processor does when the units change. */
    void publish (UnitStatus newStatus)
    {
        status = std::move (newStatus);
        broadcaster.sendSynchronousChangeMessage();
    }

    // EditorLink
    juce::AudioProcessorValueTreeState& getParameterState() override { return parameters; }
    ControlParameters& getControls() override { return controls; }
    EditSteps& getEditHistory() override { return history; }
    UnitStatus getUnitStatus() const override { return status; }
    void addStatusListener (juce::ChangeListener* l) override { broadcaster.addChangeListener (l); ++listeners; }
    void removeStatusListener (juce::ChangeListener* l) override { broadcaster.removeChangeListener (l); --listeners; }
    void chooseUnit (const juce::String& name) override { chosen.add (name); }
    void restoreHardwareState() override { ++restores; }
    void setBrightness (double percent) override { brightness.push_back (percent); }

    void applyAsOneChange (const std::function<void()>& change) override
    {
        ++oneChanges;
        depthsInChange.push_back (history.depth);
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
    FakeEditSteps history;
    juce::ChangeBroadcaster broadcaster;
    UnitStatus status;

    juce::StringArray chosen;
    std::vector<double> brightness;
    std::vector<std::pair<int, float>> settings;
    std::vector<int> depthsInChange;   // the history's open steps during each applyAsOneChange
    int restores = 0, oneChanges = 0, copies = 0, listeners = 0;
    bool autoConnect = false, keepUnitSettings = false;
};
