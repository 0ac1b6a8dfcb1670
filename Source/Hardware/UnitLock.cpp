#include "UnitLock.h"

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <fcntl.h>
 #include <sys/file.h>
 #include <unistd.h>
#endif

UnitLock::UnitLock (juce::String serialNumber) : serial (std::move (serialNumber)) {}

UnitLock::~UnitLock()
{
    release();
}

juce::File UnitLock::getLockFolder()
{
    juce::File folder;
    const auto chosen = juce::SystemStats::getEnvironmentVariable ("TQ7_LOCK_DIR", {});

    if (juce::File::isAbsolutePath (chosen))
    {
        folder = juce::File (chosen);
    }
    else
    {
       #if JUCE_WINDOWS
        folder = juce::File::getSpecialLocation (juce::File::windowsLocalAppData).getChildFile ("Kelvara TQ7 Control").getChildFile ("units");
       #else
        const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
        const auto base = juce::File::isAbsolutePath (runtime) ? juce::File (runtime)
                                                               : juce::File::getSpecialLocation (juce::File::tempDirectory);
        folder = base.getChildFile ("kelvara-tq7");
       #endif
    }

    folder.createDirectory();
    return folder;
}

juce::File UnitLock::getLockFile (const juce::String& serialNumber)
{
    juce::String name;
    const auto utf8 = serialNumber.toStdString();

    for (auto c : utf8)
    {
        const auto code = (unsigned char) c;   // not "byte": Windows' headers declare that type

        if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') || code == '-' || code == '_')
            name << (char) code;
        else
            name << "%" << juce::String::toHexString ((int) code).paddedLeft ('0', 2).toUpperCase();
    }

    return getLockFolder().getChildFile ("unit-" + name + ".lock");
}

bool UnitLock::tryAcquire()
{
    // A question lasts one system call; a real holder keeps the lock while its unit is open.
    constexpr int attempts = 5;

    for (int i = 0; i < attempts; ++i)
    {
        if (tryAcquireOnce())
            return true;

        if (i + 1 < attempts)
            juce::Thread::sleep (2);
    }

    return false;
}

#if JUCE_WINDOWS

namespace
{
    HANDLE openLockFile (const juce::File& file)
    {
        return CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    bool lockHandle (HANDLE h, DWORD flags)
    {
        OVERLAPPED overlapped {};
        return LockFileEx (h, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped) != 0;
    }
}

bool UnitLock::tryAcquireOnce()
{
    if (handle != nullptr)
        return true;

    auto h = openLockFile (getLockFile (serial));

    if (h == INVALID_HANDLE_VALUE)
        return false;

    if (! lockHandle (h, LOCKFILE_EXCLUSIVE_LOCK))
    {
        CloseHandle (h);
        return false;
    }

    handle = h;
    return true;
}

void UnitLock::release()
{
    if (handle != nullptr)
    {
        CloseHandle ((HANDLE) handle);   // closing the handle ends the lock
        handle = nullptr;
    }
}

bool UnitLock::isHeld() const noexcept { return handle != nullptr; }

bool UnitLock::isHeldByAnyone (const juce::String& serialNumber)
{
    auto h = openLockFile (getLockFile (serialNumber));

    if (h == INVALID_HANDLE_VALUE)
        return false;

    const auto free = lockHandle (h, 0);
    CloseHandle (h);
    return ! free;
}

#else

namespace
{
    int openLockFile (const juce::File& file)
    {
        return ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
}

bool UnitLock::tryAcquireOnce()
{
    if (descriptor >= 0)
        return true;

    const auto fd = openLockFile (getLockFile (serial));

    if (fd < 0)
        return false;

    // flock, not fcntl locks: those belong to the process, so two instances in one host would
    // share one and each could close the other's.
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return false;
    }

    descriptor = fd;
    return true;
}

void UnitLock::release()
{
    if (descriptor >= 0)
    {
        ::close (descriptor);   // closing the file ends the lock
        descriptor = -1;
    }
}

bool UnitLock::isHeld() const noexcept { return descriptor >= 0; }

bool UnitLock::isHeldByAnyone (const juce::String& serialNumber)
{
    const auto fd = openLockFile (getLockFile (serialNumber));

    if (fd < 0)
        return false;

    const auto free = ::flock (fd, LOCK_SH | LOCK_NB) == 0;
    ::close (fd);
    return ! free;
}

#endif
