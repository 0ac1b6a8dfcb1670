// Stands in for the system hidapi behind the preload library: one "real" device, and a count of
// every call that reaches it, so that a test can see which calls the preload library forwards.

#include "FakeSystemHidapi.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace
{
    // Counters that fake_system_hid_calls hands to the test. Nothing resets them, so the counts a
    // test expects hold for the whole process.
    FakeSystemHidCalls calls;
    char realDevice = 0;   // its handle is this object's address

    // The address is fixed for the life of the program, so the opens and fake_system_hid_handle
    // always return the same pointer, and a test can compare against it.
    hid_device* realHandle() { return reinterpret_cast<hid_device*> (&realDevice); }
}

extern "C"
{
    FakeSystemHidCalls* fake_system_hid_calls (void) { return &calls; }
    hid_device* fake_system_hid_handle (void) { return realHandle(); }

    int hid_init (void) { ++calls.init; return 0; }
    int hid_exit (void) { return 0; }

    hid_device_info* hid_enumerate (unsigned short, unsigned short)
    {
        ++calls.enumerate;
        // Each call builds a fresh list with one entry; value-initialisation leaves next null. The
        // strings are heap copies, so hid_free_enumeration can release them with free.
        auto* info = new hid_device_info {};
        info->path = strdup (fakeRealDevicePath);
        info->vendor_id = TQ7_VENDOR_ID;
        info->product_id = 1;
        info->serial_number = wcsdup (fakeRealDeviceSerial);
        info->manufacturer_string = wcsdup (L"Brisquel Audio");
        info->product_string = wcsdup (L"Kelvara TQ7");
        return info;
    }

    // Frees and counts every entry in the chain, so a test can see how many entries were handed
    // back to this library rather than freed elsewhere.
    void hid_free_enumeration (hid_device_info* devs)
    {
        while (devs != nullptr)
        {
            ++calls.freedEntries;
            auto* next = devs->next;
            std::free (devs->path);
            std::free (devs->serial_number);
            std::free (devs->manufacturer_string);
            std::free (devs->product_string);
            delete devs;
            devs = next;
        }
    }

    hid_device* hid_open (unsigned short, unsigned short, const wchar_t* serial)
    {
        ++calls.open;
        // Only the fake serial opens the device. A null or different serial yields null, like a
        // missing device, but the attempt still counts as an open.
        return serial != nullptr && std::wcscmp (serial, fakeRealDeviceSerial) == 0 ? realHandle() : nullptr;
    }

    hid_device* hid_open_path (const char* path)
    {
        ++calls.open;
        return path != nullptr && std::strcmp (path, fakeRealDevicePath) == 0 ? realHandle() : nullptr;
    }

    int hid_write (hid_device* device, const unsigned char*, size_t length)
    {
        ++calls.write;
        // A write succeeds only on the fake handle and reports the whole length as written; any
        // other handle gets -1.
        return device == realHandle() ? (int) length : -1;
    }

    int hid_read_timeout (hid_device*, unsigned char*, size_t, int) { ++calls.read; return 0; }
    void hid_close (hid_device*) { ++calls.close; }
    const wchar_t* hid_error (hid_device*) { return L"fake"; }
}
