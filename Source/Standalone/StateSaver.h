#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{

/** Keeps the processor's state in the settings file while the program runs, so that a crash, a
    power cut or a kill loses no more than the last moments. It looks at the state once a second
    and writes it when it differs from what was written last and has held still since the look
    before, or has waited longestWaitMs: within about two seconds of the last change, and while
    changes go on (a knob held and turned) no more often than that. */
class TonewellEqStateSaver : private Timer
{
public:
    static constexpr int checkIntervalMs = 1000;
    static constexpr int longestWaitMs = 2000;

    using StateSource = std::function<String()>;
    using Writer = std::function<void (const String&)>;

    /** `alreadyStored` is what the settings hold now; the same state is not written again. */
    TonewellEqStateSaver (StateSource stateSource, Writer writer, String alreadyStored);
    ~TonewellEqStateSaver() override;

    void start();

    /** One look at the state, at `nowMs` on the millisecond counter; true when it wrote. */
    bool check (uint32 nowMs);

    /** Sets the values and, when the settings are a file, writes the file now. Several programs
        may share the file: under a lock between processes the file is read again and only these
        keys are set on what it holds, so that keys another program wrote since are kept. The
        framework writes a temporary file beside it and renames it over the old one, so a write
        cut short leaves the previous file whole. */
    static bool writeToSettings (PropertySet& settings, const StringPairArray& values);
    static bool writeToSettings (PropertySet& settings, const String& key, const String& text);

    /** How long a write waits for another program's write to the same file; after that it
        writes all the same (the other one's keys are then read, only not under the lock). */
    static constexpr int settingsLockWaitMs = 3000;

private:
    void timerCallback() override;

    StateSource stateSource;
    Writer writer;
    String written, lastSeen;
    bool pending = false;
    uint32 pendingSinceMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonewellEqStateSaver)
};

} // namespace juce
