#include "HidControlThread.h"

#include "Core/Parameters.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace
{
    int truncateToInt (float value)
    {
        if (! std::isfinite (value))
            return 0;

        return (int) juce::jlimit (-1.0e6f, 1.0e6f, value);
    }

    bool isRightChannelNumber (int index)
    {
        return index >= numChannelParameters && index < 2 * numChannelParameters;
    }

    void writeInGesture (juce::AudioProcessorParameter& parameter, float normalisedValue)
    {
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (normalisedValue);
        parameter.endChangeGesture();
    }

    void postParameterWrite (juce::AudioProcessorParameter& parameter, float normalisedValue, AliveFlag alive)
    {
        juce::MessageManager::callAsync ([&parameter, normalisedValue, alive = std::move (alive)]
        {
            if (alive != nullptr && alive->load())
                writeInGesture (parameter, normalisedValue);
        });
    }

    /** Calls fn (left, right) for each of the 17 controls, in the unit's order. */
    template <typename Fn>
    void forEachChannelPair (juce::AudioProcessorValueTreeState& parameters, Fn&& fn)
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

void setParameterAsync (juce::AudioProcessorParameter& parameter, float normalisedValue, AliveFlag alive)
{
    postParameterWrite (parameter, normalisedValue, std::move (alive));
}

void copyLeftToRight (juce::AudioProcessorValueTreeState& parameters, AliveFlag alive)
{
    forEachChannelPair (parameters, [&alive] (auto& left, auto& right)
    {
        setParameterAsync (right, left.getValue(), alive);
    });
}

//==============================================================================
HidControlThread::HidControlThread (juce::AudioProcessorValueTreeState& parametersToUse, Clock clockToUse)
    : juce::Thread ("Brisquel Hid Control Thread"),
      parameters (parametersToUse),
      clock (clockToUse != nullptr ? std::move (clockToUse) : Clock ([] { return juce::Time::currentTimeMillis(); })),
      alive (std::make_shared<std::atomic<bool>> (true))
{
    startThread();
}

HidControlThread::~HidControlThread()
{
    {
        const std::lock_guard<std::mutex> hold (*handBackLock);
        alive->store (false);
    }

    stopThread (stopTimeoutMs);
    closeUnit();
}

void HidControlThread::closeConnection()
{
    // The name goes before the handle, so that no one sees a closed unit still named.
    {
        const juce::ScopedLock sl (queueLock);
        connectedSerial.clear();
    }

    linkUp = false;
    mirror.forget();
    connection.close();
}

void HidControlThread::closeUnit (bool keepClaim)
{
    closeConnection();

    // Kept when the unit merely went away: this window gets it back when it returns. Otherwise
    // another window may take the unit from here on.
    if (! keepClaim)
        setUnitLock (nullptr);
}

void HidControlThread::setUnitLock (std::unique_ptr<UnitLock> lock)
{
    const auto serial = lock != nullptr ? lock->getSerialNumber() : juce::String();
    unitLock = std::move (lock);

    const juce::ScopedLock sl (queueLock);
    claimedSerial = serial;
}

juce::String HidControlThread::getClaimedSerial() const
{
    const juce::ScopedLock sl (queueLock);
    return claimedSerial;
}

void HidControlThread::enqueue (const DeviceCommand& command)
{
    {
        const juce::ScopedLock sl (queueLock);

        if (! foldIntoTail (command))
            queue.push_back (command);
    }

    ++numCommandsQueued;

    notify();
}

bool HidControlThread::foldIntoTail (const DeviceCommand& command)
{
    if (command.kind != CommandKind::forwardParameter || queue.empty())
        return false;

    // A running head may have read the parameters before this change: it is not joined.
    if (queue.size() == 1 && headIsRunning)
        return false;

    auto& tail = queue.back();

    // Joining anything else would move the change ahead of a command queued before it.
    if (tail.kind == CommandKind::sendFullState)
        return true;   // sends in any case, with the values of the moment it runs

    // Sends, when the unit does not hold them, the values of the moment it runs.
    return tail.kind == CommandKind::forwardParameter;
}

void HidControlThread::forwardParameterChange (const juce::String& id, float value)
{
    if (! forwardingEnabled.load())
        return;

    if (id == "mode")
    {
        const auto choice = juce::jlimit (0, 2, truncateToInt (value));
        enqueue ({ CommandKind::forwardParameter, deviceNumberOf (modeButtonId (choice)),
                   (float) WireFormat::maxWireValue, 0, {} });
        return;
    }

    if (auto* parameter = parameters.getParameter (id))
        enqueue ({ CommandKind::forwardParameter, deviceNumberOf (id),
                   (float) encodeParameterValue (id, value, parameter->getNormalisableRange()), 0, {} });
}

void HidControlThread::requestConnect (const juce::String& name)
{
    enqueue ({ CommandKind::connect, 0, 0.0f, 0, name });
}

void HidControlThread::requestDisconnect (bool keepClaim)
{
    enqueue ({ CommandKind::disconnect, keepClaim ? 1 : 0, 0.0f, 0, {} });
}

bool HidControlThread::isConnected() const
{
    return connection.isOpen();
}

void HidControlThread::refreshDeviceList()
{
    auto devices = connection.enumerate();

    const juce::ScopedLock sl (queueLock);
    deviceList = std::move (devices);
}

juce::StringArray HidControlThread::getDeviceNames() const
{
    return connection.getDeviceNames();
}

juce::String HidControlThread::getConnectedDeviceName() const
{
    juce::String serial;

    {
        const juce::ScopedLock sl (queueLock);
        serial = connectedSerial;
    }

    return serial.isNotEmpty() ? HidConnection::displayNameOf (serial) : juce::String();
}

juce::String HidControlThread::getRequestedDeviceName() const
{
    {
        const juce::ScopedLock sl (queueLock);

        for (auto it = queue.rbegin(); it != queue.rend(); ++it)
        {
            if (it->kind == CommandKind::disconnect)
                return {};

            if (it->kind == CommandKind::connect)
                return it->text;
        }
    }

    return getConnectedDeviceName();
}

size_t HidControlThread::getQueueLength() const
{
    const juce::ScopedLock sl (queueLock);
    return queue.size();
}

FirmwareVersion HidControlThread::getFirmwareVersion() const
{
    return connection.getFirmwareVersion();
}

ConnectReport HidControlThread::getLastConnectReport() const
{
    const juce::ScopedLock sl (queueLock);
    return lastConnectReport;
}

void HidControlThread::publishConnectReport (const ConnectReport& report)
{
    const juce::ScopedLock sl (queueLock);
    lastConnectReport = report;
}

bool HidControlThread::isConnectPending() const
{
    const juce::ScopedLock sl (queueLock);
    return std::any_of (queue.begin(), queue.end(), [] (const DeviceCommand& c) { return c.kind == CommandKind::connect; });
}

void HidControlThread::setConnectionListener (std::function<void()> listener)
{
    const juce::ScopedLock sl (queueLock);
    connectionListener = std::move (listener);
}

std::vector<DeviceEvent> HidControlThread::getRecentDeviceEvents() const
{
    const juce::ScopedLock sl (queueLock);
    return recentDeviceEvents;
}

//==============================================================================
void HidControlThread::run()
{
    while (! threadShouldExit())
    {
        if (hasQueuedCommand())
        {
            processNextCommand();
            continue;
        }

        if (! isConnected())
        {
            // Nothing can happen until a command arrives: sleep until enqueue or stopThread
            // wakes the thread.
            wait (-1);
            continue;
        }

        // Take everything the unit has sent, then look again within a millisecond while the
        // unit or the user has been active lately; after a quiet spell every 10 ms, which is
        // what keeps an idle program off the CPU. A new command ends either wait at once.
        if (pollDevice())
        {
            lastActivityMs = juce::Time::getMillisecondCounter();
            continue;
        }

        const auto quietFor = juce::Time::getMillisecondCounter() - lastActivityMs;
        wait (quietFor < (juce::uint32) activeSpellMs ? pollIntervalMs : idlePollIntervalMs);
    }
}

bool HidControlThread::hasQueuedCommand() const
{
    const juce::ScopedLock sl (queueLock);
    return ! queue.empty();
}

void HidControlThread::processNextCommand()
{
    std::optional<QueuedCommand> head;

    {
        // The command stays at the head while it runs, so the queue never looks empty meanwhile.
        const juce::ScopedLock sl (queueLock);

        if (queue.empty())
            return;

        head = queue.front();
        headIsRunning = true;
    }

    const auto& command = *head;

    // The notifier's two periodic reports are not the user's doing and keep nothing awake.
    const auto isKeepAlive = command.kind == CommandKind::writeValue
                          && (command.index == WireFormat::keepAliveFirstIndex
                              || command.index == WireFormat::keepAliveSecondIndex);
    if (! isKeepAlive)
        lastActivityMs = juce::Time::getMillisecondCounter();

    switch (command.kind)
    {
        case CommandKind::disconnect:
        {
            compareNextFullState = false;
            takingUnitState = false;
            restoringUnitState = false;
            closeUnit (command.index == 1);
            break;
        }

        case CommandKind::connect:
            connectByName (command.text);
            break;

        case CommandKind::restoreFromDevice:
            // The restored settings go back to the unit together, once all of them are in
            // place, not control by control as they come: it never holds half of them.
            if (isConnected())
            {
                takingUnitState = true;
                restoringUnitState = true;
                applyStateReply (++takingMarker);
            }
            break;

        case CommandKind::sendFullState:
            if (isConnected() && ! takingUnitState)
                writeFullStateReport();
            break;

        case CommandKind::forwardParameter:
            // The changes folded into it are held back with it: what the user or the host
            // changed meanwhile goes out once the unit's state has been taken.
            // Sent exactly when the unit does not hold these values already: a change the unit
            // made itself is not sent back, one back to an earlier value always is.
            if (isConnected() && ! takingUnitState && ! deferComparison())
            {
                const auto wanted = encodeFullState (makeLiveStateCopy());

                if (! mirror.holds (wanted))
                    writeFullStateReport (wanted);
            }
            break;

        case CommandKind::unitStateTaken:
            finishTakingUnitState (command.index);
            break;

        case CommandKind::writeParameters:
            if (command.write != nullptr && alive->load())
                command.write();
            break;

        case CommandKind::writeValue:
        case CommandKind::writeBrightness:
        default:
            if (isConnected())
                writeSetValueReport (command);
            break;
    }

    noteUnitLost();

    const juce::ScopedLock sl (queueLock);

    if (! queue.empty())
        queue.pop_front();

    headIsRunning = false;

    // Told once the command has left the queue, so that no connect looks pending any more.
    if ((command.kind == CommandKind::connect || command.kind == CommandKind::disconnect) && connectionListener != nullptr)
        connectionListener();
}

void HidControlThread::writeSetValueReport (const DeviceCommand& command)
{
    const auto report = makeSetValueReport (command.index, command.value);

    if (mirror.holdsValue (report[1], report[2]))
        return;

    if (! connection.write (report))
        return;

    mirror.takeSetValue (report[1], report[2]);

    if (command.delayMs <= 0)
        return;

    // Hold the next command back for the whole delay (measured finer than whole milliseconds,
    // so it is never cut short), but let a stop request end the wait. Commands queued
    // meanwhile wake the thread; it simply waits again for the rest.
    const auto target = juce::Time::getMillisecondCounterHiRes() + command.delayMs;

    while (! threadShouldExit())
    {
        const auto remaining = target - juce::Time::getMillisecondCounterHiRes();

        if (remaining <= 0.0)
            break;

        wait (juce::jmax (1, (int) std::ceil (remaining)));
    }
}

juce::ValueTree HidControlThread::makeLiveStateCopy() const
{
    // Built from the parameters' own values, not from the value tree: the framework copies
    // values into the tree on a timer and only after it has told the listeners, so a command
    // queued by a listener could otherwise send the value from before the change.
    juce::ValueTree state (storedStateTag);

    auto addParameter = [this, &state] (const juce::String& id)
    {
        if (auto* value = parameters.getRawParameterValue (id))
            state.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value->load() } }), nullptr);
    };

    for (const auto* base : deviceOrderBaseIds)
    {
        addParameter (juce::String (base) + "_left");
        addParameter (juce::String (base) + "_right");
    }

    addParameter ("mode");
    return state;
}

void HidControlThread::writeFullStateReport()
{
    writeFullStateReport (encodeFullState (makeLiveStateCopy()));
}

void HidControlThread::writeFullStateReport (const StateBlock& block)
{
    // Counts as sent only once the unit has taken it.
    if (! connection.write (makeFullStateReport (block)))
        return;

    outgoingBlock = block;
    mirror.takeState (block.data());

    {
        const juce::ScopedLock sl (queueLock);
        fullStateSentTo = connectedSerial;
    }

    if (! compareNextFullState)
        return;

    // The first values sent after a connect are what replaced the unit's own settings.
    compareNextFullState = false;
    auto report = getLastConnectReport();
    report.time = clock();
    report.controlsReplaced = numDifferingControls (stateReplyStore.data(), outgoingBlock.data());
    publishConnectReport (report);
}

void HidControlThread::connectByName (const juce::String& name)
{
    juce::StringArray tokens;
    tokens.addTokens (name, " ", "\"");
    const auto wanted = tokens.size() > 1 ? tokens[1] : juce::String();

    std::vector<HidDeviceInfo> devices;
    auto claimedNow = false;

    {
        const juce::ScopedLock sl (queueLock);
        devices = deviceList;
    }

    for (const auto& device : devices)
    {
        if (device.serialNumber != wanted)
            continue;

        // One window drives a unit: one that another window holds is not touched, and what is
        // open here stays open.
        if (unitLock == nullptr || unitLock->getSerialNumber() != device.serialNumber)
        {
            auto lock = std::make_unique<UnitLock> (device.serialNumber);

            if (! lock->tryAcquire())
            {
                // Perhaps a command that held it for a moment: the watcher tries again.
                ++numLockRefusals;
                return;
            }

            closeUnit();
            setUnitLock (std::move (lock));
            claimedNow = true;
        }

        compareNextFullState = false;
        takingUnitState = false;
        restoringUnitState = false;
        linkUp = false;
        mirror.forget();
        connection.close();   // the name stays: a failed open still names the unit asked for

        if (! connection.open (device.vendorId, device.productId, device.serialNumber))
            continue;

        {
            const juce::ScopedLock sl (queueLock);
            connectedSerial = device.serialNumber;
        }

        linkUp = true;

        // A knob turned meanwhile is applied like any other; the wait goes on for the reply.
        const NotificationHandler passOn = [this] (juce::uint8 index, juce::uint8 value) { applyNotification (index, value); };
        connection.readFirmwareVersion (passOn);

        ConnectReport report;
        report.number = getLastConnectReport().number + 1;
        report.time = clock();

        // Each reply may take 200 ms; once the owner is going away the second is not worth it.
        // Without a state there is nothing to compare or keep: the program's values go out.
        auto reply = stateReplyStore;

        if (threadShouldExit() || ! connection.requestState (reply.data(), passOn))
        {
            // Gone during the wait: the watcher is told and opens it again once it is back.
            if (! connection.isOpen())
                return;

            publishConnectReport (report);
            return;
        }

        mirror.takeState (reply.data());

        if (keepUnitSettingsOnConnect.load())
        {
            stateReplyStore = reply;
            report.unitSettingsKept = true;
            takingUnitState = true;
            applyStateReply (++takingMarker);
            publishConnectReport (report);
            return;
        }

        // Opened again while it still holds exactly what it was sent last (plugged in again
        // after it went away): nothing on it was set by hand since, so the settings it had
        // before are kept for "Restore Hardware State", and so is the report of what replaced
        // them. Changes made on screen meanwhile go out without being told as replacements.
        if (device.serialNumber == fullStateSentTo
            && numDifferingControls (reply.data(), outgoingBlock.data()) == 0)
            return;

        stateReplyStore = reply;
        compareNextFullState = true;
        publishConnectReport (report);
        return;
    }

    // Nothing was opened: a lock taken for it goes with it; one kept from before stays.
    if (! connection.isOpen() && claimedNow)
        setUnitLock (nullptr);

    // Listed but not opened: the watcher tries again while it stays listed, as after a loss.
    if (! connection.isOpen()
        && std::any_of (devices.begin(), devices.end(), [&wanted] (const auto& d) { return d.serialNumber == wanted; }))
        ++numOpenFailures;
}

bool HidControlThread::pollDevice()
{
    const auto result = connection.readReport (notificationBuffer.data(), 0);

    // A read error closed the unit: it went away.
    if (result < 0)
        return noteUnitLost();

    if (result == 0)
        return false;

    // A data reply arriving here is late for its request and is dropped.
    if (result != WireFormat::changeNotificationResult || connection.lastReadWasDataReply())
    {
        connection.dropLateReply (result);
        return true;
    }

    applyNotification (notificationBuffer[0], notificationBuffer[1]);
    return true;
}

void HidControlThread::applyNotification (juce::uint8 indexByte, juce::uint8 valueByte)
{
    auto index = (int) indexByte;
    const auto value = (int) valueByte;

    if (index >= numDeviceNumbers)
        return;

    // In Stereo the unit's right-channel controls move the left channel.
    if (isRightChannelNumber (index))
        if (auto* mode = parameters.getParameter ("mode"); mode != nullptr && isStereoNormalised (mode->getValue()))
            index = counterpartNumber (index);

    // A table position above 40 names no frequency: it changes nothing and is not recorded.
    if (! isWireValueUsable (index, value))
        return;

    if (index >= firstModeButtonNumber)
    {
        auto* mode = parameters.getParameter ("mode");
        const auto choice = index - firstModeButtonNumber;

        // Both channels start equal after any mode button: the left values are read when the
        // write runs.
        postWrite ([this, mode, choice, pressed = value != 0]
        {
            if (pressed && mode != nullptr)
                writeInGesture (*mode, modeToNormalised (choice));

            forEachChannelPair (parameters, [] (auto& left, auto& right)
            {
                writeInGesture (right, left.getValue());
            });
        });
    }
    else
    {
        applyDeviceValue (index, value);
    }

    mirror.takeNotification (index, value);

    const auto now = clock();
    const juce::ScopedLock sl (queueLock);

    // Listed for a while, for those who watch what the unit did; the list stays short.
    recentDeviceEvents.erase (std::remove_if (recentDeviceEvents.begin(), recentDeviceEvents.end(),
                                              [now] (const DeviceEvent& e) { return now - e.time > recentEventsMs; }),
                              recentDeviceEvents.end());
    recentDeviceEvents.push_back ({ (juce::uint8) index, (juce::uint8) value, now });
}

bool HidControlThread::noteUnitLost()
{
    if (! linkUp || connection.isOpen())
        return false;

    // The handle is dead, whether or not the unit is back already: the watcher opens it again.
    compareNextFullState = false;
    takingUnitState = false;
    restoringUnitState = false;
    closeUnit (true);
    ++numUnitsLost;

    const juce::ScopedLock sl (queueLock);

    if (connectionListener != nullptr)
        connectionListener();

    return true;
}

void HidControlThread::applyDeviceValue (int index, int value)
{
    auto* parameter = parameters.getParameter (idOfDeviceNumber (index));

    if (parameter == nullptr)
        return;

    const auto& range = parameter->getNormalisableRange();
    const auto decoded = decodeWireValue (index, value, range.start, range.end);

    const auto normalised = range.convertTo0to1 (range.snapToLegalValue (decoded));

    // Whether the value differs is decided when the write runs: writes still queued ahead of
    // this one may change it before then.
    postWrite ([parameter, normalised]
    {
        if (parameter->getValue() != normalised)
            writeInGesture (*parameter, normalised);
    });
}

bool HidControlThread::deferComparison()
{
    if (unitWritesPending->load() == 0)
        return false;

    // Marked before looking again: a write landing in between either sees the mark and queues
    // the comparison, or has landed already and the comparison runs now.
    comparisonDeferred = true;

    if (unitWritesPending->load() != 0)
        return true;

    comparisonDeferred = false;
    return false;
}

void HidControlThread::postWrite (std::function<void()> unitsWrite)
{
    unitWritesPending->fetch_add (1);

    // Runs only while the flag is set (below), so `this` is still there.
    auto write = [this, pending = unitWritesPending, unitsWrite = std::move (unitsWrite)]
    {
        unitsWrite();

        if (pending->fetch_sub (1) == 1 && comparisonDeferred.exchange (false))
            enqueue ({ CommandKind::forwardParameter });
    };

    // `this` is safe while the flag is set: its owner clears it before the control thread goes.
    juce::MessageManager::callAsync ([this, alive = AliveFlag (alive), handBack = handBackLock,
                                      write = std::move (write)]() mutable
    {
        if (! isPluginsOwnMessageThread())
        {
            if (alive->load())
                write();

            return;
        }

        // The host may delete the plug-in on a thread of its own meanwhile: the flag is cleared
        // under this lock, so the queue is still there while the lock is held and the flag set.
        const std::lock_guard<std::mutex> hold (*handBack);

        if (! alive->load())
            return;

        // Handed back in the order posted, and run before anything queued after them.
        QueuedCommand command (DeviceCommand { CommandKind::writeParameters });
        command.write = std::move (write);

        {
            const juce::ScopedLock sl (queueLock);
            queue.push_back (std::move (command));
        }

        ++numCommandsQueued;
        notify();
    });
}

void HidControlThread::finishTakingUnitState (int marker)
{
    if (! takingUnitState || marker != takingMarker)
        return;

    takingUnitState = false;
    const auto restoring = std::exchange (restoringUnitState, false);

    if (! isConnected())
        return;

    // A restore sends what the unit held back to it. Otherwise what was held back meanwhile is
    // sent now, but only when it differs from what the unit holds: a change made on screen or
    // by the host, or a byte of the unit's that names nothing.
    const auto live = encodeFullState (makeLiveStateCopy());

    if (restoring || numDifferingControls (stateReplyStore.data(), live.data()) > 0)
        writeFullStateReport();
}

void HidControlThread::applyStateReply (int takenMarker)
{
    // Compared and written when the write runs, so that values changed meanwhile on screen are
    // compared with what they are then, not with what they were when queued. With a marker,
    // the marker is queued behind the changes this causes, to say that they have all been made.
    postWrite ([this, takenMarker, reply = stateReplyStore]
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

        if (takenMarker >= 0)
            enqueue ({ CommandKind::unitStateTaken, takenMarker, 0.0f, 0, {} });
    });
}
