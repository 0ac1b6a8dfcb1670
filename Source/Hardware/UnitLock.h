#pragma once

#include <juce_core/juce_core.h>

/** Who drives a unit: a lock per serial number, held by the one window (standalone program or
    plug-in instance) or command that talks to it. Every process of every user on the machine
    meets the same lock, whatever its environment: on Linux it is a socket name in the abstract
    namespace, on Windows a named mutex in the global namespace. Neither lives in a folder, so
    there is nothing to plant a link at and no folder whose owner matters. The operating system
    lets go of it when its holder's process ends, however it ends, so a crashed holder never
    keeps a unit.

    Two locks on the same serial exclude each other even inside one process (two plug-in
    instances in one host). Asking whether a unit is held never takes its lock, so the question
    never makes a window that wants the unit give up.

    TQ7_LOCK_SCOPE, when set, keeps the locks of one test run apart from every other's. */
class UnitLock
{
public:
    /** What holds a unit; told to whoever finds it held. */
    enum class Holder { window, command };

    /** Why tryAcquire failed. */
    enum class Refusal { none, held, permission };

    /** What a question about a unit found out. */
    struct HolderInfo
    {
        bool held = false;
        bool kindKnown = false;     // set when the holder belongs to this user
        Holder kind = Holder::window;
        bool permissionDenied = false;

        /** "a Kelvara TQ7 Control window", "another kelvara-tq7 command" or "another user's
            program"; empty when free. */
        juce::String describe() const;
    };

    explicit UnitLock (juce::String serialNumber, Holder holderKind = Holder::window);
    ~UnitLock();

    /** Takes the lock without waiting for a holder; true when this object holds it afterwards. */
    bool tryAcquire();
    void release();
    bool isHeld() const noexcept;

    /** Why the last tryAcquire failed. */
    Refusal getRefusal() const noexcept { return refusal; }

    const juce::String& getSerialNumber() const noexcept { return serial; }

    /** True when anyone holds the lock for this serial, this process included. */
    static bool isHeldByAnyone (const juce::String& serialNumber);

    /** Whether, and by what, the unit is held; asks without taking the lock. */
    static HolderInfo whoHolds (const juce::String& serialNumber);

    /** The lock's name for a serial. The serial comes from the unit, so everything but letters,
        digits, '-' and '_' is written as %XX, and a long one is shortened with a hash of the
        whole: no serial can reach another serial's lock. */
    static juce::String getLockName (const juce::String& serialNumber);

private:
    bool tryAcquireOnce();

    juce::String serial;
    Holder kind;
    Refusal refusal = Refusal::none;
   #if JUCE_WINDOWS
    void* handle = nullptr;
    void* kindHandle = nullptr;
   #else
    int descriptor = -1;
    int kindDescriptor = -1;
   #endif

    JUCE_DECLARE_NON_COPYABLE (UnitLock)
};
