/*
 * Simulates virtual units and the registry that holds them. Each Unit keeps its configuration,
 * state bytes, open handles and logs under one mutex, and a condition variable wakes readers and
 * waiters whenever reports, plugging, failures, handles or logs change. A write is logged and may
 * be answered by queueing reports on every live handle, each with a time at which it becomes
 * readable; read takes the oldest queued report once it is due. State changes are saved to an
 * optional file as space-separated numbers. The Registry singleton lists the units and, on Linux,
 * signals each hotplug eventfd when units are added, removed, plugged, armed with a failure or
 * refused.
 */
#include "VirtualUnit.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#if defined (__linux__)
 #include <sys/eventfd.h>
 #include <unistd.h>
#elif defined (_WIN32)
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#endif

#ifndef TQ7_VENDOR_ID
 #define TQ7_VENDOR_ID 0x1209
#endif

#ifndef TQ7_PRODUCT_ID
 #define TQ7_PRODUCT_ID 0x0001
#endif

namespace virtualunit
{
    // Microseconds of the steady clock, the single time base for log stamps and report due times;
    // the values only mean something within one run.
    int64_t nowMicros()
    {
        using namespace std::chrono;
        return duration_cast<microseconds> (steady_clock::now().time_since_epoch()).count();
    }

    State defaultState()
    {
        // Per channel, in the unit's numbering: three band frequencies at their middle entries,
        // five gains at 0 dB, low-cut lowest, high-cut highest, in on, insert off, band
        // switches on, cut switches off. Then Dual Mono selected.
        const uint8_t channel[17] { 20, 20, 20, 20, 20, 20, 20, 20, 0, 40, 40, 0, 40, 40, 40, 0, 0 };
        State state {};

        // Channel one fills bytes 0 to 16 and channel two bytes 17 to 33 with the same values;
        // byte 34 takes the selection and any later bytes stay 0.
        for (int i = 0; i < 17; ++i)
        {
            state[(size_t) i] = channel[i];
            state[(size_t) (i + 17)] = channel[i];
        }

        state[34] = 40;
        return state;
    }

    Unit::Unit (UnitConfig configToUse)
        : config (std::move (configToUse))
    {
        // A vendor or product of 0 in the configuration is replaced by the build's default
        // identifier.
        if (config.vendorId == 0)
            config.vendorId = (uint16_t) (TQ7_VENDOR_ID);

        if (config.productId == 0)
            config.productId = (uint16_t) (TQ7_PRODUCT_ID);

        // The stored state counts only when it is whole: 37 values of one byte each.
        if (! config.stateFile.empty())
        {
            std::ifstream in (config.stateFile);
            State stored {};
            size_t count = 0;

            // Reading stops at the first token that is not a number from 0 to 255, and values
            // beyond a full set are ignored: a file of 36 numbers, or one with 300 among them,
            // leaves the configured state as it was.
            for (int value = 0; count < stored.size() && in >> value && value >= 0 && value <= 255; ++count)
                stored[count] = (uint8_t) value;

            if (count == stored.size())
                config.state = stored;
        }
    }

    // Every caller holds the unit's lock, so two saves never write the temporary file at the same
    // time.
    void Unit::storeStateLocked() const
    {
        if (config.stateFile.empty())
            return;

        // Written beside the file and renamed over it, so that a reader never sees half a state.
        const auto temporary = config.stateFile + ".new";

        {
            // The inner block closes the stream, flushing it, before the file is moved into place.
            std::ofstream out (temporary, std::ios::trunc);

            for (size_t i = 0; i < config.state.size(); ++i)
                out << (i == 0 ? "" : " ") << (int) config.state[i];

            out << "\n";
        }

       #if defined (_WIN32)
        // Windows' rename refuses to replace an existing file.
        ::MoveFileExA (temporary.c_str(), config.stateFile.c_str(), MOVEFILE_REPLACE_EXISTING);
       #else
        std::rename (temporary.c_str(), config.stateFile.c_str());
       #endif
    }

    // Each getter copies its value under the lock, so it is never read while another thread
    // changes it.
    uint16_t Unit::vendorId() const { std::lock_guard<std::mutex> sl (lock); return config.vendorId; }
    uint16_t Unit::productId() const { std::lock_guard<std::mutex> sl (lock); return config.productId; }
    std::wstring Unit::serialNumber() const { std::lock_guard<std::mutex> sl (lock); return config.serialNumber; }
    std::wstring Unit::manufacturer() const { std::lock_guard<std::mutex> sl (lock); return config.manufacturer; }
    std::wstring Unit::product() const { std::lock_guard<std::mutex> sl (lock); return config.product; }

    void Unit::setPlugged (bool shouldBePlugged)
    {
        {
            std::lock_guard<std::mutex> sl (lock);

            // Handles are killed only on a change from plugged to unplugged; plugging back in does
            // not revive them, so they keep failing until closed.
            if (plugged && ! shouldBePlugged)
            {
                // A handle that was open when the cable went stays dead, as on a real bus.
                for (auto& handle : handles)
                {
                    handle->dead = true;
                    handle->pending.clear();
                }
            }

            // Setting the same plug state again returns before announcing, so listeners hear only
            // real changes.
            if (plugged == shouldBePlugged)
                return;

            plugged = shouldBePlugged;
            changed.notify_all();
        }

        // Announced after the unit's lock is released, so the unit's lock is never held while the
        // listener lock is taken.
        Registry::instance().announceHotplug();
    }

    bool Unit::isPlugged() const { std::lock_guard<std::mutex> sl (lock); return plugged; }

    void Unit::setFirmware (std::optional<Version> newVersion)
    {
        std::lock_guard<std::mutex> sl (lock);
        config.firmware = newVersion;
    }

    std::optional<Version> Unit::firmware() const { std::lock_guard<std::mutex> sl (lock); return config.firmware; }

    void Unit::setReplyDelayMs (int delayMs)
    {
        std::lock_guard<std::mutex> sl (lock);
        // Negative delays are clamped to 0.
        config.replyDelayMs = std::max (0, delayMs);
    }

    int Unit::replyDelayMs() const { std::lock_guard<std::mutex> sl (lock); return config.replyDelayMs; }

    void Unit::setWriteTimeMs (int timeMs)
    {
        std::lock_guard<std::mutex> sl (lock);
        config.writeTimeMs = std::max (0, timeMs);
    }

    int Unit::writeTimeMs() const { std::lock_guard<std::mutex> sl (lock); return config.writeTimeMs; }

    void Unit::failNext (Failure what)
    {
        {
            std::lock_guard<std::mutex> sl (lock);
            // Only one failure is armed at a time; a new call replaces one not yet taken.
            failure = what;
            changed.notify_all();
        }

        Registry::instance().announceHotplug();   // wakes a server that makes the failure itself
    }

    Unit::Failure Unit::takeFailure (Failure what)
    {
        std::lock_guard<std::mutex> sl (lock);

        // The armed failure is cleared only when it matches the kind asked about: with a write
        // failure armed, a read's check returns none and leaves it for the next write.
        if (failure != what || what == Failure::none)
            return Failure::none;

        failure = Failure::none;
        return what;
    }

    void Unit::setOpenRefused (bool refused)
    {
        {
            std::lock_guard<std::mutex> sl (lock);
            openRefused = refused;
        }

        Registry::instance().announceHotplug();   // a server that renders it changes the node's mode
    }

    bool Unit::isOpenRefused() const { std::lock_guard<std::mutex> sl (lock); return openRefused; }

    void Unit::setFullStateWrites (FullStateWrites how)
    {
        std::lock_guard<std::mutex> sl (lock);
        config.fullStateWrites = how;
        // Choosing a mode lifts any mute left by an earlier takeThenMute write.
        muted = false;
    }

    FullStateWrites Unit::fullStateWrites() const { std::lock_guard<std::mutex> sl (lock); return config.fullStateWrites; }

    State Unit::state() const { std::lock_guard<std::mutex> sl (lock); return config.state; }

    void Unit::setState (const State& newState)
    {
        std::lock_guard<std::mutex> sl (lock);
        config.state = newState;
        storeStateLocked();
    }

    void Unit::turnControl (int index, int value, uint8_t reportId)
    {
        std::lock_guard<std::mutex> sl (lock);

        // An unplugged unit neither stores the turn nor notifies anyone.
        if (! plugged)
            return;

        // Only indexes inside the state are stored, but the report goes out for any index, with
        // index and value cut to a byte: index 300 is sent as 44.
        if (index >= 0 && index < numStateBytes)
        {
            config.state[(size_t) index] = (uint8_t) value;
            storeStateLocked();
        }

        // The notification is readable at once on every live handle, ahead of nothing already
        // queued before it.
        deliverLocked ({ reportId, (uint8_t) index, (uint8_t) value }, 0);
    }

    void Unit::sendInputReport (std::vector<uint8_t> bytes)
    {
        std::lock_guard<std::mutex> sl (lock);

        if (plugged)
            deliverLocked (std::move (bytes), 0);
    }

    void Unit::sendBeforeNextReply (std::vector<uint8_t> bytes)
    {
        std::lock_guard<std::mutex> sl (lock);
        // Queued reports wait for the next firmware or state query and are delivered just ahead of
        // its reply with the same delay; plugging does not clear them.
        beforeNextReply.push_back (std::move (bytes));
    }

    void Unit::deliverLocked (std::vector<uint8_t> bytes, int delayMs)
    {
        // The delay becomes an absolute due time: 250 ms from now is now plus 250000 microseconds.
        const auto deliverAt = nowMicros() + (int64_t) delayMs * 1000;

        // Each live handle gets its own copy in arrival order; dead handles get nothing.
        for (auto& handle : handles)
            if (! handle->dead)
                handle->pending.emplace_back (deliverAt, bytes);

        changed.notify_all();
    }

    std::vector<ReceivedReport> Unit::receivedReports() const { std::lock_guard<std::mutex> sl (lock); return received; }
    std::vector<SetValue> Unit::setValues() const { std::lock_guard<std::mutex> sl (lock); return values; }
    size_t Unit::numReceivedReports() const { std::lock_guard<std::mutex> sl (lock); return received.size(); }

    void Unit::clearLogs()
    {
        std::lock_guard<std::mutex> sl (lock);
        received.clear();
        values.clear();
    }

    bool Unit::waitForReports (size_t count, int timeoutMs) const
    {
        std::unique_lock<std::mutex> sl (lock);
        // Counts every write logged since the last clearLogs, including those before this call;
        // false means the timeout passed first.
        return changed.wait_for (sl, std::chrono::milliseconds (timeoutMs), [&] { return received.size() >= count; });
    }

    int Unit::numOpenHandles() const
    {
        std::lock_guard<std::mutex> sl (lock);
        return (int) handles.size();
    }

    Handle* Unit::open()
    {
        std::lock_guard<std::mutex> sl (lock);

        if (! plugged)
            return nullptr;

        auto handle = std::make_unique<Handle>();
        // The handle holds a reference to its unit, keeping the unit alive while the handle is
        // open.
        handle->unit = shared_from_this();
        handles.push_back (std::move (handle));
        return handles.back().get();
    }

    void Unit::close (Handle* handle)
    {
        // Declared before the lock guard, so it is destroyed after the mutex is released: if it
        // held the last reference, the unit is destroyed with its own lock no longer held.
        std::shared_ptr<Unit> keepAlive;   // the handle holds the last reference in some tests
        std::lock_guard<std::mutex> sl (lock);

        const auto it = std::find_if (handles.begin(), handles.end(), [handle] (const auto& h) { return h.get() == handle; });

        if (it != handles.end())
        {
            keepAlive = std::move ((*it)->unit);
            handles.erase (it);
        }

        changed.notify_all();
    }

    int Unit::write (Handle* handle, const uint8_t* data, size_t length)
    {
        // The transfer takes its time without holding the unit: notifications and replies go on
        // meanwhile, as on a real bus, where input and output are separate pipes.
        if (const auto writeTime = writeTimeMs(); writeTime > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (writeTime));

        std::lock_guard<std::mutex> sl (lock);

        // The write time has already elapsed when a dead handle, unplugged unit or empty write is
        // refused here, and such a write is not logged.
        if (handle->dead || ! plugged || data == nullptr || length == 0)
            return -1;

        // Every accepted write is logged, even one that is never answered.
        received.push_back ({ nowMicros(), std::vector<uint8_t> (data, data + length) });

        // Report 0x02 needs report id, index and value; after a takeThenMute full-state write such
        // reports are logged and otherwise ignored until setFullStateWrites is called.
        if (data[0] == 0x02 && length >= 3 && muted)
        {
            // Received, never answered.
        }
        else if (data[0] == 0x02 && length >= 3)
        {
            const auto index = data[1];
            const auto value = data[2];

            // Index 0xFF with value 0xEE asks for the firmware and with 0xFF for the state;
            // reports queued by sendBeforeNextReply go out first with the reply's delay, so they
            // are read before it.
            if (index == 0xFF && (value == 0xEE || value == 0xFF))
            {
                for (auto& report : beforeNextReply)
                    deliverLocked (std::move (report), config.replyDelayMs);

                beforeNextReply.clear();
            }

            if (index == 0xFF && value == 0xEE)
            {
                // Without a firmware version the query goes unanswered; otherwise the reply is
                // report id 1 and the three version bytes.
                if (config.firmware.has_value())
                    deliverLocked ({ 1, (*config.firmware)[0], (*config.firmware)[1], (*config.firmware)[2] },
                                   config.replyDelayMs);
            }
            else if (index == 0xFF && value == 0xFF)
            {
                // The state reply is report id 1 followed by every state byte.
                std::vector<uint8_t> reply { 1 };
                reply.insert (reply.end(), config.state.begin(), config.state.end());
                deliverLocked (std::move (reply), config.replyDelayMs);
            }
            else
            {
                // Any other pair is logged as a set value stamped with this write's time; it
                // leaves the state as it is.
                values.push_back ({ received.back().timeMicros, index, value });
            }
        }
        else if (data[0] == 0x04 && length >= 1 + (size_t) numStateBytes)
        {
            // Report 0x04 needs 1 plus numStateBytes bytes. drop ignores it, alter stores it with
            // byte 0 shifted (20 becomes 19, 0 becomes 1), other modes store it as sent.
            if (config.fullStateWrites != FullStateWrites::drop)
            {
                std::copy (data + 1, data + 1 + numStateBytes, config.state.begin());

                if (config.fullStateWrites == FullStateWrites::alter)
                    config.state[0] = (uint8_t) (config.state[0] == 0 ? 1 : config.state[0] - 1);

                // takeThenMute stores the state and then mutes 0x02 handling; every other storing
                // mode lifts the mute.
                muted = config.fullStateWrites == FullStateWrites::takeThenMute;
                storeStateLocked();
            }
        }

        changed.notify_all();
        // The whole length counts as written even for reports that were ignored or too short to
        // act on.
        return (int) length;
    }

    int Unit::read (Handle* handle, uint8_t* data, size_t length, int timeoutMs)
    {
        std::unique_lock<std::mutex> sl (lock);

        const auto start = std::chrono::steady_clock::now();
        // The deadline is used only for a positive timeout; 0 polls and a negative value waits
        // without limit.
        const auto deadline = start + std::chrono::milliseconds (std::max (0, timeoutMs));

        for (;;)
        {
            if (handle->dead || ! plugged)
                return -1;

            const auto now = nowMicros();

            // Only the front report is checked, so a report with no delay waits behind an earlier
            // delayed one.
            if (! handle->pending.empty() && handle->pending.front().first <= now)
            {
                auto report = std::move (handle->pending.front().second);
                handle->pending.pop_front();
                // A report longer than the buffer is cut and the rest lost: 38 bytes into a
                // 32-byte buffer returns 32.
                const auto count = std::min (length, report.size());
                std::copy (report.begin(), report.begin() + (std::ptrdiff_t) count, data);
                return (int) count;
            }

            if (timeoutMs == 0)
                return 0;

            // Wake for the next delayed reply, a new report, an unplug or the deadline.
            auto wakeAt = timeoutMs < 0 ? std::chrono::steady_clock::now() + std::chrono::hours (1) : deadline;

            // A report already queued but not yet due sets an earlier wake-up so it is handed out
            // close to its due time.
            if (! handle->pending.empty())
            {
                const auto dueIn = std::chrono::microseconds (handle->pending.front().first - now);
                wakeAt = std::min (wakeAt, std::chrono::steady_clock::now() + dueIn);
            }

            // A positive timeout returns 0 once its deadline passes with nothing due; a negative
            // one keeps waiting in one-hour slices.
            if (timeoutMs > 0 && std::chrono::steady_clock::now() >= deadline)
                return 0;

            // wait_until releases the lock while waiting; every wake-up loops back, checking for a
            // dead handle or an unplug before any report.
            changed.wait_until (sl, wakeAt);
        }
    }

    Registry& Registry::instance()
    {
        // A function-local static, built on first call; C++ makes that first construction happen
        // once even with several threads.
        static Registry registry;
        return registry;
    }

    std::shared_ptr<Unit> Registry::add (UnitConfig config)
    {
        // The unit is constructed, reading its state file, before the registry's lock is taken.
        auto unit = std::make_shared<Unit> (std::move (config));

        {
            std::lock_guard<std::mutex> sl (lock);
            all.push_back (unit);
        }

        announceHotplug();
        return unit;
    }

    // Returns the first unit with that serial, or an empty pointer when there is none.
    std::shared_ptr<Unit> Registry::find (const std::wstring& serialNumber) const
    {
        std::lock_guard<std::mutex> sl (lock);

        for (const auto& unit : all)
            if (unit->serialNumber() == serialNumber)
                return unit;

        return {};
    }

    std::vector<std::shared_ptr<Unit>> Registry::units() const
    {
        std::lock_guard<std::mutex> sl (lock);
        // Callers get a copy, so they can walk it without the lock while units are added or
        // removed.
        return all;
    }

    void Registry::remove (const std::wstring& serialNumber)
    {
        {
            std::lock_guard<std::mutex> sl (lock);
            // Removes every unit with that serial; devices still open keep theirs alive through
            // their own shared references.
            all.erase (std::remove_if (all.begin(), all.end(), [&] (const auto& u) { return u->serialNumber() == serialNumber; }),
                       all.end());
        }

        announceHotplug();
    }

    void Registry::clear()
    {
        {
            std::lock_guard<std::mutex> sl (lock);
            all.clear();
        }

        announceHotplug();
    }

    int Registry::openHotplugDescriptor()
    {
       #if defined (__linux__)
        // A counter starting at 0, non-blocking and closed on exec; on failure -1 is returned and
        // nothing is registered.
        const auto descriptor = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
       #else
        // Elsewhere the program watches by scanning, so there is nothing to wake.
        const auto descriptor = -1;
       #endif

        if (descriptor >= 0)
        {
            std::lock_guard<std::mutex> sl (listenersLock);
            listeners.push_back (descriptor);
        }

        return descriptor;
    }

    void Registry::closeHotplugDescriptor (int descriptor)
    {
        {
            std::lock_guard<std::mutex> sl (listenersLock);
            const auto it = std::find (listeners.begin(), listeners.end(), descriptor);

            // Unknown descriptors are ignored, so one descriptor is closed at most once through
            // here.
            if (it == listeners.end())
                return;

            listeners.erase (it);
        }

       #if defined (__linux__)
        ::close (descriptor);
       #endif
    }

    void Registry::announceHotplug()
    {
       #if defined (__linux__)
        // Each announcement adds 1 to every listener's counter, making it readable; several before
        // one read show up as a single larger count, and write's result is not checked.
        std::lock_guard<std::mutex> sl (listenersLock);
        const uint64_t one = 1;

        for (auto descriptor : listeners)
            (void) ! ::write (descriptor, &one, sizeof (one));
       #endif
    }
}
