#pragma once

#include <juce_events/juce_events.h>

/** The undo history as the editor sees it: undo and redo, whether each is possible, a step
    around an action that changes many parameters, and word when any of that may have changed.
    The processor's history implements it; the editor knows nothing of how steps are kept.
    Calls are made on the message thread. */
class EditSteps
{
public:
    virtual ~EditSteps() = default;

    virtual bool canUndo() = 0;
    virtual bool canRedo() = 0;

    /** False when there was nothing to undo or redo. */
    virtual bool undo() = 0;
    virtual bool redo() = 0;

    /** Everything until the matching endStep is one step; nests. */
    virtual void beginStep() = 0;
    virtual void endStep() = 0;

    /** The listener is told, on the message thread, when the steps may have changed. */
    virtual void addChangeListener (juce::ChangeListener* listener) = 0;
    virtual void removeChangeListener (juce::ChangeListener* listener) = 0;

    /** A step for the lifetime of the object; does nothing without a history. */
    struct ScopedStep
    {
        explicit ScopedStep (EditSteps* s) : steps (s) { if (steps != nullptr) steps->beginStep(); }
        ~ScopedStep() { if (steps != nullptr) steps->endStep(); }

        EditSteps* steps;
        JUCE_DECLARE_NON_COPYABLE (ScopedStep)
    };
};
