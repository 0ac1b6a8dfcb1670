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
} // namespace

//==============================================================================
HidControlThread::HidControlThread (ControlParameters& parametersToUse, Clock clockToUse)
    : juce::Thread ("Brisquel Hid Control Thread"),
      parameters (parametersToUse),
      clock (clockToUse != nullptr ? std::move (clockToUse) : Clock ([] { return juce::Time::currentTimeMillis(); })),
      writes ([this] (std::function<void()> write)
              {
                  commands.pushWrite (std::move (write));
                  ++numCommandsQueued;
                  notify();
              },
              [this] { enqueue ({ CommandKind::forwardParameter }); })
{
    startThread();
}

HidControlThread::~HidControlThread()
{
    writes.stop();
    stopThread (stopTimeoutMs);
    closeUnit();
}

void HidControlThread::closeConnection()
{
    // The name goes before the handle, so that no one sees a closed unit still named.
    {
        const juce::ScopedLock sl (stateLock);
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

    const juce::ScopedLock sl (stateLock);
    claimedSerial = serial;
}

juce::String HidControlThread::getClaimedSerial() const
{
    const juce::ScopedLock sl (stateLock);
    return claimedSerial;
}

void HidControlThread::enqueue (const DeviceCommand& command)
{
    commands.push (command);
    ++numCommandsQueued;

    notify();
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

void HidControlThread::requestConnect (const juce::String& name, bool thenSendState)
{
    // Queued together: queued a moment later, the send could run after the connect had already
    // taken the unit's own settings, and overwrite what the user chose to keep.
    const DeviceCommand connect { CommandKind::connect, 0, 0.0f, 0, name };

    if (thenSendState)
    {
        commands.pushTogether (connect, { CommandKind::sendFullState, 0, 0.0f, 0, {} });
        numCommandsQueued += 2;
        notify();
        return;
    }

    enqueue (connect);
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

    const juce::ScopedLock sl (stateLock);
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
        const juce::ScopedLock sl (stateLock);
        serial = connectedSerial;
    }

    return serial.isNotEmpty() ? HidConnection::displayNameOf (serial) : juce::String();
}

juce::String HidControlThread::getRequestedDeviceName() const
{
    if (const auto requested = commands.getRequestedName())
        return *requested;

    return getConnectedDeviceName();
}

size_t HidControlThread::getQueueLength() const
{
    return commands.size();
}

FirmwareVersion HidControlThread::getFirmwareVersion() const
{
    return connection.getFirmwareVersion();
}

ConnectReport HidControlThread::getLastConnectReport() const
{
    const juce::ScopedLock sl (stateLock);
    return lastConnectReport;
}

void HidControlThread::publishConnectReport (const ConnectReport& report)
{
    const juce::ScopedLock sl (stateLock);
    lastConnectReport = report;
}

bool HidControlThread::isConnectPending() const
{
    return commands.hasConnect();
}

void HidControlThread::setConnectionListener (std::function<void()> listener)
{
    const juce::ScopedLock sl (stateLock);
    connectionListener = std::move (listener);
}

std::vector<DeviceEvent> HidControlThread::getRecentDeviceEvents() const
{
    const juce::ScopedLock sl (stateLock);
    return recentDeviceEvents;
}

//==============================================================================
void HidControlThread::run()
{
    while (! threadShouldExit())
    {
        if (! commands.isEmpty())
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
        // unit or the user has been active lately; after a quiet spell every 10 ms, and after
        // a long one every 25 ms, which is what keeps an idle program off the CPU (the kernel
        // holds what the unit sends meanwhile). A new command ends any wait at once.
        if (pollDevice())
        {
            lastActivityMs = juce::Time::getMillisecondCounter();
            continue;
        }

        const auto quietFor = juce::Time::getMillisecondCounter() - lastActivityMs;
        wait (quietFor < (juce::uint32) activeSpellMs   ? pollIntervalMs
            : quietFor < (juce::uint32) restingAfterMs ? idlePollIntervalMs
                                                       : restingPollIntervalMs);
    }
}

void HidControlThread::processNextCommand()
{
    const auto head = commands.startHead();

    if (! head.has_value())
        return;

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
            session.reset();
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
                applyStateReply (session.startTaking (true));
            break;

        case CommandKind::sendFullState:
            if (isConnected() && ! session.isTakingUnitState())
                writeFullStateReport();
            break;

        case CommandKind::forwardParameter:
            // The changes folded into it are held back with it: what the user or the host
            // changed meanwhile goes out once the unit's state has been taken.
            // Sent exactly when the unit does not hold these values already: a change the unit
            // made itself is not sent back, one back to an earlier value always is.
            if (isConnected() && ! session.isTakingUnitState() && ! writes.deferComparison())
            {
                const auto wanted = encodeFullState (makeLiveStateCopy());

                if (! mirror.holds (wanted))
                    writeFullStateReport (wanted);
            }
            break;

        case CommandKind::unitStateTaken:
        {
            // A restore sends what the unit held back to it. Otherwise what was held back
            // meanwhile is sent now, but only when the unit does not hold it.
            const auto live = encodeFullState (makeLiveStateCopy());

            if (session.finishTaking (command.index, live) && isConnected())
                writeFullStateReport();

            break;
        }

        case CommandKind::writeParameters:
            if (command.write != nullptr && writes.isAlive())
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
    commands.finishHead();

    // Told once the command has left the queue, so that no connect looks pending any more.
    const juce::ScopedLock sl (stateLock);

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

    mirror.takeState (block.data());

    juce::String serial;

    {
        const juce::ScopedLock sl (stateLock);
        serial = connectedSerial;
    }

    if (const auto replaced = session.fullStateSent (serial, block))
    {
        auto report = getLastConnectReport();
        report.time = clock();
        report.controlsReplaced = *replaced;
        publishConnectReport (report);
    }
}

void HidControlThread::connectByName (const juce::String& name)
{
    juce::StringArray tokens;
    tokens.addTokens (name, " ", "\"");
    const auto wanted = tokens.size() > 1 ? tokens[1] : juce::String();

    std::vector<HidDeviceInfo> devices;
    auto claimedNow = false;

    {
        const juce::ScopedLock sl (stateLock);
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

        session.reset();
        linkUp = false;
        mirror.forget();
        connection.close();   // the name stays: a failed open still names the unit asked for

        if (! connection.open (device.vendorId, device.productId, device.serialNumber))
            continue;

        {
            const juce::ScopedLock sl (stateLock);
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
        auto reply = session.getUnitState();

        if (threadShouldExit() || ! connection.requestState (reply.data(), passOn))
        {
            // Gone during the wait: the watcher is told and opens it again once it is back.
            if (! connection.isOpen())
                return;

            publishConnectReport (report);
            return;
        }

        mirror.takeState (reply.data());

        switch (session.stateReplied (device.serialNumber, reply.data(), keepUnitSettingsOnConnect.load()))
        {
            case UnitSession::ConnectStep::takeUnitState:
                report.unitSettingsKept = true;
                applyStateReply (session.startTaking (false));
                publishConnectReport (report);
                return;

            case UnitSession::ConnectStep::keepAsBefore:
                return;

            case UnitSession::ConnectStep::countNextFullState:
                publishConnectReport (report);
                return;
        }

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
        // Both channels start equal after any mode button: the left values are read when the
        // write runs.
        postWrite ([this, choice = index - firstModeButtonNumber, pressed = value != 0]
        {
            ParameterWrites::writeModeButton (parameters, choice, pressed);
        });
    }
    else
    {
        applyDeviceValue (index, value);
    }

    mirror.takeNotification (index, value);

    const auto now = clock();
    const juce::ScopedLock sl (stateLock);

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
    session.reset();
    closeUnit (true);
    ++numUnitsLost;

    const juce::ScopedLock sl (stateLock);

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
            ParameterWrites::writeInGesture (*parameter, normalised);
    });
}

void HidControlThread::postWrite (std::function<void()> unitsWrite)
{
    writes.post (std::move (unitsWrite));
}

void HidControlThread::applyStateReply (int takenMarker)
{
    // Compared and written when the write runs, so that values changed meanwhile on screen are
    // compared with what they are then, not with what they were when queued. With a marker,
    // the marker is queued behind the changes this causes, to say that they have all been made.
    postWrite ([this, takenMarker, reply = session.getUnitState()]
    {
        ParameterWrites::writeUnitState (parameters, reply.data());

        if (takenMarker >= 0)
            enqueue ({ CommandKind::unitStateTaken, takenMarker, 0.0f, 0, {} });
    });
}
