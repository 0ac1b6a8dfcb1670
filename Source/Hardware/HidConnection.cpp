#include "HidConnection.h"

#include <hidapi.h>

#include <algorithm>
#include <cerrno>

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

    // A refusal tells of a unit that is there: once it is gone, so is the refusal.
    if (openRefused.load()
        && std::none_of (result.begin(), result.end(), [this] (const auto& d) { return d.serialNumber == refusedSerial; }))
        openRefused = false;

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
    return opened.load();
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
    errno = 0;
    handle = hid_open (vendorId, productId, wideSerial.c_str());
    const auto openErrno = errno;
    openError = handle == nullptr ? fromWide (hid_error (nullptr)) : juce::String();

    // hidapi words the system's reason into its error text; the code itself may survive too.
    openRefused = handle == nullptr
                  && (openErrno == EACCES || openErrno == EPERM || openError.containsIgnoreCase ("permission denied"));
    refusedSerial = openRefused ? serialNumber : juce::String();
    owedReplies.clear();   // a fresh handle never receives what was asked of the last one
    opened = handle != nullptr;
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
    opened = false;

    if (handle != nullptr)
        hid_close (handle);

    handle = nullptr;

    const juce::ScopedLock vl (versionLock);
    version = {};
}

bool HidConnection::write (const juce::uint8* bytes, size_t numBytes)
{
    hid_device* device = nullptr;

    {
        const juce::ScopedLock sl (handleLock);
        device = handle;
    }

    if (device == nullptr)
        return false;

    // Outside the lock: only the reading thread writes, and only it closes the handle.
    if (hid_write (device, bytes, numBytes) >= 0)
        return true;

    close();
    return false;
}

int HidConnection::readReport (juce::uint8* buffer, int timeoutMs)
{
    const juce::ScopedLock sl (handleLock);

    if (handle == nullptr)
        return -1;

    const auto result = hid_read_timeout (handle, buffer, (size_t) WireFormat::readBufferSize, timeoutMs);
    dataReplyRead = result > 0 && buffer[0] == WireFormat::dataReplyReportId;

    if (result < 0)
        close();

    return applyReportIdHandling (buffer, WireFormat::readBufferSize, result);
}

int HidConnection::kindOfReply (int count)
{
    // count includes the report ID.
    if (count - 1 >= WireFormat::numStateBytes)
        return (int) UnitRequest::state;

    if (count - 1 >= 3)
        return (int) UnitRequest::version;

    return -1;
}

bool HidConnection::isLateReply (UnitRequest kind)
{
    const auto now = juce::Time::getMillisecondCounter();

    owedReplies.erase (std::remove_if (owedReplies.begin(), owedReplies.end(),
                                       [now] (const auto& owed) { return (juce::int32) (now - owed.second) > 0; }),
                       owedReplies.end());

    const auto it = std::find_if (owedReplies.begin(), owedReplies.end(), [kind] (const auto& owed) { return owed.first == kind; });

    if (it == owedReplies.end())
        return false;

    owedReplies.erase (it);
    return true;
}

void HidConnection::dropLateReply (int count)
{
    if (const auto kind = kindOfReply (count); kind >= 0)
        isLateReply ((UnitRequest) kind);
}

UnitReply HidConnection::request (UnitRequest what, const NotificationHandler& passOn, int timeoutMs)
{
    UnitReply answer;

    if (! write (what == UnitRequest::state ? makeStateRequest() : makeVersionRequest()))
    {
        answer.outcome = UnitReply::Outcome::gone;
        return answer;
    }

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    for (;;)
    {
        const auto left = (juce::int32) (deadline - juce::Time::getMillisecondCounter());

        if (left <= 0)
            break;

        std::array<juce::uint8, WireFormat::readBufferSize> buffer {};
        const auto result = readReport (buffer.data(), left);

        if (result < 0)
        {
            answer.outcome = UnitReply::Outcome::gone;
            return answer;
        }

        if (result == 0)
            break;

        if (result == WireFormat::changeNotificationResult && ! dataReplyRead)
        {
            if (passOn != nullptr)
                passOn (buffer[0], buffer[1]);

            continue;
        }

        // A reply to something else, or the answer to an earlier request of this kind that
        // gave up waiting: not this request's answer.
        if (kindOfReply (result) != (int) what)
        {
            dropLateReply (result);
            continue;
        }

        if (isLateReply (what))
            continue;

        answer.outcome = UnitReply::Outcome::reply;
        answer.payload = buffer;
        return answer;
    }

    // Its reply may still come; it will be known for what it is.
    owedReplies.emplace_back (what, juce::Time::getMillisecondCounter() + (juce::uint32) lateReplyMs);
    return answer;
}

void HidConnection::readFirmwareVersion (const NotificationHandler& passOn)
{
    const auto reply = request (UnitRequest::version, passOn);
    const auto& bytes = reply.payload;   // zero unless a reply came

    const juce::ScopedLock vl (versionLock);
    version = { bytes[0], bytes[1], bytes[2] };
}

bool HidConnection::requestState (juce::uint8* stateBuffer, const NotificationHandler& passOn)
{
    if (! isOpen())
        return false;

    const auto reply = request (UnitRequest::state, passOn);

    if (! reply.arrived())
        return false;

    std::copy (reply.payload.begin(), reply.payload.end(), stateBuffer);
    return true;
}

FirmwareVersion HidConnection::getFirmwareVersion() const
{
    const juce::ScopedLock vl (versionLock);
    return version;
}
