#include "DeviceWatcher.h"

#include "UnitLock.h"

#if JUCE_LINUX
 #include <dlfcn.h>
 #include <poll.h>
 #include <sys/eventfd.h>
 #include <unistd.h>

 #if TQ7_HAVE_UDEV
  #include <libudev.h>
 #endif

// The virtual units (tests, benchmarks, the preloaded stand-in) announce their comings and goings
// through these; with the system's hidapi they are absent and the addresses are null.
extern "C" int tq7_virtual_hotplug_open (void) __attribute__ ((weak));
extern "C" void tq7_virtual_hotplug_close (int fd) __attribute__ ((weak));
#endif

/** What the watcher waits on: a wake-up of its own and whatever announces units. */
struct DeviceWatcher::Sources
{
   #if JUCE_LINUX
    explicit Sources (bool listen)
    {
        wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

        if (! listen)
            return;

        // Linked in (tests, benchmarks) the weak references find them; preloaded into a program
        // or a host, the dynamic linker's global scope does.
        openVirtual = tq7_virtual_hotplug_open;
        closeVirtual = tq7_virtual_hotplug_close;

        if (openVirtual == nullptr || closeVirtual == nullptr)
        {
            openVirtual = reinterpret_cast<int (*)()> (::dlsym (RTLD_DEFAULT, "tq7_virtual_hotplug_open"));
            closeVirtual = reinterpret_cast<void (*) (int)> (::dlsym (RTLD_DEFAULT, "tq7_virtual_hotplug_close"));
        }

        if (openVirtual != nullptr && closeVirtual != nullptr)
            virtualFd = openVirtual();

       #if TQ7_HAVE_UDEV
        // Whatever announces devices in udev's name is heard. Without a udev daemon (containers)
        // nothing may, so the once-a-second scan goes on beside the monitor there.
        udevDaemonRuns = ::access ("/run/udev/control", F_OK) == 0;

        if ((context = udev_new()) != nullptr)
            monitor = udev_monitor_new_from_netlink (context, "udev");

        if (monitor != nullptr
            && (udev_monitor_filter_add_match_subsystem_devtype (monitor, "hidraw", nullptr) < 0
                || udev_monitor_enable_receiving (monitor) < 0))
        {
            monitor = udev_monitor_unref (monitor);
        }
       #endif
    }

    ~Sources()
    {
       #if TQ7_HAVE_UDEV
        if (monitor != nullptr)
            udev_monitor_unref (monitor);

        if (context != nullptr)
            udev_unref (context);
       #endif

        if (virtualFd >= 0)
            closeVirtual (virtualFd);

        if (wakeFd >= 0)
            ::close (wakeFd);
    }

    bool announcesUnits() const
    {
       #if TQ7_HAVE_UDEV
        if (monitor != nullptr && udevDaemonRuns)
            return true;
       #endif
        return virtualFd >= 0;
    }

    void signal() const
    {
        if (wakeFd >= 0)
        {
            const uint64_t one = 1;
            (void) ! ::write (wakeFd, &one, sizeof (one));
        }
    }

    static void drain (int fd)
    {
        uint64_t count = 0;
        (void) ! ::read (fd, &count, sizeof (count));
    }

    /** Waits for an announcement or a wake-up (timeoutMs < 0: no time-out). True when units may
        have come or gone. */
    bool wait (int timeoutMs)
    {
        pollfd fds[3] {};
        nfds_t count = 0;
        int udevIndex = -1, virtualIndex = -1;

        fds[count++] = { wakeFd, POLLIN, 0 };

        if (virtualFd >= 0)
        {
            virtualIndex = (int) count;
            fds[count++] = { virtualFd, POLLIN, 0 };
        }

       #if TQ7_HAVE_UDEV
        if (monitor != nullptr)
        {
            udevIndex = (int) count;
            fds[count++] = { udev_monitor_get_fd (monitor), POLLIN, 0 };
        }
       #endif

        if (::poll (fds, count, timeoutMs) <= 0)
            return false;

        auto announced = false;

        if ((fds[0].revents & POLLIN) != 0)
            drain (wakeFd);

        if (virtualIndex >= 0 && (fds[virtualIndex].revents & POLLIN) != 0)
        {
            drain (virtualFd);
            announced = true;
        }

       #if TQ7_HAVE_UDEV
        if (udevIndex >= 0 && (fds[udevIndex].revents & POLLIN) != 0)
        {
            while (auto* device = udev_monitor_receive_device (monitor))
                udev_device_unref (device);

            announced = true;
        }
       #else
        juce::ignoreUnused (udevIndex);
       #endif

        return announced;
    }

    int wakeFd = -1;
    int virtualFd = -1;
    int (*openVirtual)() = nullptr;
    void (*closeVirtual) (int) = nullptr;
   #if TQ7_HAVE_UDEV
    struct udev* context = nullptr;
    struct udev_monitor* monitor = nullptr;
    bool udevDaemonRuns = false;
   #endif
   #else
    // Elsewhere only the periodic scan: the thread's own event wakes it.
    explicit Sources (bool) {}
    bool announcesUnits() const { return false; }
   #endif
};

//==============================================================================
DeviceWatcher::DeviceWatcher (HidControlThread& controlThread, bool listenForHotplug)
    : juce::Thread ("Kelvara TQ7 Device Watcher"),
      hid (controlThread),
      sources (std::make_unique<Sources> (listenForHotplug))
{
    hotplugEvents = sources->announcesUnits();

    // A connect that ran (or was refused) may leave the chosen unit to be opened later.
    hid.setConnectionListener ([this] { wake(); });
}

DeviceWatcher::~DeviceWatcher()
{
    stop();
}

void DeviceWatcher::stop()
{
    hid.setConnectionListener (nullptr);
    signalThreadShouldExit();
    wake();
    stopThread (HidControlThread::stopTimeoutMs);
}

void DeviceWatcher::start()
{
    startThread();
}

void DeviceWatcher::wake()
{
   #if JUCE_LINUX
    sources->signal();
   #else
    notify();
   #endif
}

juce::String DeviceWatcher::serialOf (const juce::String& displayName)
{
    // As the control thread reads a name when it connects.
    juce::StringArray tokens;
    tokens.addTokens (displayName, " ", "\"");
    return tokens.size() > 1 ? tokens[1] : juce::String();
}

void DeviceWatcher::choose (const juce::String& name)
{
    {
        const juce::ScopedLock sl (choiceLock);
        chosen = name.isEmpty() ? juce::String (noneName) : name;
        newChoice = true;
    }

    wake();
}

juce::String DeviceWatcher::getChosenUnitHolder() const
{
    const juce::ScopedLock sl (choiceLock);
    return holderText;
}

DeviceWatcher::Units DeviceWatcher::getUnits() const
{
    const juce::ScopedLock sl (choiceLock);
    return units;
}

void DeviceWatcher::showUnits (bool shown)
{
    if (shown)
    {
        if (unitsShown++ == 0)
        {
            unitsShownAnew = true;
            wake();
        }
    }
    else
    {
        --unitsShown;
    }
}

void DeviceWatcher::setUnitsListener (std::function<void()> listener)
{
    unitsListener = std::move (listener);
}

juce::String DeviceWatcher::getChosenName() const
{
    const juce::ScopedLock sl (choiceLock);
    return chosen;
}

void DeviceWatcher::run()
{
    evaluate (true);

    while (! threadShouldExit())
    {
        // Waiting for another window to let go of the chosen unit, or with nothing that
        // announces units: look again in a second. Otherwise sleep until something happens.
        // A window that shows the units sees their "in use" marks within a second.
        const auto periodic = ! hotplugEvents.load() || heldElsewhere.load() || retryEachLook
                              || (unitsShown.load() > 0 && ! listed.isEmpty());

       #if JUCE_LINUX
        const auto announced = sources->wait (periodic ? fallbackIntervalMs : -1);
       #else
        juce::ignoreUnused (periodic);
        wait (fallbackIntervalMs);
        const auto announced = false;
       #endif

        if (threadShouldExit())
            break;

        evaluate (announced || ! hotplugEvents.load());
    }
}

void DeviceWatcher::evaluate (bool rescan)
{
    evaluateChoice (rescan);
    publishUnits();
    ++numLooks;
}

void DeviceWatcher::publishUnits()
{
    // A look at each lock is one system call, and without a window the watcher looks only when
    // something happened: a window that opens finds the marks of the last look.
    // The unit this window has open, is opening or kept while it was away holds its own lock.
    juce::StringArray held;
    const auto ours = hid.getRequestedDeviceName();
    const auto claimed = hid.getClaimedSerial();

    for (const auto& name : listed)
        if (name != ours && ! held.contains (name) && serialOf (name) != claimed
            && UnitLock::isHeldByAnyone (serialOf (name)))
            held.add (name);

    {
        const juce::ScopedLock sl (choiceLock);

        if (units.present == listed && units.heldElsewhere == held)
            return;

        units.present = listed;
        units.heldElsewhere = std::move (held);
    }

    if (unitsListener != nullptr)
        unitsListener();
}

void DeviceWatcher::evaluateChoice (bool rescan)
{
    juce::String name;
    auto fresh = false;

    {
        const juce::ScopedLock sl (choiceLock);
        name = chosen;
        fresh = std::exchange (newChoice, false);
    }

    if (fresh)
        attempted = false;

    // A unit lost to a failed read or write may be back already (plugged out and in between two
    // scans, so that the list never changed): it is opened again, and until that works it is
    // tried at each look while it stays listed. So is a listed unit that could not be opened:
    // an open tried as its announcement came may meet a node not yet (or no longer) there, and
    // the list, unchanged since, would never have it tried again.
    const auto now = juce::Time::getMillisecondCounter();

    if (const auto losses = hid.getNumUnitsLost() + hid.getNumLockRefusals() + hid.getNumOpenFailures();
        losses != lossesSeen)
    {
        lossesSeen = losses;
        retryEachLook = true;
    }

    // At once after the first loss, then once a second: a unit that fails again and again is not
    // tried in a loop.
    if (retryEachLook && (lastRetryMs == 0 || now - lastRetryMs >= (juce::uint32) fallbackIntervalMs))
    {
        attempted = false;
        rescan = true;
        lastRetryMs = now == 0 ? 1 : now;
    }

    // The scan is needed while a unit is chosen or a window shows the units; a new choice, or a
    // window that starts showing them, brings the list up to date. Where units are announced a
    // scan costs nothing while none come or go, so it follows every announcement. The control
    // thread's own list is left alone until a connect needs it.
    const auto shownAnew = unitsShownAnew.exchange (false);
    const auto needed = (name.isNotEmpty() && name != noneName) || unitsShown.load() > 0 || hotplugEvents.load();

    if (needed && (rescan || fresh || shownAnew))
    {
        auto names = hid.getDeviceNames();

        if (names != listed)
        {
            listed = std::move (names);
            attempted = false;
        }
    }

    // Nothing chosen yet: the link is left as it is.
    if (name.isEmpty())
    {
        heldElsewhere = false;
        retryEachLook = false;
        return;
    }

    if (name == noneName)
    {
        heldElsewhere = false;
        retryEachLook = false;

        if (fresh && (hid.isConnectPending() || hid.isConnected() || hid.getClaimedSerial().isNotEmpty()))
            hid.requestDisconnect();

        return;
    }

    // Asked before isConnected: a connect that finishes between the two questions is then
    // seen as open, never as neither pending nor open.
    if (hid.isConnectPending())
        return;

    const auto open = hid.isConnected();
    const auto isChosenOpen = open && hid.getConnectedDeviceName() == name;

    if (! listed.contains (name))
    {
        heldElsewhere = false;
        retryEachLook = false;

        // Gone: it stays this window's, so that no other takes it when it comes back.
        if (isChosenOpen)
            hid.requestDisconnect (true);

        return;
    }

    if (isChosenOpen)
    {
        heldElsewhere = false;
        retryEachLook = false;
        attempted = false;   // should it be closed behind the watcher's back, it is opened again
        return;
    }

    const auto serial = serialOf (name);
    const auto holder = hid.getClaimedSerial() == serial ? UnitLock::HolderInfo() : UnitLock::whoHolds (serial);

    if (holder.held)
    {
        {
            const juce::ScopedLock sl (choiceLock);
            holderText = holder.kindKnown && holder.kind == UnitLock::Holder::command ? "a kelvara-tq7 command"
                       : holder.kindKnown ? "another window"
                       : "another user's program";
        }

        // The unit this window drove before is not the chosen one any more.
        if (open)
            hid.requestDisconnect();

        heldElsewhere = true;
        return;
    }

    // Otherwise a unit is tried once per change of the list, choice or holder, not in a loop.
    const auto letGo = heldElsewhere.exchange (false);

    if (attempted && ! letGo)
        return;

    attempted = true;
    hid.refreshDeviceList();
    hid.requestConnect (name, true);
}
