#pragma once

#include "HidProtocol.h"

#include <juce_core/juce_core.h>

#include <vector>

struct hid_device_;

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
    reads replies and change notifications. Only the HID control thread writes and reads;
    other threads only ask whether a unit is open and which firmware it runs. */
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

    void write (const juce::uint8* bytes, size_t numBytes);

    template <size_t size>
    void write (const std::array<juce::uint8, size>& report) { write (report.data(), size); }

    /** Reads one input report into a 38-byte buffer and applies the report-ID rule.
        Returns 2 for a change notification, 0 on time-out, -1 on error. */
    int readReport (juce::uint8* buffer, int timeoutMs);

    void readFirmwareVersion();

    /** Asks for the unit's state; true when the reply arrived and now fills the buffer. */
    bool requestState (juce::uint8* stateBuffer);
    FirmwareVersion getFirmwareVersion() const;

    static juce::String displayNameOf (const juce::String& serialNumber);

private:
    const juce::uint16 vendorId;
    const juce::uint16 productId;
    hid_device_* handle = nullptr;
    juce::String openError;
    juce::CriticalSection handleLock;   // taken before versionLock, never inside it
    juce::CriticalSection versionLock;
    FirmwareVersion version;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidConnection)
};
