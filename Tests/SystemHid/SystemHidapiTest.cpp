// The connection on the system's own hidapi library, as the program and the plug-ins use it.
// No unit needs to be plugged in: with none, every scan and every open replaces the library's
// one error text, which is where unguarded use from two threads goes wrong.

#include "Hardware/HidConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (SystemHidapi, ScanningWhileAnotherConnectionOpensIsSafe)
{
    HidConnection scanner;
    HidConnection opener;
    std::atomic<bool> stop { false };

    // The message thread scans for units while the control thread opens one (here: one that is
    // not there, or not ours); a crash or a sanitizer report is the failure.
    std::thread scanning ([&]
    {
        while (! stop)
            (void) scanner.getDeviceNames();
    });

    for (int i = 0; i < 3000; ++i)
    {
        EXPECT_FALSE (opener.open (HidConnection::defaultVendorId, 0x7FFF, "NO-SUCH-UNIT"));
        opener.close();
    }

    stop = true;
    scanning.join();
    EXPECT_FALSE (opener.isOpen());
}
