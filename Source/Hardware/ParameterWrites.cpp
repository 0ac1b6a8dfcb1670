#include "ParameterWrites.h"

#include "Core/Parameters.h"
#include "HidProtocol.h"

#include <optional>

namespace
{
    void postParameterWrite (ControlParameter& parameter, float normalisedValue, AliveFlag alive)
    {
        juce::MessageManager::callAsync ([&parameter, normalisedValue, alive = std::move (alive)]
        {
            if (alive != nullptr && alive->load())
                ParameterWrites::writeInGesture (parameter, normalisedValue);
        });
    }

    /** Calls fn (left, right) for each of the 17 controls, in the unit's order. */
    template <typename Fn>
    void forEachChannelPair (ControlParameters& parameters, Fn&& fn)
    {
        for (const auto* base : deviceOrderBaseIds)
        {
            auto* left = parameters.getParameter (juce::String (base) + "_left");
            auto* right = parameters.getParameter (juce::String (base) + "_right");

            if (left != nullptr && right != nullptr)
                fn (*left, *right);
        }
    }

    /** True on the message thread a Linux plug-in runs itself while its host has lent it none
        (the framework's own, a juce::Thread); a host's thread or a program's main thread is not
        one. */
    bool isPluginsOwnMessageThread()
    {
        return juce::Thread::getCurrentThread() != nullptr
            && juce::MessageManager::getInstance()->isThisTheMessageThread();
    }
} // namespace

void setParameterAsync (ControlParameter& parameter, float normalisedValue, AliveFlag alive)
{
    postParameterWrite (parameter, normalisedValue, std::move (alive));
}

void copyLeftToRight (ControlParameters& parameters, AliveFlag alive)
{
    forEachChannelPair (parameters, [&alive] (auto& left, auto& right)
    {
        setParameterAsync (right, left.getValue(), alive);
    });
}

//==============================================================================
ParameterWrites::ParameterWrites (HandBack handBackToUse, Compare compareToUse)
    : handBack (std::move (handBackToUse)), compare (std::move (compareToUse))
{
}

void ParameterWrites::writeInGesture (ControlParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

void ParameterWrites::stop()
{
    const std::lock_guard<std::mutex> hold (*handBackLock);
    alive->store (false);
}

bool ParameterWrites::deferComparison()
{
    if (pending->load() == 0)
        return false;

    // Marked before looking again: a write landing in between either sees the mark and queues
    // the comparison, or has landed already and the comparison runs now.
    comparisonDeferred = true;

    if (pending->load() != 0)
        return true;

    comparisonDeferred = false;
    return false;
}

void ParameterWrites::post (std::function<void()> unitsWrite)
{
    pending->fetch_add (1);

    // Runs only while the flag is set (below), so `this` is still there.
    auto write = [this, pendingWrites = pending, unitsWrite = std::move (unitsWrite)]
    {
        unitsWrite();

        if (pendingWrites->fetch_sub (1) == 1 && comparisonDeferred.exchange (false))
            compare();
    };

    // `this` is safe while the flag is set: its owner clears it before the control thread goes.
    juce::MessageManager::callAsync ([this, isAlive = AliveFlag (alive), hold = handBackLock,
                                      write = std::move (write)]() mutable
    {
        if (! isPluginsOwnMessageThread())
        {
            if (isAlive->load())
                write();

            return;
        }

        // The host may delete the plug-in on a thread of its own meanwhile: the flag is cleared
        // under this lock, so the queue is still there while the lock is held and the flag set.
        const std::lock_guard<std::mutex> held (*hold);

        if (! isAlive->load())
            return;

        // Handed back in the order posted, and run before anything queued after them.
        handBack (std::move (write));
    });
}

void ParameterWrites::writeModeButton (ControlParameters& parameters, int choice, bool pressed)
{
    if (auto* mode = parameters.getParameter ("mode"); pressed && mode != nullptr)
        writeInGesture (*mode, modeToNormalised (choice));

    forEachChannelPair (parameters, [] (auto& left, auto& right)
    {
        writeInGesture (right, left.getValue());
    });
}

void ParameterWrites::writeUnitState (ControlParameters& parameters, const juce::uint8* reply)
{
    std::optional<int> modeChoice;

    for (int i = 0; i < numDeviceNumbers; ++i)
    {
        const auto byte = (int) reply[(size_t) i];

        if (i >= firstModeButtonNumber)
        {
            if (byte != 0)
                modeChoice = i - firstModeButtonNumber;   // the highest wins

            continue;
        }

        if (! isWireValueUsable (i, byte))
            continue;

        auto* parameter = parameters.getParameter (idOfDeviceNumber (i));

        if (parameter == nullptr)
            continue;

        const auto& range = parameter->getNormalisableRange();
        const auto decoded = range.snapToLegalValue (decodeWireValue (i, byte, range.start, range.end));

        if (decoded != range.convertFrom0to1 (parameter->getValue()))
            parameter->setValueNotifyingHost (range.convertTo0to1 (decoded));
    }

    if (auto* mode = parameters.getParameter ("mode"); mode != nullptr && modeChoice.has_value())
        if (mode->getValue() != modeToNormalised (*modeChoice))
            mode->setValueNotifyingHost (modeToNormalised (*modeChoice));
}
