#pragma once

#include <juce_core/juce_core.h>

/** Who drives a unit: an advisory lock per serial number, held by the one window (standalone
    program, plug-in instance or command) that talks to it. The operating system lets go of it
    when its holder's process ends, however it ends, so a crashed holder never keeps a unit.

    Two locks on the same serial exclude each other even inside one process (two plug-in
    instances in one host), because each holds its own open file.

    The lock files live in $XDG_RUNTIME_DIR/kelvara-tq7 (the temporary folder when that is not
    set; on Windows the local application-data folder); TQ7_LOCK_DIR names another folder, which
    tests use. */
class UnitLock
{
public:
    explicit UnitLock (juce::String serialNumber);
    ~UnitLock();

    /** Takes the lock without waiting for a holder; true when this object holds it afterwards.
        A refusal is tried again for a few milliseconds, since isHeldByAnyone (another window's
        device list, this program's own watcher) holds the lock for the moment of its question. */
    bool tryAcquire();
    void release();
    bool isHeld() const noexcept;

    const juce::String& getSerialNumber() const noexcept { return serial; }

    /** True when anyone holds the lock for this serial, this process included: asks without
        keeping the lock longer than the question lasts. */
    static bool isHeldByAnyone (const juce::String& serialNumber);

    /** The folder the lock files are kept in (created when missing). */
    static juce::File getLockFolder();

    /** The lock file of a serial. The serial comes from the unit, so everything but letters,
        digits, '-' and '_' is written as %XX: no serial can name a file outside the folder. */
    static juce::File getLockFile (const juce::String& serialNumber);

private:
    bool tryAcquireOnce();

    juce::String serial;
   #if JUCE_WINDOWS
    void* handle = nullptr;
   #else
    int descriptor = -1;
   #endif

    JUCE_DECLARE_NON_COPYABLE (UnitLock)
};
