#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A software stand-in for a TQ7 unit: it answers version and state requests, takes full-state
// reports, records set-value reports and sends change notifications as if a knob were turned.
// Units live in a process-wide registry that the hidapi stand-in (VirtualHidApi.cpp) serves.

namespace virtualunit
{
    constexpr int numStateBytes = 37;
    using State = std::array<uint8_t, numStateBytes>;
    using Version = std::array<uint8_t, 3>;

    /** Microseconds of a steady clock; the timestamps of the logs use it. */
    int64_t nowMicros();

    /** State bytes of a unit whose controls are all at the program's defaults. */
    State defaultState();

    /** What a unit does with a full-state report: a faulty or busy unit may not take it. */
    enum class FullStateWrites
    {
        take,           // as a working unit: the state becomes the report's
        drop,           // the report is received and ignored
        alter,          // taken, but the first state byte ends one step off
        takeThenMute    // taken, and after it the unit answers no more requests
    };

    struct UnitConfig
    {
        uint16_t vendorId = 0;                  // 0: the build's vendor identifier
        uint16_t productId = 0;                 // 0: the build's product identifier
        std::wstring manufacturer = L"Brisquel Audio";
        std::wstring product = L"Kelvara TQ7";
        std::wstring serialNumber = L"TQ7-0001";
        std::optional<Version> firmware = Version { 0, 4, 6 };  // empty: never answers version requests
        int replyDelayMs = 0;
        int writeTimeMs = 0;                    // how long the unit takes to accept one report
        State state = defaultState();
        FullStateWrites fullStateWrites = FullStateWrites::take;

        /** When set, the unit keeps its state in this file, as a real unit keeps its settings when
            the program that set them ends: read at creation (when present), written on change. */
        std::string stateFile;
    };

    struct ReceivedReport
    {
        int64_t timeMicros = 0;
        std::vector<uint8_t> bytes;
    };

    struct SetValue
    {
        int64_t timeMicros = 0;
        uint8_t index = 0;
        uint8_t value = 0;
    };

    class Unit;

    /** One open handle: it receives every input report the unit sends while it is open. */
    struct Handle
    {
        std::shared_ptr<Unit> unit;
        std::deque<std::pair<int64_t, std::vector<uint8_t>>> pending;  // delivery time, report
        bool dead = false;                                              // unplugged while open
        bool nonBlocking = false;
    };

    class Unit : public std::enable_shared_from_this<Unit>
    {
    public:
        explicit Unit (UnitConfig config);

        uint16_t vendorId() const;
        uint16_t productId() const;
        std::wstring serialNumber() const;
        std::wstring manufacturer() const;
        std::wstring product() const;

        void setPlugged (bool shouldBePlugged);
        bool isPlugged() const;

        void setFirmware (std::optional<Version> newVersion);
        std::optional<Version> firmware() const;
        void setReplyDelayMs (int delayMs);
        int replyDelayMs() const;

        /** A write returns, and the report counts as received, only this long after it began:
            a real unit takes about one 1 ms USB frame per report. */
        void setWriteTimeMs (int timeMs);
        int writeTimeMs() const;

        void setFullStateWrites (FullStateWrites how);
        FullStateWrites fullStateWrites() const;

        /** The next read or write a program makes on the unit fails, as on a node that errors
            (EIO) while the unit stays plugged in; what serves the unit to a program takes the
            failure with takeFailure and makes it. The unit itself goes on as before. */
        enum class Failure { none, read, write };
        void failNext (Failure what);
        Failure takeFailure (Failure what);

        /** A unit plugged in whose node this user may not open (no udev rule): listed, but every
            open is refused for want of permission. */
        void setOpenRefused (bool refused);
        bool isOpenRefused() const;

        State state() const;
        void setState (const State& newState);

        /** As if a control of the unit were turned: updates the state and sends a notification
            (report ID, index, value) to every open handle. */
        void turnControl (int index, int value, uint8_t reportId = 2);

        /** Sends raw input bytes to every open handle, whatever they contain. */
        void sendInputReport (std::vector<uint8_t> bytes);

        /** Queues raw input bytes that go out just before the reply to the next version or state
            request, as a knob turned or a stray report in the moment the unit answers. */
        void sendBeforeNextReply (std::vector<uint8_t> bytes);

        std::vector<ReceivedReport> receivedReports() const;
        std::vector<SetValue> setValues() const;
        size_t numReceivedReports() const;
        void clearLogs();

        /** Blocks until at least `count` reports have been received or the time-out passes. */
        bool waitForReports (size_t count, int timeoutMs) const;

        int numOpenHandles() const;

        // Used by the hidapi stand-in.
        Handle* open();
        void close (Handle* handle);
        int write (Handle* handle, const uint8_t* data, size_t length);
        int read (Handle* handle, uint8_t* data, size_t length, int timeoutMs);

    private:
        void deliverLocked (std::vector<uint8_t> bytes, int delayMs);
        void storeStateLocked() const;

        mutable std::mutex lock;
        mutable std::condition_variable changed;
        UnitConfig config;
        bool plugged = true;
        bool muted = false;   // after a full-state report, with takeThenMute
        Failure failure = Failure::none;
        bool openRefused = false;
        std::vector<std::unique_ptr<Handle>> handles;
        std::vector<ReceivedReport> received;
        std::vector<SetValue> values;
        std::vector<std::vector<uint8_t>> beforeNextReply;
    };

    /** Every virtual unit of the process. */
    class Registry
    {
    public:
        static Registry& instance();

        std::shared_ptr<Unit> add (UnitConfig config);
        std::shared_ptr<Unit> find (const std::wstring& serialNumber) const;
        std::vector<std::shared_ptr<Unit>> units() const;
        void remove (const std::wstring& serialNumber);
        void clear();

        /** A descriptor (an eventfd) that becomes readable whenever a unit is added, removed,
            plugged or unplugged, as udev announces real units; one per listener. */
        int openHotplugDescriptor();
        void closeHotplugDescriptor (int descriptor);

        /** Wakes every hotplug listener. */
        void announceHotplug();

    private:
        mutable std::mutex lock;
        std::vector<std::shared_ptr<Unit>> all;
        std::mutex listenersLock;
        std::vector<int> listeners;
    };
}
