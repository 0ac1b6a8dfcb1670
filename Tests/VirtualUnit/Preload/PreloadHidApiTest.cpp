// Runs with the preload library in LD_PRELOAD (see Tests/CMakeLists.txt) and linked against a
// fake system hidapi, as the program is against the real one: the virtual units come first in
// the list, the system library's devices after them, and calls on those devices reach it.

#include "FakeSystemHidapi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST (PreloadHidApi, ListsRealUnitsBesideVirtualOnesAndForwardsTheirCalls)
{
    auto& calls = *fake_system_hid_calls();
    ASSERT_EQ (hid_init(), 0);
    EXPECT_EQ (calls.init, 1);

    std::vector<std::wstring> serials;
    unsigned short virtualProduct = 0;
    auto* list = hid_enumerate (0, 0);

    for (auto* info = list; info != nullptr; info = info->next)
    {
        serials.emplace_back (info->serial_number != nullptr ? info->serial_number : L"");

        if (serials.back() == L"VIRT-1")
            virtualProduct = info->product_id;
    }

    EXPECT_EQ (serials, (std::vector<std::wstring> { L"VIRT-1", fakeRealDeviceSerial }));
    EXPECT_EQ (calls.enumerate, 1);

    // The system library frees its own entries, and only those.
    hid_free_enumeration (list);
    EXPECT_EQ (calls.freedEntries, 1);

    // A real unit is opened, written and closed by the system library.
    auto* real = hid_open (TQ7_VENDOR_ID, 1, fakeRealDeviceSerial);
    EXPECT_EQ (real, fake_system_hid_handle());
    const unsigned char report[] { 0x02, 38, 1 };
    EXPECT_EQ (hid_write (real, report, sizeof (report)), (int) sizeof (report));
    hid_close (real);
    EXPECT_EQ (calls.open, 1);
    EXPECT_EQ (calls.write, 1);
    EXPECT_EQ (calls.close, 1);

    // A virtual one never reaches it.
    auto* virtualUnit = hid_open (TQ7_VENDOR_ID, virtualProduct, L"VIRT-1");
    ASSERT_NE (virtualUnit, nullptr);
    EXPECT_NE (virtualUnit, fake_system_hid_handle());
    hid_write (virtualUnit, report, sizeof (report));
    hid_close (virtualUnit);
    EXPECT_EQ (calls.open, 1);
    EXPECT_EQ (calls.write, 1);
    EXPECT_EQ (calls.close, 1);
}
