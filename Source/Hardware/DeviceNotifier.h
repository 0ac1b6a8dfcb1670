#pragma once

#include "HidControlThread.h"

/** While a unit is open, queues the two set-value reports (38, 1 then 40, 1) that the unit
    expects every two seconds. It never touches the unit itself. */
class DeviceNotifier : public juce::Thread
{
public:
    static constexpr int defaultIntervalMs = 2000;

    /** The control thread must outlive the notifier; the owner starts the thread. */
    explicit DeviceNotifier (HidControlThread& controlThreadToUse, int intervalMsToUse = defaultIntervalMs);
    ~DeviceNotifier() override;

    /** How many rounds (look at the unit, queue the pair if it is open) have ended so far. */
    juce::uint64 getNumRounds() const noexcept { return numRounds.load(); }

private:
    void run() override;

    HidControlThread* const controlThread;
    const int intervalMs;
    std::atomic<juce::uint64> numRounds { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceNotifier)
};
