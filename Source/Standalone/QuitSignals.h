#pragma once

#include <juce_events/juce_events.h>

#include <csignal>
#include <functional>

namespace juce
{

/** Turns SIGTERM and SIGINT (Ctrl-C in a terminal) into a call on the message thread, so that
    the program can store its state and quit as it does when its window is closed. The handler
    only writes a byte to a pipe that the message loop watches; a second signal of the same kind
    ends the program at once, for when the first quit hangs. One at a time per process.
    On Linux only: Windows asks a windowed program to quit with window messages, which the
    framework already turns into the same quit. */
class TonewellEqQuitSignals
{
public:
    explicit TonewellEqQuitSignals (std::function<void()> onSignal);

    /** Gives both signals back to the handlers they had before. */
    ~TonewellEqQuitSignals();

    bool isActive() const noexcept { return readFd >= 0; }

private:
    std::function<void()> onSignal;
    int readFd = -1;
   #if JUCE_LINUX
    struct sigaction previousTerm {}, previousInt {};
   #endif

    JUCE_DECLARE_NON_COPYABLE (TonewellEqQuitSignals)
};

} // namespace juce
