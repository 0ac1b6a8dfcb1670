// Takes a unit's lock in a process of its own, for the tests of the lock across processes:
//   tq7_lock_holder SERIAL window|command [USER_ID]   holds it until killed
//   tq7_lock_holder SERIAL flicker MS                 takes and lets go of it again and again
//                                                     for MS milliseconds, as a command that
//                                                     lists units does
// It prints "held", "busy HOLDER" or "denied" on a line of its own once it has tried.

#include "Hardware/UnitLock.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef _WIN32
 #include <unistd.h>
#endif

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;

    const juce::String serial (argv[1]);
    const std::string mode (argv[2]);

    if (mode == "flicker")
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) (argc > 3 ? std::atoi (argv[3]) : 1000);
        std::printf ("flickering\n");
        std::fflush (stdout);

        while (juce::Time::getMillisecondCounter() < end)
        {
            {
                UnitLock lock (serial, UnitLock::Holder::command);

                if (lock.tryAcquire())
                    juce::Thread::sleep (4);
            }

            juce::Thread::sleep (4);
        }

        return 0;
    }

   #ifndef _WIN32
    // Run as root, the holder becomes another user before it takes the lock.
    if (argc > 3)
    {
        const auto id = (uid_t) std::atoi (argv[3]);

        if (setgid (id) != 0 || setuid (id) != 0)
        {
            std::printf ("no such user\n");
            return 2;
        }
    }
   #endif

    UnitLock lock (serial, mode == "command" ? UnitLock::Holder::command : UnitLock::Holder::window);

    if (lock.tryAcquire())
        std::printf ("held\n");
    else if (lock.getRefusal() == UnitLock::Refusal::permission)
        std::printf ("denied\n");
    else
        std::printf ("busy %s\n", UnitLock::whoHolds (serial).describe().toRawUTF8());

    std::fflush (stdout);

    for (;;)
        juce::Thread::sleep (1000);
}
