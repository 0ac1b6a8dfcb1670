// The hidapi C API for a program that links the system hidapi, loaded before it with LD_PRELOAD:
// virtual units (from TQ7_VIRTUAL_UNITS, driven through the control socket TQ7_VIRTUAL_CONTROL)
// are listed first, the real devices after them, and every call on a real device goes to the
// system library. Nothing here may bring the host program down: failures are reported on
// standard error and the program carries on with what works.

#include "ControlCommands.h"
#include "ControlServer.h"
#include "VirtualHidDevices.h"
#include "VirtualUnit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <unordered_set>

namespace vhid = virtualunit::hid;

// C linkage and default visibility let the dynamic linker bind the program's hidapi calls to these
// definitions when this library is preloaded ahead of the system one.
#define TQ7_PRELOAD_EXPORT extern "C" __attribute__ ((visibility ("default")))

namespace
{
    /** The system hidapi's functions; any of them may be missing. */
    struct RealHidApi
    {
        // Each pointer stays null when the symbol is not found or resolves to this library's own
        // function; every caller checks it before calling.
        decltype (&hid_init) init = nullptr;
        decltype (&hid_exit) exit = nullptr;
        decltype (&hid_enumerate) enumerate = nullptr;
        decltype (&hid_free_enumeration) freeEnumeration = nullptr;
        decltype (&hid_open) open = nullptr;
        decltype (&hid_open_path) openPath = nullptr;
        decltype (&hid_write) write = nullptr;
        decltype (&hid_read_timeout) readTimeout = nullptr;
        decltype (&hid_read) read = nullptr;
        decltype (&hid_set_nonblocking) setNonBlocking = nullptr;
        decltype (&hid_send_feature_report) sendFeatureReport = nullptr;
        decltype (&hid_get_feature_report) getFeatureReport = nullptr;
        decltype (&hid_get_input_report) getInputReport = nullptr;
        decltype (&hid_close) close = nullptr;
        decltype (&hid_get_manufacturer_string) manufacturerString = nullptr;
        decltype (&hid_get_product_string) productString = nullptr;
        decltype (&hid_get_serial_number_string) serialNumberString = nullptr;
        decltype (&hid_get_device_info) deviceInfo = nullptr;
        decltype (&hid_get_indexed_string) indexedString = nullptr;
        decltype (&hid_error) error = nullptr;
        decltype (&hid_version) version = nullptr;
        decltype (&hid_version_str) versionString = nullptr;
    };

    struct Preload
    {
        RealHidApi real;
        std::mutex lock;
        // Every call taking a handle is looked up here to pick the virtual or the system path.
        std::unordered_set<hid_device*> devices;        // the handles of virtual units
        // Lets hid_free_enumeration pick out virtual entries in a list that mixes both kinds.
        std::unordered_set<hid_device_info*> infos;     // list entries of virtual units not yet freed
        virtualunit::ControlServer* server = nullptr;   // never destroyed: its threads may outlive exit
    };

    // Set only once the control server has started, so stopServer at exit sees it only then.
    Preload* state = nullptr;

    void report (const std::string& text)
    {
        std::fprintf (stderr, "tq7-virtual: %s\n", text.c_str());
    }

    // Only the exact values "0" and "off" count as off.
    bool isSwitchedOff (const char* value)
    {
        return value != nullptr && (std::strcmp (value, "0") == 0 || std::strcmp (value, "off") == 0);
    }

    // Any other non-empty value, such as "1" or "yes", counts as on.
    bool isSwitchedOn (const char* value)
    {
        return value != nullptr && *value != 0 && ! isSwitchedOff (value);
    }

    template <typename Function>
    void resolve (void* library, const char* name, Function& function, Function ours)
    {
        // With no library handle, RTLD_NEXT finds the next definition after this library in the
        // search order, which is the system hidapi when the program links it.
        auto* symbol = library == nullptr ? ::dlsym (RTLD_NEXT, name) : ::dlsym (library, name);
        function = reinterpret_cast<Function> (symbol);

        if (function == ours)   // never call ourselves in a loop
            function = nullptr;
    }

    void resolveAll (void* library, RealHidApi& real)
    {
        resolve (library, "hid_init", real.init, &hid_init);
        resolve (library, "hid_exit", real.exit, &hid_exit);
        resolve (library, "hid_enumerate", real.enumerate, &hid_enumerate);
        resolve (library, "hid_free_enumeration", real.freeEnumeration, &hid_free_enumeration);
        resolve (library, "hid_open", real.open, &hid_open);
        resolve (library, "hid_open_path", real.openPath, &hid_open_path);
        resolve (library, "hid_write", real.write, &hid_write);
        resolve (library, "hid_read_timeout", real.readTimeout, &hid_read_timeout);
        resolve (library, "hid_read", real.read, &hid_read);
        resolve (library, "hid_set_nonblocking", real.setNonBlocking, &hid_set_nonblocking);
        resolve (library, "hid_send_feature_report", real.sendFeatureReport, &hid_send_feature_report);
        resolve (library, "hid_get_feature_report", real.getFeatureReport, &hid_get_feature_report);
        resolve (library, "hid_get_input_report", real.getInputReport, &hid_get_input_report);
        resolve (library, "hid_close", real.close, &hid_close);
        resolve (library, "hid_get_manufacturer_string", real.manufacturerString, &hid_get_manufacturer_string);
        resolve (library, "hid_get_product_string", real.productString, &hid_get_product_string);
        resolve (library, "hid_get_serial_number_string", real.serialNumberString, &hid_get_serial_number_string);
        resolve (library, "hid_get_device_info", real.deviceInfo, &hid_get_device_info);
        resolve (library, "hid_get_indexed_string", real.indexedString, &hid_get_indexed_string);
        resolve (library, "hid_error", real.error, &hid_error);
        resolve (library, "hid_version", real.version, &hid_version);
        resolve (library, "hid_version_str", real.versionString, &hid_version_str);
    }

    void findRealLibrary (RealHidApi& real)
    {
        // The program links the system hidapi, so it comes next in the search order; a program
        // that does not may still have it installed.
        resolveAll (nullptr, real);

        // Fallback for a program that did not link hidapi: the hidraw build is loaded by name and
        // kept local so its symbols do not take over the global ones.
        if (real.enumerate == nullptr)
            if (auto* library = ::dlopen ("libhidapi-hidraw.so.0", RTLD_NOW | RTLD_LOCAL))
                resolveAll (library, real);

        // Without hid_enumerate no real device can ever be listed, so every pointer is cleared and
        // each call falls to its virtual-only answer.
        if (real.enumerate == nullptr)
            real = {};
    }

    void createUnits()
    {
        const char* list = std::getenv ("TQ7_VIRTUAL_UNITS");
        std::vector<std::string> errors;
        // The default applies only when the variable is unset; a set but empty value is passed on
        // as it is.
        const auto configs = virtualunit::parseUnitList (list != nullptr ? list : "TQ7-0001", errors);

        for (const auto& error : errors)
            report ("TQ7_VIRTUAL_UNITS: " + error);

        // Units that keep their settings from one program to the next, as real ones do.
        const char* stateDir = std::getenv ("TQ7_VIRTUAL_STATE_DIR");

        for (auto config : configs)
        {
            if (stateDir != nullptr && *stateDir != 0)
            {
                std::string name;

                // A '/' or any character above 127 becomes '_', keeping the name a single file in
                // stateDir; serial "A/B" gives "A_B.state".
                for (auto c : config.serialNumber)
                    name += (c == L'/' || c > 127) ? '_' : (char) c;

                config.stateFile = std::string (stateDir) + "/" + name + ".state";
            }

            // The copy in `config` carries the state file added above.
            virtualunit::Registry::instance().add (config);
        }
    }

    // The atexit handler; it does nothing if the server never started.
    void stopServer()
    {
        if (state != nullptr && state->server != nullptr)
            state->server->stop();
    }

    Preload* startUp()
    {
        // Never deleted: hidapi calls may come from other threads until the process ends.
        auto* preload = new Preload();

        // The registry first, so that it outlives the server that stopServer ends at exit.
        virtualunit::Registry::instance();
        createUnits();

        // Looked up unless the variable is exactly "0" or "off".
        if (! isSwitchedOff (std::getenv ("TQ7_VIRTUAL_REAL")))
            findRealLibrary (preload->real);

        const char* configured = std::getenv ("TQ7_VIRTUAL_CONTROL");
        // The default carries the process id, so several programs on one machine each get their
        // own socket.
        const auto path = configured != nullptr && *configured != 0
                            ? std::string (configured)
                            : "/tmp/tq7-virtual-" + std::to_string (::getpid()) + ".sock";

        preload->server = new virtualunit::ControlServer();
        std::string error;

        // On failure `state` stays null and no exit handler is registered, but the units and the
        // real library still serve hidapi calls.
        if (preload->server->start (path, error))
        {
            state = preload;
            std::atexit (stopServer);
            if (! isSwitchedOn (std::getenv ("TQ7_VIRTUAL_QUIET")))
                report (std::to_string (virtualunit::Registry::instance().units().size()) + " virtual unit(s), control socket "
                        + path + (preload->real.enumerate != nullptr ? "" : ", no real devices"));
        }
        else
        {
            report ("no control socket: " + error);
        }

        return preload;
    }

    /** Started on the first hidapi call, so that a shell or helper that merely inherits
        LD_PRELOAD neither creates units nor takes the socket. */
    Preload& preload()
    {
        // A function-local static is initialised once even when several threads make their first
        // hidapi call together, so startUp runs a single time.
        static Preload* const instance = startUp();
        return *instance;
    }

    bool isVirtual (hid_device* device)
    {
        auto& p = preload();
        std::lock_guard<std::mutex> sl (p.lock);
        return p.devices.count (device) != 0;
    }

    // Records a handle from vhid so later calls route it to the virtual side; null passes through
    // unrecorded.
    hid_device* adopt (hid_device* device)
    {
        if (device != nullptr)
        {
            auto& p = preload();
            std::lock_guard<std::mutex> sl (p.lock);
            p.devices.insert (device);
        }

        return device;
    }

    const wchar_t* noRealLibrary = L"no system hidapi library";
}

TQ7_PRELOAD_EXPORT int hid_init (void)
{
    auto& real = preload().real;

    // The virtual units work whatever the system library says.
    if (real.init != nullptr)
        real.init();

    // Always reports success; the system library's result is dropped.
    return 0;
}

TQ7_PRELOAD_EXPORT int hid_exit (void)
{
    auto& real = preload().real;
    // Returns 0 when there is no system library.
    return real.exit != nullptr ? real.exit() : 0;
}

// Virtual entries come first, and the system list is hung after the last of them; two virtual
// units and three real devices give one list of five, of which only the first two are recorded in
// infos.
TQ7_PRELOAD_EXPORT hid_device_info* hid_enumerate (unsigned short vendor_id, unsigned short product_id)
{
    auto& p = preload();
    auto* first = vhid::enumerate (vendor_id, product_id);
    hid_device_info* last = nullptr;

    {
        std::lock_guard<std::mutex> sl (p.lock);

        for (auto* info = first; info != nullptr; info = info->next)
        {
            p.infos.insert (info);
            last = info;
        }
    }

    // The system call is made outside the lock so a slow enumeration does not block other hidapi
    // calls.
    auto* realDevices = p.real.enumerate != nullptr ? p.real.enumerate (vendor_id, product_id) : nullptr;

    // With no virtual match the system list, possibly null, is returned untouched.
    if (last == nullptr)
        return realDevices;

    last->next = realDevices;
    return first;
}

// Relies on the order built by hid_enumerate: virtual entries are freed one at a time, and the
// first entry not recorded hands the whole remaining tail to the system library.
TQ7_PRELOAD_EXPORT void hid_free_enumeration (hid_device_info* devs)
{
    auto& p = preload();

    // A list holds virtual entries first and the system library's after them.
    while (devs != nullptr)
    {
        bool isOurs = false;
        {
            std::lock_guard<std::mutex> sl (p.lock);
            isOurs = p.infos.erase (devs) != 0;
        }

        if (! isOurs)
        {
            if (p.real.freeEnumeration != nullptr)
                p.real.freeEnumeration (devs);
            return;
        }

        auto* next = devs->next;
        // Cut off before freeing so vhid frees only this node and not the system entries that
        // follow.
        devs->next = nullptr;
        vhid::freeEnumeration (devs);
        devs = next;
    }
}

TQ7_PRELOAD_EXPORT hid_device* hid_open (unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number)
{
    auto& real = preload().real;

    // Virtual units are tried first, so a serial number shared by a virtual and a real device
    // opens the virtual one.
    if (auto* device = adopt (vhid::open (vendor_id, product_id, serial_number)))
        return device;

    return real.open != nullptr ? real.open (vendor_id, product_id, serial_number) : nullptr;
}

TQ7_PRELOAD_EXPORT hid_device* hid_open_path (const char* path)
{
    auto& real = preload().real;

    // A virtual path never reaches the system library, even when no virtual unit opens for it.
    if (vhid::isVirtualPath (path))
        return adopt (vhid::openPath (path));

    return real.openPath != nullptr ? real.openPath (path) : nullptr;
}

TQ7_PRELOAD_EXPORT int hid_write (hid_device* dev, const unsigned char* data, size_t length)
{
    if (isVirtual (dev))
        return vhid::write (dev, data, length);

    auto& real = preload().real;
    // -1 is hidapi's error value, also used when the system library lacks the function.
    return real.write != nullptr ? real.write (dev, data, length) : -1;
}

TQ7_PRELOAD_EXPORT int hid_read_timeout (hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    if (isVirtual (dev))
        return vhid::readTimeout (dev, data, length, milliseconds);

    auto& real = preload().real;
    return real.readTimeout != nullptr ? real.readTimeout (dev, data, length, milliseconds) : -1;
}

TQ7_PRELOAD_EXPORT int hid_read (hid_device* dev, unsigned char* data, size_t length)
{
    // A timeout of -1 asks vhid to wait without limit, as hid_read does.
    if (isVirtual (dev))
        return vhid::readTimeout (dev, data, length, -1);

    auto& real = preload().real;
    return real.read != nullptr ? real.read (dev, data, length) : -1;
}

TQ7_PRELOAD_EXPORT int hid_set_nonblocking (hid_device* dev, int nonblock)
{
    if (isVirtual (dev))
        return vhid::setNonBlocking (dev, nonblock);

    auto& real = preload().real;
    return real.setNonBlocking != nullptr ? real.setNonBlocking (dev, nonblock) : -1;
}

TQ7_PRELOAD_EXPORT int hid_send_feature_report (hid_device* dev, const unsigned char* data, size_t length)
{
    // Virtual units answer no feature or input reports.
    if (isVirtual (dev))
        return -1;

    auto& real = preload().real;
    return real.sendFeatureReport != nullptr ? real.sendFeatureReport (dev, data, length) : -1;
}

TQ7_PRELOAD_EXPORT int hid_get_feature_report (hid_device* dev, unsigned char* data, size_t length)
{
    if (isVirtual (dev))
        return -1;

    auto& real = preload().real;
    return real.getFeatureReport != nullptr ? real.getFeatureReport (dev, data, length) : -1;
}

TQ7_PRELOAD_EXPORT int hid_get_input_report (hid_device* dev, unsigned char* data, size_t length)
{
    if (isVirtual (dev))
        return -1;

    auto& real = preload().real;
    return real.getInputReport != nullptr ? real.getInputReport (dev, data, length) : -1;
}

TQ7_PRELOAD_EXPORT void hid_close (hid_device* dev)
{
    // A null handle is ignored rather than passed to either side.
    if (dev == nullptr)
        return;

    auto& p = preload();
    bool isOurs = false;
    {
        std::lock_guard<std::mutex> sl (p.lock);
        // Removed under the lock and closed outside it, so the set never holds a handle that vhid
        // has already closed.
        isOurs = p.devices.erase (dev) != 0;
    }

    if (isOurs)
        vhid::close (dev);
    else if (p.real.close != nullptr)
        p.real.close (dev);
}

TQ7_PRELOAD_EXPORT int hid_get_manufacturer_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    if (isVirtual (dev))
        return vhid::manufacturerString (dev, string, maxlen);

    auto& real = preload().real;
    return real.manufacturerString != nullptr ? real.manufacturerString (dev, string, maxlen) : -1;
}

TQ7_PRELOAD_EXPORT int hid_get_product_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    if (isVirtual (dev))
        return vhid::productString (dev, string, maxlen);

    auto& real = preload().real;
    return real.productString != nullptr ? real.productString (dev, string, maxlen) : -1;
}

TQ7_PRELOAD_EXPORT int hid_get_serial_number_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    if (isVirtual (dev))
        return vhid::serialNumberString (dev, string, maxlen);

    auto& real = preload().real;
    return real.serialNumberString != nullptr ? real.serialNumberString (dev, string, maxlen) : -1;
}

TQ7_PRELOAD_EXPORT int hid_get_indexed_string (hid_device* dev, int string_index, wchar_t* string, size_t maxlen)
{
    // Virtual units have no indexed strings.
    if (isVirtual (dev))
        return -1;

    auto& real = preload().real;
    return real.indexedString != nullptr ? real.indexedString (dev, string_index, string, maxlen) : -1;
}

TQ7_PRELOAD_EXPORT hid_device_info* hid_get_device_info (hid_device* dev)
{
    if (isVirtual (dev))
        return vhid::deviceInfo (dev);

    auto& real = preload().real;
    return real.deviceInfo != nullptr ? real.deviceInfo (dev) : nullptr;
}

TQ7_PRELOAD_EXPORT const wchar_t* hid_error (hid_device* dev)
{
    // A null handle asks for the global error, which only the system library can give.
    if (dev != nullptr && isVirtual (dev))
        return vhid::errorText();

    auto& real = preload().real;
    // Without a system library a fixed text is returned, since hid_error must not return null
    // here.
    return real.error != nullptr ? real.error (dev) : noRealLibrary;
}

TQ7_PRELOAD_EXPORT const hid_api_version* hid_version (void)
{
    // The version of the hidapi headers this library was built against, used only when the system
    // library has no hid_version.
    static const hid_api_version ours { HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH };
    auto& real = preload().real;
    return real.version != nullptr ? real.version() : &ours;
}

TQ7_PRELOAD_EXPORT const char* hid_version_str (void)
{
    auto& real = preload().real;
    // Without a system library the version string comes from the headers this library was built
    // with.
    return real.versionString != nullptr ? real.versionString() : HID_API_VERSION_STR;
}

// Not hidapi's: the program looks for these to learn of virtual units coming and going, as udev
// tells it of real ones.
TQ7_PRELOAD_EXPORT int tq7_virtual_hotplug_open (void)
{
    // Forces start-up so the units exist before the descriptor is opened.
    preload();
    return virtualunit::Registry::instance().openHotplugDescriptor();
}

TQ7_PRELOAD_EXPORT void tq7_virtual_hotplug_close (int fd)
{
    // Does not start up; it only hands the descriptor back to the registry.
    virtualunit::Registry::instance().closeHotplugDescriptor (fd);
}
