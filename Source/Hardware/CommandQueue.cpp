#include "CommandQueue.h"

#include <algorithm>

bool CommandQueue::push (const DeviceCommand& command)
{
    const juce::ScopedLock sl (lock);

    if (foldIntoTail (command))
        return true;

    queue.push_back (command);
    return false;
}

void CommandQueue::pushTogether (const DeviceCommand& first, const DeviceCommand& second)
{
    const juce::ScopedLock sl (lock);   // the lock is re-entrant: push takes it again
    push (first);
    push (second);
}

void CommandQueue::pushWrite (std::function<void()> write)
{
    Entry entry (DeviceCommand { CommandKind::writeParameters });
    entry.write = std::move (write);

    const juce::ScopedLock sl (lock);
    queue.push_back (std::move (entry));
}

bool CommandQueue::foldIntoTail (const DeviceCommand& command) const
{
    if (command.kind != CommandKind::forwardParameter || queue.empty())
        return false;

    // A running head may have read the parameters before this change: it is not joined.
    if (queue.size() == 1 && headIsRunning)
        return false;

    const auto& tail = queue.back();

    // Joining anything else would move the change ahead of a command queued before it.
    if (tail.kind == CommandKind::sendFullState)
        return true;   // sends in any case, with the values of the moment it runs

    // Sends, when the unit does not hold them, the values of the moment it runs.
    return tail.kind == CommandKind::forwardParameter;
}

std::optional<CommandQueue::Entry> CommandQueue::startHead()
{
    const juce::ScopedLock sl (lock);

    if (queue.empty())
        return {};

    headIsRunning = true;
    return queue.front();
}

void CommandQueue::finishHead()
{
    const juce::ScopedLock sl (lock);

    if (! queue.empty())
        queue.pop_front();

    headIsRunning = false;
}

bool CommandQueue::isEmpty() const
{
    const juce::ScopedLock sl (lock);
    return queue.empty();
}

size_t CommandQueue::size() const
{
    const juce::ScopedLock sl (lock);
    return queue.size();
}

bool CommandQueue::hasConnect() const
{
    const juce::ScopedLock sl (lock);
    return std::any_of (queue.begin(), queue.end(), [] (const Entry& c) { return c.kind == CommandKind::connect; });
}

std::optional<juce::String> CommandQueue::getRequestedName() const
{
    const juce::ScopedLock sl (lock);

    for (auto it = queue.rbegin(); it != queue.rend(); ++it)
    {
        if (it->kind == CommandKind::disconnect)
            return juce::String();

        if (it->kind == CommandKind::connect)
            return it->text;
    }

    return {};
}
