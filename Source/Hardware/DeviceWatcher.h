#pragma once

#include "HidControlThread.h"

#include <atomic>

/** Follows the chosen unit for the processor, whether or not an editor is open: when it is
    plugged in (or let go by another window that held it) and nothing is open, it queues a
    connect and the full state; when it goes away while open, a disconnect. It is the only
    place that decides to connect on its own, so nothing is opened or sent twice.

    It learns of units coming and going from udev on Linux and from the virtual units when they
    are loaded, and otherwise scans once a second. While the chosen unit is held by another
    window it looks at that window's lock once a second, which costs no device scan. */
class DeviceWatcher : private juce::Thread
{
public:
    static constexpr int fallbackIntervalMs = 1000;
    static constexpr const char* noneName = "None";

    /** The control thread must outlive the watcher; the owner calls start. Without
        `listenForHotplug` it scans once a second, as where nothing announces units. */
    explicit DeviceWatcher (HidControlThread& controlThread, bool listenForHotplug = true);
    ~DeviceWatcher() override;

    void start();

    /** Stops watching for good: nothing is queued after this returns. */
    void stop();

    /** The unit the device box or the stored state chose, as a display name; "None" (or an
        empty name) chooses none and closes whatever is open. Choosing the unit that is already
        open or being opened does nothing. Any thread. */
    void choose (const juce::String& name);

    /** The chosen display name, "None", or empty while nothing has been chosen. */
    juce::String getChosenName() const;

    /** True while the chosen unit is plugged in but another window holds it. */
    bool isChosenUnitHeldElsewhere() const noexcept { return heldElsewhere.load(); }

    /** What held the chosen unit when it was last found held: "another window", "a kelvara-tq7
        command" or "another user's program". */
    juce::String getChosenUnitHolder() const;

    /** True when unit arrivals and departures are announced (udev or the virtual units), false
        when the watcher falls back to its periodic scan. */
    bool hasHotplugEvents() const noexcept { return hotplugEvents.load(); }

    /** Makes the watcher look at the units once more, as after an announcement that changed
        nothing; getNumLooks() counts it once it is done. Any thread. */
    void lookAgain() { wake(); }

    /** How many times the watcher has looked at the units and the choice since it started: a
        look asked for with lookAgain() is done, with whatever it queued, once this has grown. */
    juce::uint32 getNumLooks() const noexcept { return numLooks.load(); }

    /** The units plugged in as the watcher last saw them, and those of them that another window
        (or program) holds; the unit this window has open, is opening or kept is never among
        those. Any thread: it reads what the watcher found, and scans nothing itself. */
    struct Units
    {
        juce::StringArray present;
        juce::StringArray heldElsewhere;
    };

    Units getUnits() const;

    /** While a window shows the units the watcher keeps their list up to date whatever is
        chosen, and looks at their locks once a second while any is plugged in (otherwise only
        at each look). Any thread; calls nest. */
    void showUnits (bool shown);

    /** Called on the watcher's thread each time what getUnits() returns has changed; set it
        before start, clear it after stop. */
    void setUnitsListener (std::function<void()> listener);

    /** The serial number in a display name ("Kelvara_TQ7 ABC" gives "ABC"). */
    static juce::String serialOf (const juce::String& displayName);

private:
    struct Sources;

    void run() override;
    void wake();
    void evaluate (bool rescan);
    void evaluateChoice (bool rescan);
    void publishUnits();

    HidControlThread& hid;
    std::unique_ptr<Sources> sources;

    juce::CriticalSection choiceLock;
    juce::String chosen;
    juce::String holderText { "another window" };
    bool newChoice = false;
    Units units;                              // what getUnits returns, under the choice lock
    std::function<void()> unitsListener;      // set while the thread is stopped

    // Watcher thread only.
    juce::StringArray listed;
    bool attempted = false;   // a connect was queued for the present scan
    juce::uint32 lossesSeen = 0;
    bool retryEachLook = false;   // the chosen unit was lost while listed: tried once a second
    juce::uint32 lastRetryMs = 0;

    std::atomic<int> unitsShown { 0 };
    std::atomic<bool> unitsShownAnew { false };

    std::atomic<bool> heldElsewhere { false };
    std::atomic<bool> hotplugEvents { false };
    std::atomic<juce::uint32> numLooks { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceWatcher)
};
