#include "HidConnection.h"

#include <hidapi.h>

namespace
{
    juce::String fromWide (const wchar_t* text)
    {
        return text == nullptr ? juce::String() : juce::String (text);
    }

    /** hidapi keeps one error text for the whole process, which hid_init, hid_enumerate and
        hid_open free and replace without a lock of their own: the message thread's device scan
        and the control thread's open would free the same text twice. Held for no read or write,
        so a scan never waits for a unit's reply. */
    juce::CriticalSection& libraryLock()
    {
        static juce::CriticalSection lock;
        return lock;
    }
} // namespace

const juce::uint16 HidConnection::defaultProductId = (juce::uint16) (TQ7_PRODUCT_ID);

HidConnection::HidConnection (juce::uint16 vendorIdToUse, juce::uint16 productIdToUse)
    : vendorId (vendorIdToUse), productId (productIdToUse)
{
    const juce::ScopedLock ll (libraryLock());
    hid_init();
}

HidConnection::~HidConnection()
{
    close();
}

std::vector<HidDeviceInfo> HidConnection::enumerate() const
{
    std::vector<HidDeviceInfo> result;
    const juce::ScopedLock ll (libraryLock());
    auto* list = hid_enumerate (vendorId, productId);

    for (auto* entry = list; entry != nullptr; entry = entry->next)
        if (entry->vendor_id == vendorId && entry->product_id == productId)
            result.push_back ({ fromWide (entry->manufacturer_string),
                            fromWide (entry->product_string),
                            fromWide (entry->serial_number),
                            entry->vendor_id,
                            entry->product_id });

    if (list != nullptr)
        hid_free_enumeration (list);

    return result;
}

juce::StringArray HidConnection::getDeviceNames() const
{
    juce::StringArray names;

    for (const auto& info : enumerate())
        names.add (displayNameOf (info.serialNumber));

    return names;
}

juce::String HidConnection::displayNameOf (const juce::String& serialNumber)
{
    return juce::String (baseName) + " " + serialNumber;
}

bool HidConnection::isOpen() const
{
    const juce::ScopedLock sl (handleLock);
    return handle != nullptr;
}

bool HidConnection::open (juce::uint16 vendorIdToOpen, juce::uint16 productIdToOpen, const juce::String& serialNumber)
{
    const juce::ScopedLock sl (handleLock);

    if (vendorIdToOpen != vendorId || productIdToOpen != productId)
        return false;

    // Serial numbers are ASCII: widen them character by character.
    std::wstring wideSerial;
    for (auto c : serialNumber)
        wideSerial.push_back ((wchar_t) c);

    const juce::ScopedLock ll (libraryLock());
    handle = hid_open (vendorId, productId, wideSerial.c_str());
    openError = handle == nullptr ? fromWide (hid_error (nullptr)) : juce::String();
    return handle != nullptr;
}

juce::String HidConnection::getOpenError() const
{
    const juce::ScopedLock sl (handleLock);
    return openError;
}

void HidConnection::close()
{
    const juce::ScopedLock sl (handleLock);

    if (handle != nullptr)
        hid_close (handle);

    handle = nullptr;

    const juce::ScopedLock vl (versionLock);
    version = {};
}

void HidConnection::write (const juce::uint8* bytes, size_t numBytes)
{
    hid_device* device = nullptr;

    {
        const juce::ScopedLock sl (handleLock);
        device = handle;
    }

    // Outside the lock: only the control thread writes, and only it closes the handle.
    if (device != nullptr)
        hid_write (device, bytes, numBytes);
}

int HidConnection::readReport (juce::uint8* buffer, int timeoutMs)
{
    const juce::ScopedLock sl (handleLock);

    if (handle == nullptr)
        return -1;

    const auto result = hid_read_timeout (handle, buffer, (size_t) WireFormat::readBufferSize, timeoutMs);
    return applyReportIdHandling (buffer, WireFormat::readBufferSize, result);
}

void HidConnection::readFirmwareVersion()
{
    write (makeVersionRequest());

    std::array<juce::uint8, WireFormat::readBufferSize> reply {};

    // A knob turned at this moment arrives as a notification, not as the reply: no version then.
    if (readReport (reply.data(), WireFormat::replyTimeoutMs) == WireFormat::changeNotificationResult)
        reply = {};

    const juce::ScopedLock vl (versionLock);
    version = { reply[0], reply[1], reply[2] };
}

bool HidConnection::requestState (juce::uint8* stateBuffer)
{
    if (! isOpen())
        return false;

    write (makeStateRequest());

    // Read into a scratch buffer so that a notification arriving instead of the reply cannot
    // overwrite the stored state with its index and value.
    std::array<juce::uint8, WireFormat::readBufferSize> reply;
    std::copy (stateBuffer, stateBuffer + WireFormat::readBufferSize, reply.begin());
    const auto result = readReport (reply.data(), WireFormat::replyTimeoutMs);

    if (result <= 0 || result == WireFormat::changeNotificationResult)
        return false;

    std::copy (reply.begin(), reply.end(), stateBuffer);
    return true;
}

FirmwareVersion HidConnection::getFirmwareVersion() const
{
    const juce::ScopedLock vl (versionLock);
    return version;
}
