#pragma once

#include "Editor/EditSteps.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <deque>
#include <functional>
#include <set>
#include <vector>

/** Everything one undo step takes back: the parameters and both A/B settings. */
struct EditState
{
    std::vector<float> values;         // normalised, in the order of the history's parameters
    std::vector<float> otherSetting;   // the A/B setting not in use, in the same order
    bool bInUse = false;

    bool operator== (const EditState& other) const
    {
        return values == other.values && otherSetting == other.otherSetting && bInUse == other.bInUse;
    }

    bool operator!= (const EditState& other) const { return ! (*this == other); }
};

/** Undo and redo of what the user did, one step per action, for as long as the processor lives.

    A step is what happened between the start and the end of a change gesture: a knob drag, a
    typed value, a button, a control turned on the unit. Further gestures on the same control
    within joinMs of the last one join that step (a knob on the unit reports every detent), and
    so do those on the right channel after a mode change (the copies it makes). Actions that
    change many parameters at once (a preset recall, an A/B switch) are made one step by
    beginStep and endStep; an action whose changes arrive later (the unit's state being taken
    back) opens a step with beginOpenStep that takes in every change until the next step, undo
    or redo. Changes made without a gesture (host automation, a state loaded by the host) are
    never a step of their own.

    Every step keeps the whole state before and after it, so undoing one brings back exactly
    what was there, in one change. Gestures may arrive on any thread; undo and redo are called
    on the message thread. The editor sees it as its EditSteps. */
class EditHistory : public EditSteps,
                    public juce::ChangeBroadcaster,
                    private juce::AudioProcessorParameter::Listener
{
public:
    using Capture = std::function<EditState()>;
    using Apply = std::function<void (const EditState&)>;
    using Clock = std::function<juce::int64()>;

    static constexpr size_t maxSteps = 200;
    static constexpr int joinMs = 700;

    /** `parameters` are listened to for gestures; `modeIndex` is the mode's parameter index and
        `followers` the indices that a mode change copies. */
    EditHistory (std::vector<juce::AudioProcessorParameter*> parameters, int modeIndex, std::set<int> followers,
                 Capture capture, Apply apply, Clock clock);
    ~EditHistory() override;

    void beginStep() override;
    void endStep() override;

    /** A step that takes in every change until the next step, undo or redo begins. */
    void beginOpenStep();

    bool canUndo() override;
    bool canRedo() override;

    /** Brings back the state before the newest step; false when there is none. */
    bool undo() override;

    /** Brings back the state after the step undone last; false when there is none. */
    bool redo() override;

    void addChangeListener (juce::ChangeListener* listener) override { ChangeBroadcaster::addChangeListener (listener); }
    void removeChangeListener (juce::ChangeListener* listener) override { ChangeBroadcaster::removeChangeListener (listener); }

    size_t getNumUndoSteps();

private:
    struct Step
    {
        EditState before, after;
    };

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    void pushStep (int key);
    void closeNewest();
    void dropEmptyNewest();
    bool joinsNewest (int key) const;
    bool takeStep (bool back);

    std::vector<juce::AudioProcessorParameter*> parameters;
    const int modeIndex;
    const std::set<int> followers;
    Capture capture;
    Apply apply;
    Clock clock;

    juce::CriticalSection lock;
    std::deque<Step> undoSteps;
    std::deque<Step> redoSteps;
    std::multiset<int> activeGestures;
    bool newestOpen = false;        // the newest step's `after` is not known yet
    bool newestTakesAll = false;    // opened by beginOpenStep
    int explicitDepth = 0;
    int newestKey = -1;             // the parameter whose gestures may still join the newest step
    juce::int64 lastActivity = 0;
    bool applying = false;          // our own undo or redo is setting the parameters

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditHistory)
};
