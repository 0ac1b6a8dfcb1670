/*
 * Turns SIGTERM and SIGINT into a callback on the message thread. The signal handler writes one
 * byte into a non-blocking pipe, and the event loop's callback on the read end drains the pipe and
 * calls onSignal. The static write descriptor is what the handler and the object share, and the
 * destructor restores the earlier handlers before closing both ends.
 */
#include "QuitSignals.h"

#if JUCE_LINUX
 #include <atomic>
 #include <cerrno>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace juce
{

#if JUCE_LINUX
namespace
{
    // The handler sees only this value; -1 means there is no pipe and nothing is written.
    std::atomic<int> signalWriteFd { -1 };

    void writeSignalToPipe (int signalNumber)
    {
        // Only async-signal-safe calls here: the message loop does the rest.
        const auto savedErrno = errno;
        const auto byte = (unsigned char) signalNumber;

        if (const auto fd = signalWriteFd.load(); fd >= 0)
            [[maybe_unused]] const auto written = ::write (fd, &byte, 1);

        // errno is restored because the interrupted code may be inspecting it.
        errno = savedErrno;
    }
} // namespace

TonewellEqQuitSignals::TonewellEqQuitSignals (std::function<void()> onSignalToUse)
    : onSignal (std::move (onSignalToUse))
{
    jassert (signalWriteFd.load() < 0);   // one at a time

    int fds[2] {};

    // Because the pipe is non-blocking, the handler cannot block on a full pipe and the drain loop
    // ends when the pipe is empty.
    if (signalWriteFd.load() >= 0 || ::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    readFd = fds[0];
    signalWriteFd = fds[1];

    LinuxEventLoop::registerFdCallback (readFd, [this] (int fd)
    {
        unsigned char bytes[16];
        // Every pending byte is read, so several signals in a row produce a single call.
        while (::read (fd, bytes, sizeof (bytes)) > 0) {}

        if (onSignal != nullptr)
            onSignal();
    });

    struct sigaction action {};
    action.sa_handler = writeSignalToPipe;
    sigemptyset (&action.sa_mask);
    // SA_RESETHAND: the next signal of the kind acts as if the program had never caught it.
    action.sa_flags = (int) (SA_RESTART | SA_RESETHAND);
    ::sigaction (SIGTERM, &action, &previousTerm);
    ::sigaction (SIGINT, &action, &previousInt);
}

TonewellEqQuitSignals::~TonewellEqQuitSignals()
{
    if (readFd < 0)
        return;

    ::sigaction (SIGTERM, &previousTerm, nullptr);
    ::sigaction (SIGINT, &previousInt, nullptr);

    LinuxEventLoop::unregisterFdCallback (readFd);

    // The handlers are already restored by this point; the descriptor is cleared before both ends
    // are closed.
    const auto writeFd = signalWriteFd.exchange (-1);
    ::close (writeFd);
    ::close (readFd);
}

#else
TonewellEqQuitSignals::TonewellEqQuitSignals (std::function<void()> onSignalToUse)
    : onSignal (std::move (onSignalToUse))
{
}

TonewellEqQuitSignals::~TonewellEqQuitSignals() = default;
#endif

} // namespace juce
