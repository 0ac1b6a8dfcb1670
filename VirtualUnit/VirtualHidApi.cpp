// The hidapi C API served by the virtual units of this process. Linked in place of the system
// library by the tests and benchmarks.

#include "VirtualUnit.h"

#include <hidapi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

using virtualunit::Registry;

struct hid_device_
{
    std::shared_ptr<virtualunit::Unit> unit;
    virtualunit::Handle* handle = nullptr;
    hid_device_info* info = nullptr;   // what hid_get_device_info hands out, freed on close
};

namespace
{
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
        for (auto c : text)
            result.push_back (c < 128 ? (char) c : '?');
        return result;
    }

    int copyString (const std::wstring& text, wchar_t* destination, size_t maxLength)
    {
        if (destination == nullptr || maxLength == 0)
            return -1;

        std::wcsncpy (destination, text.c_str(), maxLength);
        destination[maxLength - 1] = 0;
        return 0;
    }

    hid_device_info* makeInfo (const virtualunit::Unit& unit)
    {
        auto* info = static_cast<hid_device_info*> (std::calloc (1, sizeof (hid_device_info)));
        if (info == nullptr)
            return nullptr;

        info->path = copyNarrow ("virtual:" + narrow (unit.serialNumber()));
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

    hid_device* openUnit (const std::shared_ptr<virtualunit::Unit>& unit)
    {
        if (unit == nullptr)
            return nullptr;

        auto* handle = unit->open();
        if (handle == nullptr)
            return nullptr;

        return new hid_device_ { unit, handle, nullptr };
    }

    const wchar_t* lastError = L"virtual unit error";
    hid_api_version versionNumber { HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH };
}

extern "C"
{
int HID_API_EXPORT hid_init (void) { return 0; }
int HID_API_EXPORT hid_exit (void) { return 0; }

struct hid_device_info HID_API_EXPORT* hid_enumerate (unsigned short vendor_id, unsigned short product_id)
{
    hid_device_info* first = nullptr;
    hid_device_info* last = nullptr;

    for (const auto& unit : Registry::instance().units())
    {
        if (! unit->isPlugged())
            continue;
        if (vendor_id != 0 && unit->vendorId() != vendor_id)
            continue;
        if (product_id != 0 && unit->productId() != product_id)
            continue;

        auto* info = makeInfo (*unit);
        if (info == nullptr)
            break;

        (last == nullptr ? first : last->next) = info;
        last = info;
    }

    return first;
}

void HID_API_EXPORT hid_free_enumeration (struct hid_device_info* devs)
{
    while (devs != nullptr)
    {
        auto* next = devs->next;
        std::free (devs->path);
        std::free (devs->serial_number);
        std::free (devs->manufacturer_string);
        std::free (devs->product_string);
        std::free (devs);
        devs = next;
    }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open (unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number)
{
    for (const auto& unit : Registry::instance().units())
    {
        if (! unit->isPlugged() || unit->vendorId() != vendor_id)
            continue;
        if (product_id != 0 && unit->productId() != product_id)
            continue;
        if (serial_number != nullptr && unit->serialNumber() != serial_number)
            continue;

        return openUnit (unit);
    }

    return nullptr;
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path (const char* path)
{
    if (path == nullptr)
        return nullptr;

    for (const auto& unit : Registry::instance().units())
        if (unit->isPlugged() && "virtual:" + narrow (unit->serialNumber()) == path)
            return openUnit (unit);

    return nullptr;
}

int HID_API_EXPORT HID_API_CALL hid_write (hid_device* dev, const unsigned char* data, size_t length)
{
    return dev == nullptr ? -1 : dev->unit->write (dev->handle, data, length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout (hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    if (dev == nullptr)
        return -1;

    return dev->unit->read (dev->handle, data, length, dev->handle->nonBlocking ? 0 : milliseconds);
}

int HID_API_EXPORT HID_API_CALL hid_read (hid_device* dev, unsigned char* data, size_t length)
{
    return hid_read_timeout (dev, data, length, -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking (hid_device* dev, int nonblock)
{
    if (dev == nullptr)
        return -1;

    dev->handle->nonBlocking = nonblock != 0;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report (hid_device* dev, const unsigned char*, size_t) { return dev == nullptr ? -1 : -1; }
int HID_API_EXPORT HID_API_CALL hid_get_feature_report (hid_device*, unsigned char*, size_t) { return -1; }
int HID_API_EXPORT HID_API_CALL hid_get_input_report (hid_device*, unsigned char*, size_t) { return -1; }

void HID_API_EXPORT HID_API_CALL hid_close (hid_device* dev)
{
    if (dev == nullptr)
        return;

    dev->unit->close (dev->handle);
    hid_free_enumeration (dev->info);
    delete dev;
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return dev == nullptr ? -1 : copyString (dev->unit->manufacturer(), string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return dev == nullptr ? -1 : copyString (dev->unit->product(), string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return dev == nullptr ? -1 : copyString (dev->unit->serialNumber(), string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_indexed_string (hid_device*, int, wchar_t*, size_t) { return -1; }

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info (hid_device* dev)
{
    if (dev == nullptr)
        return nullptr;

    if (dev->info == nullptr)
        dev->info = makeInfo (*dev->unit);

    return dev->info;
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error (hid_device*) { return lastError; }
HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version (void) { return &versionNumber; }
HID_API_EXPORT const char* HID_API_CALL hid_version_str (void) { return HID_API_VERSION_STR; }
}
