#pragma once

#include "DeviceCommand.h"

#include <deque>
#include <functional>
#include <optional>

/** The control thread's commands, run one at a time in the order queued; any thread may add.

    Every full-state report carries the newest values of all parameters, so a parameter change
    that arrives while another full-state report is still waiting at the tail joins that report
    instead of queueing one of its own: under host automation the queue stays a few commands
    long, however fast the changes come. Commands of other kinds are never folded and keep their
    place. A command stays at the head while it runs, so the queue never looks empty meanwhile. */
class CommandQueue
{
public:
    /** A queued command; parameter changes folded into it leave no trace, as the report it
        sends carries the values of the moment it runs. */
    struct Entry : DeviceCommand
    {
        Entry (const DeviceCommand& command) : DeviceCommand (command) {}

        std::function<void()> write;   // writeParameters only
    };

    /** Appends the command, or folds a parameter change into the report at the tail; true when
        it was folded. */
    bool push (const DeviceCommand& command);

    /** Appends both (each folded as push would) with nothing from elsewhere between them. */
    void pushTogether (const DeviceCommand& first, const DeviceCommand& second);

    /** Appends parameter writes to be made on the control thread. */
    void pushWrite (std::function<void()> write);

    /** A copy of the head, which now counts as running; empty when nothing is queued. */
    std::optional<Entry> startHead();

    /** Removes the head once it has run. */
    void finishHead();

    bool isEmpty() const;
    size_t size() const;

    /** True while a connect is queued or running. */
    bool hasConnect() const;

    /** The unit the queue will leave open: the name of the newest connect, empty when a
        disconnect was queued after it; nothing when neither is queued. */
    std::optional<juce::String> getRequestedName() const;

private:
    bool foldIntoTail (const DeviceCommand& command) const;

    mutable juce::CriticalSection lock;
    std::deque<Entry> queue;
    bool headIsRunning = false;          // the head's values may already have been read
};
