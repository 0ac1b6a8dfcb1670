// tq7-kernel-units: TQ7 units mocked at the kernel's level with umockdev, for the unchanged
// programs linked against the system's hidapi. Each plugged unit of the virtual-unit registry
// (the same model the preload library serves) appears as the sysfs tree of a USB HID device with
// a /dev/hidrawN node, announced with "add" uevents; unplugged or removed, it is announced with
// "remove" uevents and its node goes away. The protocol is answered on the node by the unit.
//
//   TQ7_VIRTUAL_UNITS=ABC:0.4.6,XYZ:silent TQ7_VIRTUAL_CONTROL=/tmp/c.sock tq7-kernel-units
//
// prints "UMOCKDEV_DIR=<root>" once the units are in place, then serves the tq7-virtual commands
// on the control socket until its standard input closes. Run programs with that UMOCKDEV_DIR and
// LD_PRELOAD="libtq7-hidraw-ioctls.so libumockdev-preload.so.0".
//
// TQ7_KERNEL_FOREIGN=SERIAL adds a device of the same vendor with another product (a security
// key's strings), which no TQ7 program may list, open or write to; what it is sent is counted
// and printed as "foreign-writes N" and "foreign-opens N" on the standard output at exit.

#include "ControlCommands.h"
#include "ControlServer.h"
#include "VirtualUnit.h"

#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ReportDescriptor.h"

namespace
{
    using virtualunit::Unit;

    constexpr int hidrawMajor = 241;

    std::string narrow (const std::wstring& text)
    {
        std::string result;

        for (auto c : text)
            result += (c > 0 && c < 128) ? (char) c : '_';

        return result;
    }

    std::string hex2 (unsigned value)
    {
        char text[4];
        std::snprintf (text, sizeof text, "%02X", value & 0xFF);
        return text;
    }

    void makeDirectories (const std::string& path)
    {
        for (size_t slash = path.find ('/', 1); ; slash = path.find ('/', slash + 1))
        {
            ::mkdir (path.substr (0, slash).c_str(), 0755);

            if (slash == std::string::npos)
                break;
        }
    }

    std::string hex4 (unsigned value)
    {
        char text[8];
        std::snprintf (text, sizeof text, "%04x", value & 0xFFFF);
        return text;
    }

    /** Sizes of the reports a program sends, by report ID: a pseudo-terminal keeps no report
        boundaries, so the stream is cut by kind. */
    size_t outputReportSize (uint8_t reportId)
    {
        switch (reportId)
        {
            case 0x02: return 3;
            case 0x04: return 63;
            default:   return 0;
        }
    }

    /** One device in the mocked tree, with the thread that serves its node. */
    struct MockedDevice
    {
        std::shared_ptr<Unit> unit;          // empty for the foreign device
        virtualunit::Handle* handle = nullptr;
        std::string serial;
        int number = 0;                      // N of hidrawN
        std::string usbPath, rawPath, node, pty;
        int master = -1;
        int slave = -1;                      // held only to ask how much the program has not read
        std::atomic<bool> stop { false };
        std::thread toProgram, fromProgram;
        std::atomic<int> bytesReceived { 0 };
        bool refused = false;                // the node's mode denies opening it
    };

    class KernelUnits
    {
    public:
        KernelUnits()
            : testbed (umockdev_testbed_new())
        {
            gchar* root = umockdev_testbed_get_root_dir (testbed);
            rootDir = root;
            g_free (root);
        }

        ~KernelUnits()
        {
            for (auto& [serial, device] : devices)
                unplug (*device, false);

            devices.clear();
            g_object_unref (testbed);
        }

        const std::string& root() const { return rootDir; }

        /** Brings the mocked tree in line with the registry: plugged units present, others gone. */
        void reconcile()
        {
            std::set<std::string> wanted;

            for (const auto& unit : virtualunit::Registry::instance().units())
            {
                if (! unit->isPlugged())
                    continue;

                const auto serial = narrow (unit->serialNumber());
                wanted.insert (serial);

                if (devices.count (serial) == 0)
                    plug (unit, serial, unit->vendorId(), unit->productId(), L"Brisquel Audio", unit->product());
                else
                    makeFailures (*devices[serial]);
            }

            for (auto it = devices.begin(); it != devices.end();)
            {
                if (it->second->unit != nullptr && wanted.count (it->first) == 0)
                {
                    unplug (*it->second, true);
                    it = devices.erase (it);
                }
                else
                {
                    ++it;
                }
            }

            writeNodeList();
        }

        void addForeign (const std::string& serial, uint16_t vendor)
        {
            plug (nullptr, serial, vendor, 0xbeee, L"Keymaker", L"Security Key");
            writeNodeList();
        }

        int foreignBytes() const
        {
            int total = 0;

            for (const auto& [serial, device] : devices)
                if (device->unit == nullptr)
                    total += device->bytesReceived;

            return total;
        }

        /** How often the foreign node was opened: the ioctl answerer notes each open. */
        int foreignOpens() const
        {
            int total = 0;

            for (const auto& [serial, device] : devices)
                if (device->unit == nullptr)
                    total += countLines (rootDir + "/tq7-opened-" + std::to_string (device->number));

            return total;
        }

    private:
        static int readNumber (const std::string& path)
        {
            int value = 0;

            if (auto* file = std::fopen (path.c_str(), "r"))
            {
                if (std::fscanf (file, "%d", &value) != 1)
                    value = 0;

                std::fclose (file);
            }

            return value;
        }

        static int countLines (const std::string& path)
        {
            int count = 0;

            if (auto* file = std::fopen (path.c_str(), "r"))
            {
                for (int c; (c = std::fgetc (file)) != EOF;)
                    count += c == '\n';

                std::fclose (file);
            }

            return count;
        }

        /** umockdev 0.17 refuses to make a removed node's name again, so every plug gets a node
            number of its own (the kernel reuses them). */
        int freeNumber() { return nextNumber++; }

        void plug (std::shared_ptr<Unit> unit, const std::string& serial, uint16_t vendor, uint16_t product,
                   const std::wstring& manufacturer, const std::wstring& productName)
        {
            auto& slot = devices[serial];
            slot = std::make_unique<MockedDevice>();
            auto* device = slot.get();
            device->unit = unit;
            device->serial = serial;
            device->number = freeNumber();

            const auto n = std::to_string (device->number);
            const auto usbName = "1-" + std::to_string (device->number + 1);
            const auto vid = hex4 (vendor), pid = hex4 (product);

            char hidName[64];
            std::snprintf (hidName, sizeof hidName, "0003:%04X:%04X.%04X", vendor, product, device->number + 1);
            char hidId[64];
            std::snprintf (hidId, sizeof hidId, "0003:0000%04X:0000%04X", vendor, product);

            std::string descriptor;
            for (auto byte : tq7ReportDescriptor)
                descriptor += hex2 (byte);

            device->usbPath = "/sys/devices/" + usbName;
            const auto hidPath = device->usbPath + "/" + usbName + ":1.0/" + hidName;
            device->rawPath = hidPath + "/hidraw" + n;
            device->node = "/dev/hidraw" + n;

            // hidapi finds the HID device of a node through the node's "device" link; the link
            // is in place before the node is announced, as the kernel has it.
            makeDirectories (rootDir + device->rawPath);
            (void) ! ::symlink ("..", (rootDir + device->rawPath + "/device").c_str());

            // The node is a pseudo-terminal in raw mode whose other end this program holds, made
            // here rather than by umockdev: umockdev 0.17 cannot make a node again once it was
            // removed, and a unit is plugged back in. It is in place before it is announced.
            openTerminal (*device);

            if (unit != nullptr && unit->isOpenRefused() && ! device->pty.empty())
                device->refused = ::chmod (device->pty.c_str(), 0) == 0;

            // A test may have the node appear only some time after the device is announced
            // ("late-node" in the root holds the milliseconds), as a node whose permissions udev
            // has yet to set: the first open fails and a program has to try again.
            const auto lateMs = readNumber (rootDir + "/late-node");
            const auto makeNode = [this, device] { if (! device->pty.empty()) (void) ! ::symlink (device->pty.c_str(), (rootDir + device->node).c_str()); };

            if (lateMs <= 0)
                makeNode();

            // The ioctl answerer knows the node before a program can hear of it.
            writeNodeList();

            // As the kernel builds it: USB device, its interface, the HID device, the hidraw node,
            // each announced with an "add" uevent, parents first.
            const auto tree =
                "P: " + device->usbPath.substr (4) + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                "E: PRODUCT=" + vid + "/" + pid + "/100\n"
                "A: idVendor=" + vid + "\nA: idProduct=" + pid + "\nA: serial=" + serial + "\n"
                "A: manufacturer=" + narrow (manufacturer) + "\nA: product=" + narrow (productName) + "\n"
                "A: bcdDevice=0100\nA: busnum=1\nA: devnum=" + std::to_string (device->number + 2) + "\n\n"
                "P: " + device->usbPath.substr (4) + "/" + usbName + ":1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n"
                "E: INTERFACE=3/0/0\nA: bInterfaceNumber=00\nA: bInterfaceClass=03\n\n"
                "P: " + hidPath.substr (4) + "\nE: SUBSYSTEM=hid\nE: HID_ID=" + hidId + "\n"
                "E: HID_NAME=" + narrow (manufacturer) + " " + narrow (productName) + "\n"
                "E: HID_PHYS=usb-0000:00:14.0-" + std::to_string (device->number + 1) + "/input0\n"
                "E: HID_UNIQ=" + serial + "\nH: report_descriptor=" + descriptor + "\n\n"
                "P: " + device->rawPath.substr (4) + "\nE: SUBSYSTEM=hidraw\n"
                "E: DEVNAME=" + device->node + "\nE: MAJOR=" + std::to_string (hidrawMajor) + "\nE: MINOR=" + n + "\n"
                "A: dev=" + std::to_string (hidrawMajor) + ":" + n + "\n";

            GError* error = nullptr;

            if (! umockdev_testbed_add_from_string (testbed, tree.c_str(), &error))
            {
                std::fprintf (stderr, "tq7-kernel-units: %s\n", error != nullptr ? error->message : "cannot add a device");
                g_clear_error (&error);
            }

            if (device->slave < 0)
                std::fprintf (stderr, "tq7-kernel-units: no pseudo-terminal for %s\n", device->node.c_str());

            if (lateMs > 0)
            {
                ::usleep ((useconds_t) lateMs * 1000);
                makeNode();
            }

            startServing (*device);
        }

        void openTerminal (MockedDevice& device)
        {
            device.master = ::posix_openpt (O_RDWR | O_NOCTTY | O_CLOEXEC);

            if (device.master >= 0 && ::grantpt (device.master) == 0 && ::unlockpt (device.master) == 0)
            {
                device.pty = ::ptsname (device.master);
                device.slave = ::open (device.pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
                termios mode {};
                ::tcgetattr (device.slave, &mode);
                ::cfmakeraw (&mode);
                ::tcsetattr (device.slave, TCSANOW, &mode);
                ::fcntl (device.master, F_SETFL, ::fcntl (device.master, F_GETFL) | O_NONBLOCK);
                device.refused = false;

                auto mapName = device.pty;
                std::replace (mapName.begin(), mapName.end(), '/', '_');
                makeDirectories (rootDir + "/dev/.ptymap");
                (void) ! ::symlink ((std::to_string (hidrawMajor) + ":" + std::to_string (device.number)).c_str(),
                                    (rootDir + "/dev/.ptymap/" + mapName).c_str());
            }
        }

        /** The node's name goes, then its pseudo-terminal hangs up: the program's poll, read and
            write on it fail (EIO) as on a hidraw node whose device went away. */
        void removeNode (MockedDevice& device, bool announce)
        {
            auto mapName = device.pty;
            std::replace (mapName.begin(), mapName.end(), '/', '_');
            ::unlink ((rootDir + device.node).c_str());
            ::unlink ((rootDir + "/dev/.ptymap/" + mapName).c_str());
            device.pty.clear();
            writeNodeList();

            // Announced while the device's properties are still there to carry.
            if (announce)
                umockdev_testbed_uevent (testbed, device.rawPath.c_str(), "remove");

            stopServing (device);

            // Closed only once its name is gone from /dev: its number may go to another
            // pseudo-terminal at once.
            if (device.slave >= 0)
                ::close (device.slave);

            if (device.master >= 0)
                ::close (device.master);

            device.slave = device.master = -1;
        }

        void startServing (MockedDevice& device)
        {
            device.stop = false;

            if (device.unit != nullptr)
                device.handle = device.unit->open();

            device.fromProgram = std::thread ([&device] { serveWrites (device); });

            if (device.handle != nullptr)
                device.toProgram = std::thread ([&device] { serveReads (device); });
        }

        void stopServing (MockedDevice& device)
        {
            device.stop = true;

            if (device.unit != nullptr && device.handle != nullptr)
                device.unit->close (device.handle);   // wakes the reader

            device.handle = nullptr;

            if (device.toProgram.joinable())
                device.toProgram.join();

            if (device.fromProgram.joinable())
                device.fromProgram.join();
        }

        /** A failure the unit was asked for: a read fails as the node errors and hangs up, the
            device staying where it is, and a fresh node takes its place at once under the same
            name (the program has to open it again); a write fails through the ioctl answerer,
            which fails the next write on the node once ("tq7-fail-write-N" in the root). */
        void makeFailures (MockedDevice& device)
        {
            using Failure = Unit::Failure;

            if (device.unit == nullptr)
                return;

            // A node this user may not open, as without the udev rule: no one but root opens it.
            if (const auto refused = device.unit->isOpenRefused(); refused != device.refused && ! device.pty.empty())
            {
                ::chmod (device.pty.c_str(), refused ? 0 : 0620);
                device.refused = refused;
            }

            if (device.unit->takeFailure (Failure::write) != Failure::none)
                std::fclose (std::fopen ((rootDir + "/tq7-fail-write-" + std::to_string (device.number)).c_str(), "w"));

            if (device.unit->takeFailure (Failure::read) != Failure::none)
            {
                removeNode (device, false);
                openTerminal (device);

                if (! device.pty.empty())
                    (void) ! ::symlink (device.pty.c_str(), (rootDir + device.node).c_str());

                writeNodeList();
                startServing (device);
            }
        }

        void unplug (MockedDevice& device, bool announce)
        {
            // As the kernel does: the node goes first, so that nothing opens it again.
            removeNode (device, announce);

            // One by one, children first: each removal takes only its own bus and class links.
            const auto hid = device.rawPath.substr (0, device.rawPath.rfind ('/'));
            const auto interface = hid.substr (0, hid.rfind ('/'));

            for (const auto& path : { device.rawPath, hid, interface, device.usbPath })
            {
                if (announce && path != device.rawPath)
                    umockdev_testbed_uevent (testbed, path.c_str(), "remove");

                umockdev_testbed_remove_device (testbed, path.c_str());
            }
        }

        /** The ioctl answerer's list of nodes: pseudo-terminal, vendor, product. */
        void writeNodeList() const
        {
            const auto path = rootDir + "/tq7-hidraw-nodes";
            const auto temporary = path + ".new";

            if (auto* file = std::fopen (temporary.c_str(), "w"))
            {
                for (const auto& [serial, device] : devices)
                {
                    if (device->pty.empty())
                        continue;

                    const auto vendor = device->unit != nullptr ? device->unit->vendorId() : vendorOfForeign;
                    const auto product = device->unit != nullptr ? device->unit->productId() : 0xbeee;
                    std::fprintf (file, "%s %x %x %d\n", device->pty.c_str(), vendor, product, device->number);
                }

                std::fclose (file);
                std::rename (temporary.c_str(), path.c_str());
            }
        }

        /** Reports the program writes to the node, cut by kind and handed to the unit. */
        static void serveWrites (MockedDevice& device)
        {
            std::vector<uint8_t> stream;

            while (! device.stop)
            {
                pollfd fd { device.master, POLLIN, 0 };

                if (::poll (&fd, 1, 50) <= 0 || (fd.revents & POLLIN) == 0)
                    continue;

                uint8_t buffer[512];
                const auto count = ::read (device.master, buffer, sizeof buffer);

                if (count <= 0)
                    continue;

                device.bytesReceived += (int) count;
                stream.insert (stream.end(), buffer, buffer + count);

                while (! stream.empty())
                {
                    auto size = outputReportSize (stream[0]);

                    if (size == 0)
                        size = stream.size();   // not a report the unit knows: all of it at once

                    if (stream.size() < size)
                        break;

                    if (device.unit != nullptr && device.handle != nullptr)
                        device.unit->write (device.handle, stream.data(), size);

                    stream.erase (stream.begin(), stream.begin() + (std::ptrdiff_t) size);
                }
            }
        }

        /** Reports the unit sends, one at a time: the next goes only when the program has read
            the last one, so that each read returns one report, as on a hidraw node. */
        static void serveReads (MockedDevice& device)
        {
            while (! device.stop)
            {
                uint8_t report[64];
                const auto count = device.unit->read (device.handle, report, sizeof report, 100);

                if (count <= 0)
                    continue;

                // A program that has the node closed reads nothing; its next open clears the
                // queue, so give up waiting after a while.
                for (int waited = 0; waited < 500 && ! device.stop; ++waited)
                {
                    int queued = 0;

                    if (device.slave < 0 || ::ioctl (device.slave, FIONREAD, &queued) != 0 || queued == 0)
                        break;

                    ::usleep (1000);
                }

                (void) ! ::write (device.master, report, (size_t) count);
            }
        }

        UMockdevTestbed* testbed;
        std::string rootDir;
        std::map<std::string, std::unique_ptr<MockedDevice>> devices;
        int nextNumber = 0;

    public:
        uint16_t vendorOfForeign = 0;
    };

    std::atomic<bool> quit { false };
    void onSignal (int) { quit = true; }
}

int main()
{
    ::signal (SIGTERM, onSignal);
    ::signal (SIGINT, onSignal);
    ::signal (SIGPIPE, SIG_IGN);

    std::vector<std::string> errors;
    const char* list = std::getenv ("TQ7_VIRTUAL_UNITS");
    const auto configs = virtualunit::parseUnitList (list != nullptr ? list : "TQ7-0001", errors);

    for (const auto& error : errors)
        std::fprintf (stderr, "tq7-kernel-units: TQ7_VIRTUAL_UNITS: %s\n", error.c_str());

    auto& registry = virtualunit::Registry::instance();
    const int hotplug = registry.openHotplugDescriptor();

    for (const auto& config : configs)
        registry.add (config);

    KernelUnits units;

    if (const char* foreign = std::getenv ("TQ7_KERNEL_FOREIGN"); foreign != nullptr && *foreign != 0)
    {
        units.vendorOfForeign = (uint16_t) TQ7_VENDOR_ID;
        units.addForeign (foreign, units.vendorOfForeign);
    }

    units.reconcile();

    virtualunit::ControlServer server;

    if (const char* control = std::getenv ("TQ7_VIRTUAL_CONTROL"); control != nullptr && *control != 0)
    {
        std::string error;

        if (! server.start (control, error))
        {
            std::fprintf (stderr, "tq7-kernel-units: no control socket: %s\n", error.c_str());
            return 1;
        }
    }

    std::printf ("UMOCKDEV_DIR=%s\n", units.root().c_str());
    std::fflush (stdout);

    while (! quit)
    {
        pollfd fds[2] { { hotplug, POLLIN, 0 }, { STDIN_FILENO, POLLIN, 0 } };

        if (::poll (fds, 2, 200) <= 0)
            continue;

        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0)
        {
            char buffer[256];

            if (::read (STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }

        if ((fds[0].revents & POLLIN) != 0)
        {
            uint64_t count = 0;
            (void) ! ::read (hotplug, &count, sizeof count);
            units.reconcile();
        }
    }

    server.stop();
    std::printf ("foreign-writes %d\nforeign-opens %d\n", units.foreignBytes(), units.foreignOpens());
    std::fflush (stdout);
    registry.closeHotplugDescriptor (hotplug);
    return 0;
}
