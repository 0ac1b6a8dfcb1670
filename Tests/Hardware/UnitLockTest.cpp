#include "Hardware/LinkTestSupport.h"

#include "Hardware/UnitLock.h"

#include <gtest/gtest.h>

#ifndef _WIN32
 #include <unistd.h>
#endif

namespace
{
    /** The lock taken in a process of its own (tq7_lock_holder), which holds it until killed. */
    struct OtherProcess
    {
        explicit OtherProcess (const juce::StringArray& arguments)
        {
            juce::StringArray command;

           #ifndef _WIN32
            // The environment that sudo, su and cron give: no runtime folder, another
            // temporary folder, another home.
            if (arguments.contains ("--bare-environment"))
                command.addArray ({ "/usr/bin/env", "-u", "XDG_RUNTIME_DIR", "TMPDIR=/nonexistent", "HOME=/nonexistent" });
           #endif

            command.add (TQ7_LOCK_HOLDER);

            for (const auto& a : arguments)
                if (a != "--bare-environment")
                    command.add (a);

            started = process.start (command, juce::ChildProcess::wantStdOut);
        }

        ~OtherProcess() { process.kill(); process.waitForProcessToFinish (5000); }

        /** The line the helper printed once it had tried. */
        juce::String answer()
        {
            juce::String line;
            char c = 0;

            while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
                line << c;

            // A Windows program writes its lines ending in CR LF.
            return line.trimCharactersAtEnd ("\r");
        }

        juce::ChildProcess process;
        bool started = false;
    };

    bool runningAsRoot()
    {
       #ifndef _WIN32
        return ::geteuid() == 0;
       #else
        return false;
       #endif
    }
} // namespace

TEST (UnitLock, OneHolderPerSerialEvenInOneProcess)
{
    UnitLock first ("LOCK-A"), second ("LOCK-A"), other ("LOCK-B");

    EXPECT_FALSE (UnitLock::isHeldByAnyone ("LOCK-A"));
    ASSERT_TRUE (first.tryAcquire());
    EXPECT_TRUE (UnitLock::isHeldByAnyone ("LOCK-A"));
    EXPECT_FALSE (second.tryAcquire());
    EXPECT_FALSE (second.isHeld());
    EXPECT_EQ (second.getRefusal(), UnitLock::Refusal::held);
    EXPECT_TRUE (other.tryAcquire());   // another unit is not affected

    first.release();
    EXPECT_FALSE (UnitLock::isHeldByAnyone ("LOCK-A"));
    EXPECT_TRUE (second.tryAcquire());
}

TEST (UnitLock, TellsWhatHoldsTheUnit)
{
    EXPECT_EQ (UnitLock::whoHolds ("LOCK-W").describe(), "");

    UnitLock window ("LOCK-W"), command ("LOCK-C", UnitLock::Holder::command);
    ASSERT_TRUE (window.tryAcquire());
    ASSERT_TRUE (command.tryAcquire());

    EXPECT_EQ (UnitLock::whoHolds ("LOCK-W").describe(), "a Kelvara TQ7 Control window");
    EXPECT_EQ (UnitLock::whoHolds ("LOCK-C").describe(), "another kelvara-tq7 command");
}

TEST (UnitLock, EveryProcessMeetsTheSameLockWhateverItsEnvironmentOrUser)
{
    // What the helper, started in the given way, finds of a unit this process holds, and what
    // this process finds of a unit the helper holds.
    struct Case { const char* what; juce::StringArray extra; bool asRoot; const char* seenThere; const char* seenHere; };
    const Case cases[] {
        { "same environment", {}, false, "busy a Kelvara TQ7 Control window", "a Kelvara TQ7 Control window" },
       #ifndef _WIN32
        { "no runtime folder, other temporary folder and home", { "--bare-environment" }, false,
          "busy a Kelvara TQ7 Control window", "a Kelvara TQ7 Control window" },
        { "another user", { "65534" }, true, "busy another user's program", "another user's program" },
       #endif
    };

    for (const auto& c : cases)
    {
        if (c.asRoot && ! runningAsRoot())
        {
            std::printf ("[ note     ] %s: needs root to become another user, not run\n", c.what);
            continue;
        }

        {
            UnitLock mine ("LOCK-SHARED");
            ASSERT_TRUE (mine.tryAcquire()) << c.what;

            auto arguments = c.extra;
            arguments.insert (0, "LOCK-SHARED");
            arguments.insert (1, "window");
            OtherProcess other (arguments);
            ASSERT_TRUE (other.started) << c.what;
            EXPECT_EQ (other.answer(), c.seenThere) << c.what;
        }

        // Now the other process holds it, and this one is refused.
        auto arguments = c.extra;
        arguments.insert (0, "LOCK-SHARED");
        arguments.insert (1, "window");
        OtherProcess other (arguments);
        ASSERT_TRUE (other.started) << c.what;
        ASSERT_EQ (other.answer(), "held") << c.what;

        UnitLock mine ("LOCK-SHARED");
        EXPECT_FALSE (mine.tryAcquire()) << c.what;
        EXPECT_EQ (mine.getRefusal(), UnitLock::Refusal::held) << c.what;
        EXPECT_EQ (UnitLock::whoHolds ("LOCK-SHARED").describe(), c.seenHere) << c.what;

        // However it ends, the system lets go of it.
        other.process.kill();
        other.process.waitForProcessToFinish (5000);
        EXPECT_TRUE (testhelpers::pumpUntil ([&] { return mine.tryAcquire(); }, 5000)) << c.what;
    }
}

TEST (UnitLock, NothingOfTheLockLivesInAFolder)
{
    // Nothing to plant a link at: the runtime folder (this test run's own) gains no entry.
    const auto runtime = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {}));
    const auto before = runtime.getNumberOfChildFiles (juce::File::findFilesAndDirectories);

    UnitLock lock ("LOCK-NOFILE");
    ASSERT_TRUE (lock.tryAcquire());
    EXPECT_FALSE (runtime.getChildFile ("kelvara-tq7").exists());
    EXPECT_EQ (runtime.getNumberOfChildFiles (juce::File::findFilesAndDirectories), before);
}

TEST (UnitLock, ASerialCannotReachAnotherSerialsLock)
{
    for (auto serial : { "../../etc/passwd", "a/b", "..", "", "x\\y", "TQ7 0001\n" })
        EXPECT_FALSE (UnitLock::getLockName (serial).containsAnyOf ("/\\\n ")) << serial;

    EXPECT_NE (UnitLock::getLockName ("a/b"), UnitLock::getLockName ("a%2Fb"));
    EXPECT_NE (UnitLock::getLockName ("a/b"), UnitLock::getLockName ("a_b"));

    // Long serials are shortened, but two that differ only at the end keep apart.
    const juce::String longSerial = juce::String::repeatedString ("X", 120);
    EXPECT_NE (UnitLock::getLockName (longSerial + "1"), UnitLock::getLockName (longSerial + "2"));

    UnitLock one (longSerial + "1"), two (longSerial + "2");
    EXPECT_TRUE (one.tryAcquire());
    EXPECT_TRUE (two.tryAcquire());
}

//==============================================================================
namespace
{
    struct UnitLockWindowTest : linktest::LinkFixture {};
}

TEST_F (UnitLockWindowTest, AWindowDoesNotGiveUpWhileCommandsHoldTheUnitForMoments)
{
    // A command that lists units takes each one's lock while it asks for the firmware: the
    // window that wants the unit meanwhile waits for it and opens it once it is free.
    auto unit = addUnit ("ABC");
    OtherProcess probe ({ "ABC", "flicker", "1500" });
    ASSERT_TRUE (probe.started);
    ASSERT_EQ (probe.answer(), "flickering");

    processor->chooseDevice ("Kelvara_TQ7 ABC");
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return link().isConnected() && ! linktest::fullStateReports (*unit).empty(); }, 15000));
}
