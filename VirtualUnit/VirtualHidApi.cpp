// The hidapi C API served by the virtual units of this process alone. Linked in place of the
// system library by the tests and benchmarks.

#include "VirtualHidDevices.h"
#include "VirtualUnit.h"

namespace vhid = virtualunit::hid;

namespace
{
    // The version reported by hid_version is the one the included hidapi header declares, so a
    // caller checking it sees the header it was built against.
    hid_api_version versionNumber { HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH };
}

// C linkage gives these functions hidapi's exact symbol names, which is what lets this file be
// linked in place of the system library.
extern "C"
{
// No setup or teardown is needed: the unit registry is built on its first use, so both calls
// always succeed.
int HID_API_EXPORT hid_init (void) { return 0; }
int HID_API_EXPORT hid_exit (void) { return 0; }

// A vendor or product of 0 matches any unit; the list must go back through hid_free_enumeration,
// which frees each node and its strings.
struct hid_device_info HID_API_EXPORT* hid_enumerate (unsigned short vendor_id, unsigned short product_id)
{
    return vhid::enumerate (vendor_id, product_id);
}

void HID_API_EXPORT hid_free_enumeration (struct hid_device_info* devs)
{
    vhid::freeEnumeration (devs);
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open (unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number)
{
    return vhid::open (vendor_id, product_id, serial_number);
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path (const char* path)
{
    return vhid::openPath (path);
}

int HID_API_EXPORT HID_API_CALL hid_write (hid_device* dev, const unsigned char* data, size_t length)
{
    return vhid::write (dev, data, length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout (hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    return vhid::readTimeout (dev, data, length, milliseconds);
}

int HID_API_EXPORT HID_API_CALL hid_read (hid_device* dev, unsigned char* data, size_t length)
{
    // hid_read is hid_read_timeout with -1, waiting until a report is due, the unit is unplugged
    // or the handle dies; a handle set non-blocking still returns at once.
    return vhid::readTimeout (dev, data, length, -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking (hid_device* dev, int nonblock)
{
    return vhid::setNonBlocking (dev, nonblock);
}

// Virtual units serve no feature or input reports, so these always fail with -1.
int HID_API_EXPORT HID_API_CALL hid_send_feature_report (hid_device*, const unsigned char*, size_t) { return -1; }
int HID_API_EXPORT HID_API_CALL hid_get_feature_report (hid_device*, unsigned char*, size_t) { return -1; }
int HID_API_EXPORT HID_API_CALL hid_get_input_report (hid_device*, unsigned char*, size_t) { return -1; }

void HID_API_EXPORT HID_API_CALL hid_close (hid_device* dev)
{
    vhid::close (dev);
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return vhid::manufacturerString (dev, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return vhid::productString (dev, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return vhid::serialNumberString (dev, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_indexed_string (hid_device*, int, wchar_t*, size_t) { return -1; }

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info (hid_device* dev)
{
    return vhid::deviceInfo (dev);
}

// The device argument is ignored: the text is the calling thread's last open refusal, or a general
// message if there was none.
HID_API_EXPORT const wchar_t* HID_API_CALL hid_error (hid_device*) { return vhid::errorText(); }
HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version (void) { return &versionNumber; }
HID_API_EXPORT const char* HID_API_CALL hid_version_str (void) { return HID_API_VERSION_STR; }

// Not hidapi's: the program looks for these to learn of virtual units coming and going.
int tq7_virtual_hotplug_open (void) { return virtualunit::Registry::instance().openHotplugDescriptor(); }
// Closes only a descriptor that tq7_virtual_hotplug_open handed out; any other value is left
// alone.
void tq7_virtual_hotplug_close (int fd) { virtualunit::Registry::instance().closeHotplugDescriptor (fd); }
}
