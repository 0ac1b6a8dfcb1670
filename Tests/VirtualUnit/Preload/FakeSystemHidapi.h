#pragma once

#include <hidapi.h>

/** How often each call reached the fake system library. */
struct FakeSystemHidCalls
{
    int init = 0, enumerate = 0, freedEntries = 0, open = 0, write = 0, read = 0, close = 0;
};

constexpr const char* fakeRealDevicePath = "/dev/fake-hidraw-real";
constexpr const wchar_t* fakeRealDeviceSerial = L"REAL-1";

extern "C"
{
    FakeSystemHidCalls* fake_system_hid_calls (void);
    hid_device* fake_system_hid_handle (void);
}
