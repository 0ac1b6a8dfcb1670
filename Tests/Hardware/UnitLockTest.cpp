#include "Hardware/UnitLock.h"

#include <gtest/gtest.h>

#ifndef _WIN32
 #include <signal.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

TEST (UnitLock, OneHolderPerSerialEvenInOneProcess)
{
    UnitLock first ("LOCK-A"), second ("LOCK-A"), other ("LOCK-B");

    EXPECT_FALSE (UnitLock::isHeldByAnyone ("LOCK-A"));
    ASSERT_TRUE (first.tryAcquire());
    EXPECT_TRUE (UnitLock::isHeldByAnyone ("LOCK-A"));
    EXPECT_FALSE (second.tryAcquire());
    EXPECT_FALSE (second.isHeld());
    EXPECT_TRUE (other.tryAcquire());   // another unit is not affected

    first.release();
    EXPECT_FALSE (UnitLock::isHeldByAnyone ("LOCK-A"));
    EXPECT_TRUE (second.tryAcquire());
}

// Needs fork(); on Windows the system ends a lock with its handle, which the other tests show.
#ifndef _WIN32
TEST (UnitLock, IsLetGoWhenItsHolderProcessDies)
{
    int ready[2];
    ASSERT_EQ (pipe (ready), 0);
    const auto child = fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        UnitLock lock ("LOCK-KILLED");
        const char answer = lock.tryAcquire() ? 'y' : 'n';
        (void) ! write (ready[1], &answer, 1);
        pause();
        _exit (0);
    }

    char answer = 0;
    ASSERT_EQ (read (ready[0], &answer, 1), 1);
    EXPECT_EQ (answer, 'y');

    UnitLock mine ("LOCK-KILLED");
    EXPECT_FALSE (mine.tryAcquire());

    kill (child, SIGKILL);
    waitpid (child, nullptr, 0);
    EXPECT_TRUE (mine.tryAcquire());
    close (ready[0]);
    close (ready[1]);
}
#endif

TEST (UnitLock, ASerialCannotNameAFileOutsideTheFolder)
{
    const auto folder = UnitLock::getLockFolder();

    for (auto serial : { "../../etc/passwd", "a/b", "..", "", "x\\y", "TQ7 0001\n" })
    {
        const auto file = UnitLock::getLockFile (serial);
        EXPECT_EQ (file.getParentDirectory(), folder) << serial;
        EXPECT_FALSE (file.getFileName().containsAnyOf ("/\\\n ")) << serial;
    }

    EXPECT_NE (UnitLock::getLockFile ("a/b"), UnitLock::getLockFile ("a%2Fb"));
    EXPECT_NE (UnitLock::getLockFile ("a/b"), UnitLock::getLockFile ("a_b"));
}
