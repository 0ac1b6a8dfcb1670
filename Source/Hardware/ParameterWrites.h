#pragma once

#include "Core/ControlParameters.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

/** Cleared by its owner before the parameters go away; a write posted to the message thread
    that finds it cleared does nothing. */
using AliveFlag = std::shared_ptr<const std::atomic<bool>>;

/** Posts a change of `parameter` to the message thread, wrapped in a change gesture. */
void setParameterAsync (ControlParameter& parameter, float normalisedValue, AliveFlag alive);

/** Posts, for each of the 17 controls, the left channel's current value to the right channel. */
void copyLeftToRight (ControlParameters& parameters, AliveFlag alive);

/** Makes the unit's changes to the parameters on a thread the host knows: posted to the message
    thread, and, on the message thread a Linux plug-in runs itself while its host has lent it
    none, handed back to the control thread (a change made there would reach the host on a
    thread it does not know; Ardour crashes on it while it records automation).

    While any write is outstanding the mirror already holds the unit's new values and the
    parameters do not, so no parameter change is compared with it: the last write to land asks
    for the comparison instead. */
class ParameterWrites
{
public:
    /** Queues a write to be made on the control thread, in the order posted. */
    using HandBack = std::function<void (std::function<void()>)>;

    /** Asks for the comparison that was held back while writes were outstanding. */
    using Compare = std::function<void()>;

    ParameterWrites (HandBack handBack, Compare compare);

    /** Posts a write of the unit's; it runs only while the alive flag is set. */
    void post (std::function<void()> write);

    /** True (and the comparison is asked for once the last write lands) while writes are
        outstanding; false when a parameter change can be compared with the mirror now. */
    bool deferComparison();

    AliveFlag getAliveFlag() const { return alive; }
    bool isAlive() const { return alive->load(); }

    /** Clears the flag: no write posted or handed back runs after this returns, also when the
        host deletes the plug-in on a thread of its own. */
    void stop();

    /** Sets the parameters to a state the unit reported (its first numDeviceNumbers bytes);
        values the program cannot show are left as they are. */
    static void writeUnitState (ControlParameters& parameters, const juce::uint8* reply);

    /** What a mode button pressed or released on the unit does: the mode, and both channels
        equal after it. */
    static void writeModeButton (ControlParameters& parameters, int choice, bool pressed);

    static void writeInGesture (ControlParameter& parameter, float normalisedValue);

private:
    HandBack handBack;
    Compare compare;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::shared_ptr<std::mutex> handBackLock = std::make_shared<std::mutex>();   // see post
    std::shared_ptr<std::atomic<int>> pending = std::make_shared<std::atomic<int>> (0);
    std::atomic<bool> comparisonDeferred { false };

    JUCE_DECLARE_NON_COPYABLE (ParameterWrites)
};
