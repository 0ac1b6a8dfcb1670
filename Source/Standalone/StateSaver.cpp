#include "StateSaver.h"

#include <juce_data_structures/juce_data_structures.h>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <unistd.h>
#endif

namespace juce
{

TonewellEqStateSaver::TonewellEqStateSaver (StateSource stateSourceToUse, Writer writerToUse, String alreadyStored)
    : stateSource (std::move (stateSourceToUse)),
      writer (std::move (writerToUse)),
      written (alreadyStored),
      lastSeen (std::move (alreadyStored))
{
}

TonewellEqStateSaver::~TonewellEqStateSaver()
{
    stopTimer();
}

void TonewellEqStateSaver::start()
{
    startTimer (checkIntervalMs);
}

void TonewellEqStateSaver::timerCallback()
{
    check (Time::getMillisecondCounter());
}

bool TonewellEqStateSaver::check (uint32 nowMs)
{
    const auto text = stateSource();

    if (text == written)
    {
        pending = false;
        lastSeen = text;
        return false;
    }

    if (! pending)
    {
        pending = true;
        pendingSinceMs = nowMs;
    }

    const auto heldStill = text == lastSeen;
    lastSeen = text;

    if (! heldStill && nowMs - pendingSinceMs < (uint32) longestWaitMs)
        return false;

    writer (text);
    written = text;
    pending = false;
    return true;
}

namespace
{
    /** Keeps other programs' writes to one settings file out while it is held: a lock file beside
        the settings file, in the user's own folder (no link is followed to it), or on Windows a
        named mutex of the session. The system lets go of it when its process ends. */
    class SettingsFileLock
    {
    public:
        explicit SettingsFileLock (const File& settingsFile)
        {
           #if JUCE_WINDOWS
            lock = std::make_unique<InterProcessLock> ("KelvaraTQ7Settings_"
                                                       + String::toHexString (settingsFile.getFullPathName().toLowerCase().hashCode64()));
            if (! lock->enter (TonewellEqStateSaver::settingsLockWaitMs))
                lock = nullptr;
           #else
            settingsFile.getParentDirectory().createDirectory();
            const auto path = settingsFile.getFullPathName() + ".lock";
            descriptor = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);

            if (descriptor < 0)
                return;

            const auto end = Time::getMillisecondCounter() + (uint32) TonewellEqStateSaver::settingsLockWaitMs;

            while (::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
            {
                if ((errno != EWOULDBLOCK && errno != EINTR) || Time::getMillisecondCounter() > end)
                {
                    ::close (descriptor);
                    descriptor = -1;
                    return;
                }

                Thread::sleep (2);
            }
           #endif
        }

        ~SettingsFileLock()
        {
           #if JUCE_WINDOWS
            if (lock != nullptr)
                lock->exit();
           #else
            if (descriptor >= 0)
                ::close (descriptor);   // lets go of the lock
           #endif
        }

    private:
       #if JUCE_WINDOWS
        std::unique_ptr<InterProcessLock> lock;
       #else
        int descriptor = -1;
       #endif

        JUCE_DECLARE_NON_COPYABLE (SettingsFileLock)
    };
} // namespace

bool TonewellEqStateSaver::writeToSettings (PropertySet& settings, const StringPairArray& values)
{
    auto* file = dynamic_cast<PropertiesFile*> (&settings);

    if (file == nullptr)
    {
        for (const auto& key : values.getAllKeys())
            settings.setValue (key, values[key]);

        return true;
    }

    const SettingsFileLock lock (file->getFile());

    // What other programs wrote since this one last read the file; a file that cannot be read
    // leaves what this program holds.
    file->reload();

    for (const auto& key : values.getAllKeys())
        settings.setValue (key, values[key]);

    return file->save();
}

bool TonewellEqStateSaver::writeToSettings (PropertySet& settings, const String& key, const String& text)
{
    StringPairArray values;
    values.set (key, text);
    return writeToSettings (settings, values);
}

} // namespace juce
