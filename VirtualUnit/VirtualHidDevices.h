#pragma once

#include <hidapi.h>

#include <cstddef>

// The virtual units seen through hidapi's calls. VirtualHidApi.cpp serves them as the whole hidapi
// of a test program; PreloadHidApi.cpp serves them beside the real devices of a running program.
// A hid_device* passed in must come from open or openPath.

namespace virtualunit::hid
{
    /** Plugged units matching the identifiers (0 matches any), as a list that freeEnumeration frees. */
    hid_device_info* enumerate (unsigned short vendorId, unsigned short productId);
    void freeEnumeration (hid_device_info* list);

    hid_device* open (unsigned short vendorId, unsigned short productId, const wchar_t* serialNumber);
    hid_device* openPath (const char* path);

    /** True for the paths that enumerate hands out ("virtual:" + serial number). */
    bool isVirtualPath (const char* path);

    int write (hid_device* device, const unsigned char* data, size_t length);
    int readTimeout (hid_device* device, unsigned char* data, size_t length, int milliseconds);
    int setNonBlocking (hid_device* device, int nonBlocking);
    void close (hid_device* device);

    int manufacturerString (hid_device* device, wchar_t* text, size_t maxLength);
    int productString (hid_device* device, wchar_t* text, size_t maxLength);
    int serialNumberString (hid_device* device, wchar_t* text, size_t maxLength);
    hid_device_info* deviceInfo (hid_device* device);

    const wchar_t* errorText();
}
