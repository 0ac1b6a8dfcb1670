#include "UnitLock.h"

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <cerrno>
 #include <cstddef>
 #include <sys/socket.h>
 #include <sys/un.h>
 #include <unistd.h>
#endif

namespace
{
    const char* kindName (UnitLock::Holder kind)
    {
        return kind == UnitLock::Holder::command ? "command" : "window";
    }

    juce::uint64 fnv1a (const std::string& text)
    {
        juce::uint64 hash = 14695981039346656037ull;

        for (auto c : text)
        {
            hash ^= (unsigned char) c;
            hash *= 1099511628211ull;
        }

        return hash;
    }

    juce::String escaped (const juce::String& text)
    {
        juce::String name;

        for (auto c : text.toStdString())
        {
            const auto code = (unsigned char) c;   // not "byte": Windows' headers declare that type

            if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') || code == '-' || code == '_')
                name << (char) code;
            else
                name << "%" << juce::String::toHexString ((int) code).paddedLeft ('0', 2).toUpperCase();
        }

        return name;
    }
} // namespace

UnitLock::UnitLock (juce::String serialNumber, Holder holderKind)
    : serial (std::move (serialNumber)), kind (holderKind)
{
}

UnitLock::~UnitLock()
{
    release();
}

juce::String UnitLock::getLockName (const juce::String& serialNumber)
{
    // Short enough for a socket address (107 bytes) with the scope and the holder's marker.
    auto name = escaped (serialNumber);

    if (name.length() > 40)
        name = name.substring (0, 24) + "~" + juce::String::toHexString ((juce::int64) fnv1a (serialNumber.toStdString()));

    auto scope = juce::SystemStats::getEnvironmentVariable ("TQ7_LOCK_SCOPE", {});

    if (scope.isNotEmpty())
        scope = "~" + juce::String::toHexString ((juce::int64) fnv1a (scope.toStdString()));

    return "kelvara-tq7" + scope + "-unit-" + name;
}

juce::String UnitLock::HolderInfo::describe() const
{
    if (! held)
        return {};

    if (! kindKnown)
        return "another user's program";

    return kind == Holder::command ? "another kelvara-tq7 command" : "a Kelvara TQ7 Control window";
}

bool UnitLock::tryAcquire()
{
    // The unit's questions never take the lock; a command that lists units holds it only while
    // it asks for the firmware. A refusal is tried again for a moment for such short holders.
    constexpr int attempts = 5;

    for (int i = 0; i < attempts; ++i)
    {
        if (tryAcquireOnce())
            return true;

        if (refusal == Refusal::permission || i + 1 == attempts)
            break;

        juce::Thread::sleep (2);
    }

    return false;
}

bool UnitLock::isHeldByAnyone (const juce::String& serialNumber)
{
    return whoHolds (serialNumber).held;
}

#if JUCE_WINDOWS

namespace
{
    std::wstring globalName (const juce::String& name)
    {
        return ("Global\\" + name).toWideCharPointer();
    }

    enum class Found { none, mine, otherUser };

    Found findMutex (const juce::String& name)
    {
        if (auto h = OpenMutexW (SYNCHRONIZE, FALSE, globalName (name).c_str()))
        {
            CloseHandle (h);
            return Found::mine;
        }

        // Created by another user, whose object this one may not open.
        return GetLastError() == ERROR_ACCESS_DENIED ? Found::otherUser : Found::none;
    }
} // namespace

bool UnitLock::tryAcquireOnce()
{
    if (handle != nullptr)
        return true;

    // The mutex exists exactly while a holder keeps it open: whoever creates it holds the unit.
    const auto name = getLockName (serial);
    SetLastError (0);
    auto h = CreateMutexW (nullptr, FALSE, globalName (name).c_str());
    const auto error = GetLastError();

    if (h == nullptr || error == ERROR_ALREADY_EXISTS)
    {
        if (h != nullptr)
            CloseHandle (h);

        refusal = (h == nullptr && error != ERROR_ACCESS_DENIED) ? Refusal::permission : Refusal::held;
        return false;
    }

    handle = h;
    kindHandle = CreateMutexW (nullptr, FALSE, globalName (name + "-" + kindName (kind)).c_str());
    refusal = Refusal::none;
    return true;
}

void UnitLock::release()
{
    if (kindHandle != nullptr)
    {
        CloseHandle ((HANDLE) kindHandle);
        kindHandle = nullptr;
    }

    if (handle != nullptr)
    {
        CloseHandle ((HANDLE) handle);   // the last handle closed ends the lock
        handle = nullptr;
    }
}

bool UnitLock::isHeld() const noexcept { return handle != nullptr; }

UnitLock::HolderInfo UnitLock::whoHolds (const juce::String& serialNumber)
{
    HolderInfo info;
    const auto name = getLockName (serialNumber);
    const auto found = findMutex (name);

    if (found == Found::none)
        return info;

    info.held = true;

    if (found == Found::otherUser)
        return info;

    for (auto k : { Holder::window, Holder::command })
    {
        if (findMutex (name + "-" + kindName (k)) == Found::mine)
        {
            info.kindKnown = true;
            info.kind = k;
        }
    }

    return info;
}

#else

namespace
{
    /** A datagram socket bound to `name` in the abstract namespace; -1 with errno set when the
        name is taken or may not be used. */
    /** The address of `name` in the abstract namespace (sun_path[0] is 0); returns its length. */
    socklen_t abstractAddress (const juce::String& name, sockaddr_un& address)
    {
        address = {};
        address.sun_family = AF_UNIX;
        const auto utf8 = name.toStdString();
        const auto length = juce::jmin (utf8.size(), sizeof (address.sun_path) - 1);
        std::copy (utf8.begin(), utf8.begin() + (std::ptrdiff_t) length, address.sun_path + 1);
        return (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + length);
    }

    int bindName (const juce::String& name)
    {
        sockaddr_un address;
        const auto length = abstractAddress (name, address);
        const auto fd = ::socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return -1;

        if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), length) != 0)
        {
            const auto error = errno;
            ::close (fd);
            errno = error;
            return -1;
        }

        return fd;
    }

    /** Whether someone has bound `name`: a datagram socket connects to a bound name only. */
    bool isBound (const juce::String& name)
    {
        sockaddr_un address;
        const auto length = abstractAddress (name, address);
        const auto fd = ::socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return false;

        const auto bound = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), length) == 0
                        || errno == EPERM || errno == EACCES;   // there, but not ours to reach
        ::close (fd);
        return bound;
    }

    juce::String kindMarker (const juce::String& lockName, UnitLock::Holder kind)
    {
        // Told apart per user: another user's holder is found, but not what it is.
        return lockName + "/" + kindName (kind) + "/" + juce::String ((int) ::getuid());
    }
} // namespace

bool UnitLock::tryAcquireOnce()
{
    if (descriptor >= 0)
        return true;

    const auto name = getLockName (serial);
    const auto fd = bindName (name);

    if (fd < 0)
    {
        refusal = (errno == EACCES || errno == EPERM) ? Refusal::permission : Refusal::held;
        return false;
    }

    descriptor = fd;
    kindDescriptor = bindName (kindMarker (name, kind));
    refusal = Refusal::none;
    return true;
}

void UnitLock::release()
{
    if (kindDescriptor >= 0)
    {
        ::close (kindDescriptor);
        kindDescriptor = -1;
    }

    if (descriptor >= 0)
    {
        ::close (descriptor);   // closing the socket frees the name
        descriptor = -1;
    }
}

bool UnitLock::isHeld() const noexcept { return descriptor >= 0; }

UnitLock::HolderInfo UnitLock::whoHolds (const juce::String& serialNumber)
{
    HolderInfo info;
    const auto name = getLockName (serialNumber);

    if (! isBound (name))
        return info;

    info.held = true;

    for (auto k : { Holder::window, Holder::command })
    {
        if (isBound (kindMarker (name, k)))
        {
            info.kindKnown = true;
            info.kind = k;
        }
    }

    return info;
}

#endif
