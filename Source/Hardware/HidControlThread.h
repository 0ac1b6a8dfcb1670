#pragma once

#include "CommandQueue.h"
#include "DeviceCommand.h"
#include "HidConnection.h"
#include "HidProtocol.h"
#include "ParameterWrites.h"
#include "UnitLock.h"
#include "UnitMirror.h"
#include "UnitSession.h"

#include "Core/ControlParameters.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/** A change notification that was applied to the parameters. */
struct DeviceEvent
{
    juce::uint8 index = 0;
    juce::uint8 value = 0;
    juce::int64 time = 0;        // wall-clock milliseconds
};

/** What the last connect did to the settings of the unit or of the program. */
struct ConnectReport
{
    juce::uint32 number = 0;         // counts the units opened; 0 before the first
    juce::int64 time = 0;            // wall-clock milliseconds of the connect, or of the values sent after it
    int controlsReplaced = 0;        // controls whose setting on the unit the program's values replaced
    bool unitSettingsKept = false;   // the program took the unit's state instead of sending its own
};

/** Owns the link to the unit and a queue of commands that it runs one at a time, in order.
    While the queue is empty and a unit is open it looks for change notifications and posts
    the parameter changes they carry to the message thread. It writes them itself only when
    the message thread hands them back: a Linux plug-in whose host has lent it no thread runs
    a message thread of its own, and a change made there would reach the host on a thread the
    host does not know (Ardour crashes on it while it records automation). Made on this
    thread instead, the change reaches the host with the next audio block, as the plug-in
    formats report changes made off the message thread.

    Its pieces: the queue and its folding of parameter changes (CommandQueue), what it knows of
    its time with the unit and decides from it (UnitSession), what the unit holds (UnitMirror),
    and the writes of the unit's changes to the parameters (ParameterWrites).
    Under host automation the queue stays a few commands long, however fast the changes come,
    and the last report always carries the final values. */
class HidControlThread : public juce::Thread
{
public:
    /** Wall-clock milliseconds; reports and notifications are stamped with it. */
    using Clock = std::function<juce::int64()>;

    static constexpr int recentEventsMs = 200;   // how long a notification stays listed
    static constexpr int pollIntervalMs = 1;        // while the unit or the user is active
    static constexpr int idlePollIntervalMs = 10;   // after a quiet spell: keeps an idle program light
    static constexpr int restingPollIntervalMs = 25; // after a long quiet: still under two frames to show a knob turned
    static constexpr int activeSpellMs = 2000;
    static constexpr int restingAfterMs = 10000;
    static constexpr int stopTimeoutMs = 1000;

    explicit HidControlThread (ControlParameters& parametersToUse, Clock clockToUse = {});
    ~HidControlThread() override;

    /** Appends a command at the tail of the queue; any thread. */
    void enqueue (const DeviceCommand& command);

    /** Queues the change of one parameter (its real value) as a full-state report. */
    void forwardParameterChange (const juce::String& id, float value);

    /** With `thenSendState`, the program's values follow the connect at once (unless the unit's
        own are kept), with nothing queued between the two. */
    void requestConnect (const juce::String& name, bool thenSendState = false);
    /** With `keepClaim` (the unit went away) the unit stays this window's: no other window takes
        it when it comes back, and this one opens it again. */
    void requestDisconnect (bool keepClaim = false);

    /** The serial of the unit whose lock this window holds (open, or kept after it went away);
        any thread. */
    juce::String getClaimedSerial() const;

    /** How many connects found the unit's lock taken; any thread. */
    juce::uint32 getNumLockRefusals() const noexcept { return numLockRefusals.load(); }

    /** True while the chosen unit is listed but its node may not be opened by this user (the
        udev rule is missing); any thread. */
    bool isOpenRefused() const noexcept { return connection.wasOpenRefused(); }

    /** How many connects found the unit listed but could not open it (its node refused, or gone
        before the list caught up); any thread. */
    juce::uint32 getNumOpenFailures() const noexcept { return numOpenFailures.load(); }

    bool isConnected() const;
    void refreshDeviceList();
    juce::StringArray getDeviceNames() const;

    /** "Kelvara_TQ7 " and the serial of the unit opened last, or empty after a disconnect. */
    juce::String getConnectedDeviceName() const;

    /** The unit the queue will leave open once it has run: the name of the newest connect still
        queued or running, empty when a disconnect was queued after it, and
        getConnectedDeviceName() when neither is queued. A unit that is still being opened is
        named here before getConnectedDeviceName knows it. */
    juce::String getRequestedDeviceName() const;
    FirmwareVersion getFirmwareVersion() const;

    /** What the newest connect replaced; any thread. */
    ConnectReport getLastConnectReport() const;

    /** Now, by the clock the thread stamps its reports with. */
    juce::int64 getCurrentTime() const { return clock(); }

    /** True while a connect is queued or running. */
    bool isConnectPending() const;

    /** Called on the control thread each time a connect or a disconnect has run; any thread
        may set or clear it. */
    void setConnectionListener (std::function<void()> listener);

    /** The notifications of the last moments. */
    std::vector<DeviceEvent> getRecentDeviceEvents() const;

    /** How many commands have been handed to enqueue since construction, folded ones included. */
    juce::uint64 getNumCommandsQueued() const noexcept { return numCommandsQueued.load(); }

    /** Commands waiting or running now; parameter changes that were folded together count once. */
    size_t getQueueLength() const;

    /** The flag that guards every write this thread posts; also for the editor's own posts. */
    AliveFlag getAliveFlag() const { return writes.getAliveFlag(); }

    /** How many times an open unit was lost to a failed read or write (unplugged, or plugged in
        again between two looks); any thread. */
    juce::uint32 getNumUnitsLost() const noexcept { return numUnitsLost.load(); }

    /** Parameter changes and advanced-settings values are queued only while this is set. */
    std::atomic<bool> forwardingEnabled { true };

    /** When set, a connect takes the state the unit reports into the parameters and sends the
        program's values only when the unit gave no state. Read when a connect runs. */
    std::atomic<bool> keepUnitSettingsOnConnect { false };

private:
    void run() override;

    void processNextCommand();
    void writeSetValueReport (const DeviceCommand& command);
    void writeFullStateReport();
    void writeFullStateReport (const StateBlock& block);
    void connectByName (const juce::String& name);
    void closeConnection();
    void closeUnit (bool keepClaim = false);
    void setUnitLock (std::unique_ptr<UnitLock> lock);
    bool pollDevice();
    void applyNotification (juce::uint8 index, juce::uint8 value);

    /** After a failed read or write (which closed the unit): lets go of it and tells the
        watcher, once. True when the unit was lost just now. */
    bool noteUnitLost();
    void postWrite (std::function<void()> write);
    void applyDeviceValue (int index, int value);
    void applyStateReply (int takenMarker = -1);
    void publishConnectReport (const ConnectReport& report);
    juce::ValueTree makeLiveStateCopy() const;

    std::vector<HidDeviceInfo> deviceList;
    CommandQueue commands;
    HidConnection connection;
    ControlParameters& parameters;
    juce::CriticalSection stateLock;     // connected and claimed serial, device list, device events, report, listener
    juce::String connectedSerial;
    std::unique_ptr<UnitLock> unitLock;   // held while a unit is open or went away from here; control thread only
    std::function<void()> connectionListener;
    std::array<juce::uint8, WireFormat::readBufferSize> notificationBuffer {};
    UnitMirror mirror;                   // control thread only
    UnitSession session;                 // control thread only
    std::vector<DeviceEvent> recentDeviceEvents;
    Clock clock;
    ParameterWrites writes;
    std::atomic<juce::uint64> numCommandsQueued { 0 };
    std::atomic<juce::uint32> numUnitsLost { 0 };
    std::atomic<juce::uint32> numLockRefusals { 0 };
    std::atomic<juce::uint32> numOpenFailures { 0 };
    juce::String claimedSerial;          // guarded by the state lock
    juce::uint32 lastActivityMs = 0;     // control thread only
    bool linkUp = false;                 // control thread only: a unit was opened and not closed since

    ConnectReport lastConnectReport;     // guarded by the state lock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidControlThread)
};
