/*
 * Builds the undo and redo lists from parameter gesture callbacks and from explicit begin/end
 * calls, with each step holding a full captured state from before and after. A gesture start
 * either joins the newest step or closes it and pushes a new one. The last gesture end closes the
 * step by capturing its `after`. takeStep moves a step between the two deques and applies its
 * state outside the lock, with `applying` set so the gestures that applying causes are ignored.
 */
#include "Plugin/EditHistory.h"

EditHistory::EditHistory (std::vector<juce::AudioProcessorParameter*> parametersToUse, int modeIndexToUse,
                          std::set<int> followersToUse, Capture captureToUse, Apply applyToUse, Clock clockToUse)
    : parameters (std::move (parametersToUse)),
      modeIndex (modeIndexToUse),
      followers (std::move (followersToUse)),
      capture (std::move (captureToUse)),
      apply (std::move (applyToUse)),
      clock (std::move (clockToUse))
{
    for (auto* parameter : parameters)
        parameter->addListener (this);
}

EditHistory::~EditHistory()
{
    for (auto* parameter : parameters)
        parameter->removeListener (this);
}

//==============================================================================
void EditHistory::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    // Whatever this does, the undo and redo buttons look again (on the message thread).
    sendChangeMessage();
    const juce::ScopedLock sl (lock);

    // Our own undo and redo, and the parts of a step begun explicitly, make no step.
    if (applying)
        return;

    if (gestureIsStarting)
    {
        activeGestures.insert (parameterIndex);

        if (explicitDepth > 0)
            return;

        if (newestOpen && ! newestTakesAll)
            return;   // another control moved while the step is still going on

        if (newestOpen)
            closeNewest();

        if (joinsNewest (parameterIndex))
        {
            newestOpen = true;
            return;
        }

        pushStep (parameterIndex);
        return;
    }

    // activeGestures is a multiset, so erasing the one found entry keeps other overlapping
    // gestures on the same index counted.
    if (const auto found = activeGestures.find (parameterIndex); found != activeGestures.end())
        activeGestures.erase (found);

    // A step closes only when the last overlapping gesture ends, and never here for an explicit or
    // take-all step; endStep or the next step closes those.
    if (explicitDepth > 0 || newestTakesAll || ! newestOpen || ! activeGestures.empty())
        return;

    closeNewest();
}

bool EditHistory::joinsNewest (int key) const
{
    // A negative newestKey (an explicit step, or after an undo or redo) or a gap of more than
    // joinMs starts a new step. For example, a detent 500 ms after the last one joins, while one
    // at 800 ms does not.
    if (undoSteps.empty() || newestKey < 0 || clock() - lastActivity > joinMs)
        return false;

    return key == newestKey || (newestKey == modeIndex && followers.count (key) > 0);
}

void EditHistory::pushStep (int key)
{
    // Empty closed steps are dropped first, so a gesture that changed nothing never holds a place
    // in the list.
    dropEmptyNewest();

    const auto now = capture();
    // `before` and `after` start equal; closeNewest overwrites `after`, and an unchanged step
    // stays equal so it can be dropped.
    undoSteps.push_back ({ now, now });

    // Keeps at most maxSteps (200) by dropping the oldest.
    while (undoSteps.size() > maxSteps)
        undoSteps.pop_front();

    redoSteps.clear();
    newestOpen = true;
    newestTakesAll = false;
    newestKey = key;
    lastActivity = clock();
}

void EditHistory::closeNewest()
{
    if (! newestOpen)
        return;

    newestOpen = false;
    newestTakesAll = false;
    lastActivity = clock();

    if (! undoSteps.empty())
        undoSteps.back().after = capture();
}

void EditHistory::dropEmptyNewest()
{
    while (! newestOpen && ! undoSteps.empty() && undoSteps.back().before == undoSteps.back().after)
        undoSteps.pop_back();
}

//==============================================================================
void EditHistory::beginStep()
{
    sendChangeMessage();
    const juce::ScopedLock sl (lock);

    // Nested calls only count depth; only the outermost begin/end pair makes a step.
    if (explicitDepth++ > 0)
        return;

    closeNewest();
    pushStep (-1);
}

void EditHistory::endStep()
{
    sendChangeMessage();
    const juce::ScopedLock sl (lock);

    if (explicitDepth == 0 || --explicitDepth > 0)
        return;

    closeNewest();
    // Setting this to -1 stops the next gesture from joining the explicit step.
    newestKey = -1;
}

void EditHistory::beginOpenStep()
{
    sendChangeMessage();
    const juce::ScopedLock sl (lock);

    if (explicitDepth > 0)
        return;

    closeNewest();
    pushStep (-1);
    newestTakesAll = true;
}

bool EditHistory::canUndo()
{
    const juce::ScopedLock sl (lock);

    // An open step may still change, so it counts as undoable before any empty check.
    if (newestOpen)
        return true;

    dropEmptyNewest();
    return ! undoSteps.empty();
}

bool EditHistory::canRedo()
{
    const juce::ScopedLock sl (lock);
    return ! redoSteps.empty();
}

size_t EditHistory::getNumUndoSteps()
{
    const juce::ScopedLock sl (lock);
    dropEmptyNewest();
    return undoSteps.size();
}

bool EditHistory::undo()
{
    return takeStep (true);
}

bool EditHistory::redo()
{
    return takeStep (false);
}

bool EditHistory::takeStep (bool back)
{
    EditState target;

    {
        const juce::ScopedLock sl (lock);

        if (explicitDepth > 0 || applying)
            return false;

        // Closing the step first captures the open step's `after`, so undo also reverts changes
        // still in progress.
        closeNewest();
        activeGestures.clear();
        dropEmptyNewest();

        auto& from = back ? undoSteps : redoSteps;

        if (from.empty())
            return false;

        auto step = std::move (from.back());
        from.pop_back();
        target = back ? step.before : step.after;
        (back ? redoSteps : undoSteps).push_back (std::move (step));

        // Nothing joins a step across an undo or a redo.
        newestKey = -1;
        applying = true;
    }

    // Applied without the lock: the parameters call their listeners under locks of their own,
    // which another thread may hold while it waits for ours.
    apply (target);

    const juce::ScopedLock sl (lock);
    applying = false;
    sendChangeMessage();
    return true;
}
