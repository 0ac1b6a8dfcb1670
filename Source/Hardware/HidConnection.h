#pragma once

#include "HidProtocol.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <vector>

struct hid_device_;

/** What a request asks the unit for. */
enum class UnitRequest { version, state };

/** How a request ended, and the reply's payload (report ID removed) when one came. */
struct UnitReply
{
    enum class Outcome { reply, timedOut, gone };

    Outcome outcome = Outcome::timedOut;
    std::array<juce::uint8, WireFormat::readBufferSize> payload {};

    bool arrived() const noexcept { return outcome == Outcome::reply; }
};

/** Receives a change notification (wire index, value byte) read while a reply was awaited. */
using NotificationHandler = std::function<void (juce::uint8 index, juce::uint8 value)>;

/** One unit as the HID library lists it. */
struct HidDeviceInfo
{
    juce::String manufacturer;
    juce::String product;
    juce::String serialNumber;
    juce::uint16 vendorId = 0;
    juce::uint16 productId = 0;
};

/** The one place that talks to the HID library: lists units, opens one, writes reports and
    reads replies and change notifications. Only one thread writes and reads (the HID control
    thread, or the command line's); other threads only ask whether a unit is open and which
    firmware it runs, and never wait for a read to do so.

    A failed write or read means the unit is gone (unplugged, or plugged in again, which makes
    the old handle useless): the handle is closed at once and isOpen() says so. */
class HidConnection
{
public:
    static constexpr juce::uint16 defaultVendorId = (juce::uint16) (TQ7_VENDOR_ID);
    static const juce::uint16 defaultProductId;
    static constexpr const char* baseName = "Kelvara_TQ7";

    /** Lists and opens only devices with both identifiers: other devices of the vendor are
        never opened, let alone written to. */
    explicit HidConnection (juce::uint16 vendorIdToUse = defaultVendorId,
                            juce::uint16 productIdToUse = defaultProductId);
    ~HidConnection();

    std::vector<HidDeviceInfo> enumerate() const;
    juce::StringArray getDeviceNames() const;

    bool isOpen() const;
    bool open (juce::uint16 vendorIdToOpen, juce::uint16 productIdToOpen, const juce::String& serialNumber);
    void close();

    /** Why the last open failed, as the HID library tells it (empty when it gave no reason). */
    juce::String getOpenError() const;

    /** True while the last open was refused for want of permission (the unit's node is there but
        this user may not open it: the udev rule is missing) and the unit is still listed. Any
        thread. */
    bool wasOpenRefused() const noexcept { return openRefused.load(); }

    /** True when the unit accepted the report; a refusal closes the unit. */
    bool write (const juce::uint8* bytes, size_t numBytes);

    template <size_t size>
    bool write (const std::array<juce::uint8, size>& report) { return write (report.data(), size); }

    /** Reads one input report into a 38-byte buffer and applies the report-ID rule.
        Returns 2 for a change notification, 0 on time-out, -1 on error (which closes the unit). */
    int readReport (juce::uint8* buffer, int timeoutMs);

    /** True when the last read brought a data reply, even one so short (a single payload byte)
        that readReport's count cannot tell it from a notification's 2. */
    bool lastReadWasDataReply() const noexcept { return dataReplyRead; }

    /** Sends a request and waits for its reply. A reply is told by its report ID and length: a
        state reply carries the 37 state bytes, a version reply is shorter and carries at least
        three. Notifications read meanwhile go to `passOn` and the wait goes on; a reply of the
        other kind, one too short for either, or a reply owed to an earlier request that timed
        out is dropped. Only the thread that reads calls this. */
    UnitReply request (UnitRequest what, const NotificationHandler& passOn = {},
                       int timeoutMs = WireFormat::replyTimeoutMs);

    /** Asks for the version (0.0.0 when no reply came); notifications go to `passOn`. */
    void readFirmwareVersion (const NotificationHandler& passOn = {});

    /** Asks for the unit's state; true when the reply arrived and now fills the buffer, which
        is left alone otherwise. */
    bool requestState (juce::uint8* stateBuffer, const NotificationHandler& passOn = {});
    FirmwareVersion getFirmwareVersion() const;

    /** A data reply read outside any request's wait (readReport gave `count`) is late for a
        request that timed out: it is dropped, and that request owes no reply any more. */
    void dropLateReply (int count);

    /** How long after its time-out a reply still counts as late rather than lost. */
    static constexpr int lateReplyMs = 2000;

    static juce::String displayNameOf (const juce::String& serialNumber);

private:
    const juce::uint16 vendorId;
    const juce::uint16 productId;
    juce::String openError;
    mutable std::atomic<bool> openRefused { false };
    mutable juce::String refusedSerial;   // guarded by the library lock
    bool isLateReply (UnitRequest kind);
    static int kindOfReply (int count);   // 0 version, 1 state, -1 neither

    hid_device_* handle = nullptr;
    std::atomic<bool> opened { false };   // isOpen without waiting for a read
    bool dataReplyRead = false;           // reading thread only
    juce::CriticalSection handleLock;   // taken before versionLock, never inside it
    std::vector<std::pair<UnitRequest, juce::uint32>> owedReplies;   // reading thread only: kind, until when
    juce::CriticalSection versionLock;
    FirmwareVersion version;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidConnection)
};
