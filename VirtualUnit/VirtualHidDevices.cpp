/*
 * Serves hidapi's calls from the virtual units in the process-wide Registry. A hid_device_ pairs a
 * shared reference to a Unit with the Handle that unit opened for it, so each read, write and
 * close goes to the unit that owns the handle. Units are named by a path of "virtual:" plus their
 * serial number cut to ASCII, and open and openPath take the first plugged unit in registry order
 * that matches. Info nodes are built with calloc and freed field by field, both for enumerate's
 * lists and for the single node cached per open device. A refused open leaves its message in a
 * thread-local string that errorText returns.
 */
#include "VirtualHidDevices.h"
#include "VirtualUnit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

using virtualunit::Registry;

// Holding the Unit through a shared pointer keeps it alive for an open device even after the
// registry drops it.
struct hid_device_
{
    std::shared_ptr<virtualunit::Unit> unit;
    // Owned by the unit's handle list; it stays valid until close hands it back to Unit::close.
    virtualunit::Handle* handle = nullptr;
    hid_device_info* info = nullptr;   // what hid_get_device_info hands out, freed on close
};

namespace virtualunit::hid
{
    namespace
    {
        const char* const pathPrefix = "virtual:";

        // calloc zero-fills, so the copy ends in a terminator without writing one; if allocation
        // fails the caller's field is simply left null.
        wchar_t* copyWide (const std::wstring& text)
        {
            auto* copy = static_cast<wchar_t*> (std::calloc (text.size() + 1, sizeof (wchar_t)));
            if (copy != nullptr)
                std::wmemcpy (copy, text.c_str(), text.size());
            return copy;
        }

        char* copyNarrow (const std::string& text)
        {
            auto* copy = static_cast<char*> (std::calloc (text.size() + 1, 1));
            if (copy != nullptr)
                std::memcpy (copy, text.c_str(), text.size());
            return copy;
        }

        std::string narrow (const std::wstring& text)
        {
            std::string result;
            // Each character above 127 becomes '?', so serials that differ only in such characters
            // share one path and openPath opens the first of them.
            for (auto c : text)
                result.push_back (static_cast<unsigned long> (c) < 128 ? (char) c : '?');   // wchar_t is unsigned on Windows
            return result;
        }

        std::string pathOf (const Unit& unit)
        {
            return pathPrefix + narrow (unit.serialNumber());
        }

        int copyString (const std::wstring& text, wchar_t* destination, size_t maxLength)
        {
            if (destination == nullptr || maxLength == 0)
                return -1;

            // wcsncpy leaves no terminator when the text fills the buffer, so the last slot is
            // forced to 0: with maxLength 4, "Virtual" comes back as "Vir" and the call still
            // returns 0.
            std::wcsncpy (destination, text.c_str(), maxLength);
            destination[maxLength - 1] = 0;
            return 0;
        }

        hid_device_info* makeInfo (const Unit& unit)
        {
            // calloc leaves every field not set below, next included, at zero; a failed string
            // copy leaves that field null but the node is still returned.
            auto* info = static_cast<hid_device_info*> (std::calloc (1, sizeof (hid_device_info)));
            if (info == nullptr)
                return nullptr;

            info->path = copyNarrow (pathOf (unit));
            info->vendor_id = unit.vendorId();
            info->product_id = unit.productId();
            info->serial_number = copyWide (unit.serialNumber());
            info->release_number = 0x0100;
            info->manufacturer_string = copyWide (unit.manufacturer());
            info->product_string = copyWide (unit.product());
            info->interface_number = 0;
            info->bus_type = HID_API_BUS_USB;
            return info;
        }

        // What the last failed open was refused for, worded as the system's hidapi words it.
        thread_local std::wstring lastError = L"virtual unit error";

        hid_device* openUnit (const std::shared_ptr<Unit>& unit)
        {
            if (unit == nullptr)
                return nullptr;

            // A node that is gone is not there to refuse anyone: only a plugged unit says so.
            if (unit->isPlugged() && unit->isOpenRefused())
            {
                const auto path = pathOf (*unit);
                // The message carries the unit's path, and errno is set to EACCES to match the
                // permission failure it describes.
                lastError = L"Failed to open a device with path '" + std::wstring (path.begin(), path.end()) + L"': Permission denied";
                errno = EACCES;
                return nullptr;
            }

            // Unit::open checks the plug again under the unit's lock and returns null if the unit
            // went away after the check above.
            auto* handle = unit->open();
            if (handle == nullptr)
                return nullptr;

            return new hid_device_ { unit, handle, nullptr };
        }
    }

    // Builds a singly linked list in registry order, appending through last so no walk is needed;
    // an allocation failure ends the list at the units already added instead of failing the whole
    // call.
    hid_device_info* enumerate (unsigned short vendorId, unsigned short productId)
    {
        hid_device_info* first = nullptr;
        hid_device_info* last = nullptr;

        for (const auto& unit : Registry::instance().units())
        {
            if (! unit->isPlugged())
                continue;
            if (vendorId != 0 && unit->vendorId() != vendorId)
                continue;
            if (productId != 0 && unit->productId() != productId)
                continue;

            auto* info = makeInfo (*unit);
            if (info == nullptr)
                break;

            (last == nullptr ? first : last->next) = info;
            last = info;
        }

        return first;
    }

    void freeEnumeration (hid_device_info* list)
    {
        while (list != nullptr)
        {
            auto* next = list->next;
            std::free (list->path);
            std::free (list->serial_number);
            std::free (list->manufacturer_string);
            std::free (list->product_string);
            std::free (list);
            list = next;
        }
    }

    // Unlike enumerate, the vendor must match exactly, while a product of 0 or a null serial
    // matches any. Only the first match is tried: if that unit refuses, null comes back even when
    // a later one would open.
    hid_device* open (unsigned short vendorId, unsigned short productId, const wchar_t* serialNumber)
    {
        for (const auto& unit : Registry::instance().units())
        {
            if (! unit->isPlugged() || unit->vendorId() != vendorId)
                continue;
            if (productId != 0 && unit->productId() != productId)
                continue;
            if (serialNumber != nullptr && unit->serialNumber() != serialNumber)
                continue;

            return openUnit (unit);
        }

        return nullptr;
    }

    hid_device* openPath (const char* path)
    {
        if (path == nullptr)
            return nullptr;

        // The path is rebuilt from each unit's serial and compared in full, so a path is found
        // only while its unit is plugged.
        for (const auto& unit : Registry::instance().units())
            if (unit->isPlugged() && pathOf (*unit) == path)
                return openUnit (unit);

        return nullptr;
    }

    bool isVirtualPath (const char* path)
    {
        return path != nullptr && std::strncmp (path, pathPrefix, std::strlen (pathPrefix)) == 0;
    }

    int write (hid_device* device, const unsigned char* data, size_t length)
    {
        // A write failure armed with failNext is consumed here and fails this one call; an armed
        // read failure stays for the next read.
        if (device == nullptr || device->unit->takeFailure (virtualunit::Unit::Failure::write) != virtualunit::Unit::Failure::none)
            return -1;

        return device->unit->write (device->handle, data, length);
    }

    int readTimeout (hid_device* device, unsigned char* data, size_t length, int milliseconds)
    {
        if (device == nullptr || device->unit->takeFailure (virtualunit::Unit::Failure::read) != virtualunit::Unit::Failure::none)
            return -1;

        // A non-blocking handle turns any timeout into 0, a poll that returns 0 when no report is
        // due.
        return device->unit->read (device->handle, data, length, device->handle->nonBlocking ? 0 : milliseconds);
    }

    int setNonBlocking (hid_device* device, int nonBlocking)
    {
        if (device == nullptr)
            return -1;

        // The flag lives on the handle, so each open device keeps its own mode.
        device->handle->nonBlocking = nonBlocking != 0;
        return 0;
    }

    void close (hid_device* device)
    {
        if (device == nullptr)
            return;

        // The unit forgets the handle before the cached info node is freed and the wrapper
        // deleted; neither the device nor its info may be used afterwards.
        device->unit->close (device->handle);
        freeEnumeration (device->info);
        delete device;
    }

    int manufacturerString (hid_device* device, wchar_t* text, size_t maxLength)
    {
        return device == nullptr ? -1 : copyString (device->unit->manufacturer(), text, maxLength);
    }

    int productString (hid_device* device, wchar_t* text, size_t maxLength)
    {
        return device == nullptr ? -1 : copyString (device->unit->product(), text, maxLength);
    }

    int serialNumberString (hid_device* device, wchar_t* text, size_t maxLength)
    {
        return device == nullptr ? -1 : copyString (device->unit->serialNumber(), text, maxLength);
    }

    hid_device_info* deviceInfo (hid_device* device)
    {
        if (device == nullptr)
            return nullptr;

        // Built on first request and kept until close, so repeated calls on one device return the
        // same pointer.
        if (device->info == nullptr)
            device->info = makeInfo (*device->unit);

        return device->info;
    }

    const wchar_t* errorText()
    {
        // Because the text is thread-local, a thread that never had an open refused gets the
        // default message even if other threads did.
        return lastError.c_str();
    }
}
