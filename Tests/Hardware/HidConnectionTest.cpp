/*
 * Exercises the HID connection against virtual units kept in a shared registry. It covers listing
 * the vendor's units by display name, opening one by exact serial, reading the firmware version
 * and the state, reading change notifications and writing full-state reports. It also covers what
 * happens when a unit is unplugged or answers late. Each test adds units, opens a connection
 * through the fixture helper and drives the unit from the test side by plugging it, turning
 * controls, delaying replies or pushing input reports. It then checks both what the connection
 * returns and what the unit received.
 */
#include "Hardware/HidConnection.h"

#include <VirtualUnit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace virtualunit;

namespace
{
    // The registry is a singleton, so clearing it before and after each test keeps one test's
    // units out of the next.
    struct HidConnectionTest : ::testing::Test
    {
        void SetUp() override { Registry::instance().clear(); }
        void TearDown() override { Registry::instance().clear(); }

        // A unit added with a nullopt firmware never answers version requests, as the silent-unit
        // case below relies on.
        std::shared_ptr<Unit> addUnit (const std::wstring& serial, std::optional<Version> firmware = Version { 1, 0, 4 })
        {
            UnitConfig config;
            config.serialNumber = serial;
            config.firmware = firmware;
            return Registry::instance().add (config);
        }

        bool openUnit (HidConnection& connection, const std::shared_ptr<Unit>& unit)
        {
            // Opens by the unit's own identifiers, with its wide-string serial converted through
            // c_str into a juce::String.
            return connection.open (unit->vendorId(), unit->productId(), juce::String (unit->serialNumber().c_str()));
        }
    };
} // namespace

TEST_F (HidConnectionTest, EnumeratesUnitsOfTheVendorByDisplayName)
{
    HidConnection connection;
    // With an empty registry, both the device list and the name list are empty.
    EXPECT_TRUE (connection.enumerate().empty());
    EXPECT_TRUE (connection.getDeviceNames().isEmpty());

    addUnit (L"ABC");
    addUnit (L"XYZ");
    UnitConfig stranger;
    // A unit with a different vendor identifier is left out, so only ABC and XYZ are listed.
    stranger.vendorId = 0x0bad;
    stranger.serialNumber = L"OTHER";
    Registry::instance().add (stranger);

    const auto devices = connection.enumerate();
    ASSERT_EQ (devices.size(), 2u);
    EXPECT_EQ (devices[0].serialNumber, "ABC");
    EXPECT_EQ (devices[0].manufacturer, "Brisquel Audio");
    EXPECT_EQ (devices[0].vendorId, HidConnection::defaultVendorId);
    // Each display name is a fixed prefix and a space followed by the serial, listed in the order
    // the units were added.
    EXPECT_EQ (connection.getDeviceNames(), juce::StringArray ({ "Kelvara_TQ7 ABC", "Kelvara_TQ7 XYZ" }));
}

TEST_F (HidConnectionTest, LeavesOtherProductsOfTheVendorAlone)
{
    // The vendor identifier is shared by many makers' devices, one product identifier each.
    auto unit = addUnit (L"TQ7-0001");
    UnitConfig key;
    // This unit has the same vendor identifier but a different product identifier, so enumerate
    // skips it and open refuses it.
    key.productId = 0xbeee;
    key.serialNumber = L"203A3BA5";
    auto other = Registry::instance().add (key);
    HidConnection connection;

    const auto devices = connection.enumerate();
    ASSERT_EQ (devices.size(), 1u);
    EXPECT_EQ (devices[0].serialNumber, "TQ7-0001");
    EXPECT_EQ (devices[0].productId, HidConnection::defaultProductId);

    EXPECT_FALSE (connection.open (other->vendorId(), other->productId(), "203A3BA5"));
    EXPECT_FALSE (connection.open (unit->vendorId(), 0, "203A3BA5"));   // 0 matches any product in hidapi
    EXPECT_EQ (other->numOpenHandles(), 0);
    EXPECT_TRUE (openUnit (connection, unit));
}

TEST_F (HidConnectionTest, ReadsTheFirmwareVersionWithItsReportId)
{
    // The unit answers 1, 0, 4, 3: report ID 1 and version 0.4.3.
    auto unit = addUnit (L"ABC", Version { 0, 4, 3 });
    HidConnection connection;
    ASSERT_TRUE (openUnit (connection, unit));
    // Opening alone does not read the version. It stays default-constructed until
    // readFirmwareVersion is called.
    EXPECT_EQ (connection.getFirmwareVersion(), (FirmwareVersion {}));

    connection.readFirmwareVersion();
    EXPECT_EQ (connection.getFirmwareVersion(), (FirmwareVersion { 0, 4, 3 }));

    const auto reports = unit->receivedReports();
    ASSERT_EQ (reports.size(), 1u);
    // The version request is the only report the unit receives, and it is exactly these three
    // bytes.
    EXPECT_EQ (reports[0].bytes, (std::vector<uint8_t> { 0x02, 0xFF, 0xEE }));

    connection.close();
    // Closing resets the stored version, so a reopened unit is never shown with a stale one.
    EXPECT_EQ (connection.getFirmwareVersion(), (FirmwareVersion {}));
    connection.close();   // twice is harmless
    EXPECT_FALSE (connection.isOpen());
}

TEST_F (HidConnectionTest, NoTimelyVersionReplyLeavesTheVersionUnknownWhileOpen)
{
    // The reply wait is 200 ms; a late reply comes far beyond it, so that a busy machine cannot
    // make it count.
    struct Case { const char* what; std::optional<Version> firmware; int replyDelayMs; bool knobTurnedFirst; };
    // Each case uses a fresh registry. In all three, the version must stay unknown and the
    // connection stay open, so a missed reply never closes the handle.
    const Case cases[] {
        { "silent unit", std::nullopt, 0, false },
        { "late reply", Version { 0, 4, 1 }, 1000, false },
        { "notification read in place of the reply", Version { 0, 4, 1 }, 1000, true },
    };

    for (const auto& c : cases)
    {
        Registry::instance().clear();
        auto unit = addUnit (L"ABC", c.firmware);
        unit->setReplyDelayMs (c.replyDelayMs);
        HidConnection connection;
        ASSERT_TRUE (openUnit (connection, unit)) << c.what;

        // Turning a control first puts a notification where the reply is awaited, and it must not
        // be read as the version.
        if (c.knobTurnedFirst)
            unit->turnControl (12, 40);

        connection.readFirmwareVersion();
        EXPECT_TRUE (connection.isOpen()) << c.what;
        EXPECT_EQ (connection.getFirmwareVersion(), (FirmwareVersion {})) << c.what;
        EXPECT_FALSE (connection.getFirmwareVersion().isKnown()) << c.what;
    }
}

TEST_F (HidConnectionTest, StateReplyLandsInPositionsZeroToThirtySix)
{
    auto unit = addUnit (L"ABC");
    State state;
    // Byte i holds i + 1, so any shift between the reply and the store shows up; position 0 must
    // read 1, not 0 or 2.
    for (int i = 0; i < numStateBytes; ++i)
        state[(size_t) i] = (uint8_t) (i + 1);
    unit->setState (state);

    HidConnection connection;
    ASSERT_TRUE (openUnit (connection, unit));

    std::array<juce::uint8, 38> store {};
    EXPECT_TRUE (connection.requestState (store.data()));

    for (int i = 0; i < numStateBytes; ++i)
        EXPECT_EQ (store[(size_t) i], i + 1) << i;

    // The last report the unit received is the three-byte state request.
    EXPECT_EQ (unit->receivedReports().back().bytes, (std::vector<uint8_t> { 0x02, 0xFF, 0xFF }));
}

TEST_F (HidConnectionTest, NotificationInsteadOfAReplyLeavesTheStoredStateAlone)
{
    auto unit = addUnit (L"ABC");
    unit->setReplyDelayMs (1000);
    HidConnection connection;
    ASSERT_TRUE (openUnit (connection, unit));

    // Filled with 7 so that any write into the store, even a partial one, would be seen.
    std::array<juce::uint8, 38> store;
    store.fill (7);
    unit->turnControl (12, 40);
    // The notification arrives within the wait and the real reply only after 1000 ms, so
    // requestState returns false and copies nothing.
    EXPECT_FALSE (connection.requestState (store.data()));

    for (auto byte : store)
        EXPECT_EQ (byte, 7);
}

TEST_F (HidConnectionTest, ReadsChangeNotifications)
{
    auto unit = addUnit (L"ABC");
    HidConnection connection;
    ASSERT_TRUE (openUnit (connection, unit));

    std::array<juce::uint8, 38> buffer {};
    // With nothing pending and a timeout of 0, the read returns 0 at once instead of blocking.
    EXPECT_EQ (connection.readReport (buffer.data(), 0), 0);

    unit->sendInputReport ({ 2, 12, 40 });
    // The read returns 2 and puts 12 and 40 at the start of the buffer, so the input report's
    // first byte is not copied.
    EXPECT_EQ (connection.readReport (buffer.data(), 0), 2);
    EXPECT_EQ (buffer[0], 12);
    EXPECT_EQ (buffer[1], 40);
}

TEST_F (HidConnectionTest, OpensOnlyTheUnitWithThatSerial)
{
    auto abc = addUnit (L"ABC");
    auto abcd = addUnit (L"ABCD");
    HidConnection connection;

    // Serial matching is exact: the prefix AB opens nothing, and ABCD opens only that unit, not
    // ABC.
    EXPECT_FALSE (connection.open (abc->vendorId(), abc->productId(), "AB"));
    ASSERT_TRUE (connection.open (abc->vendorId(), abc->productId(), "ABCD"));
    EXPECT_EQ (abcd->numOpenHandles(), 1);
    EXPECT_EQ (abc->numOpenHandles(), 0);
    connection.close();
    EXPECT_EQ (abcd->numOpenHandles(), 0);
}

TEST_F (HidConnectionTest, UnpluggedUnitFailsWithoutHarm)
{
    auto unit = addUnit (L"ABC");
    HidConnection connection;
    ASSERT_TRUE (openUnit (connection, unit));

    unit->setPlugged (false);
    // An unplugged unit drops out of the name list at once.
    EXPECT_TRUE (connection.getDeviceNames().isEmpty());

    std::array<juce::uint8, 38> buffer;
    buffer.fill (9);
    // The read fails with -1, leaves the buffer untouched and closes the connection.
    EXPECT_EQ (connection.readReport (buffer.data(), 0), -1);
    EXPECT_EQ (buffer[0], 9);
    EXPECT_FALSE (connection.isOpen());   // the failed read closed the dead handle

    // With the handle closed, a write returns false and nothing reaches the unit, and
    // readFirmwareVersion leaves the version unknown.
    EXPECT_FALSE (connection.write (makeFullStateReport ({})));
    EXPECT_EQ (unit->numReceivedReports(), 0u);

    connection.readFirmwareVersion();
    EXPECT_FALSE (connection.getFirmwareVersion().isKnown());

    connection.close();
    // Opening fails while the unit is unplugged and succeeds once it is plugged back.
    EXPECT_FALSE (openUnit (connection, unit));

    unit->setPlugged (true);
    EXPECT_EQ (connection.getDeviceNames(), juce::StringArray ({ "Kelvara_TQ7 ABC" }));
    EXPECT_TRUE (openUnit (connection, unit));
}

TEST_F (HidConnectionTest, FullStateReportReachesTheUnit)
{
    auto unit = addUnit (L"ABC");
    HidConnection connection;
    ASSERT_TRUE (openUnit (connection, unit));

    // Positions 3 and 35 of the block land at the same positions of the unit's state.
    StateBlock block {};
    block[3] = 14;
    block[35] = 40;
    connection.write (makeFullStateReport (block));

    const auto reports = unit->receivedReports();
    ASSERT_EQ (reports.size(), 1u);
    // The report goes out as 63 bytes even though most of the block is zero.
    EXPECT_EQ (reports[0].bytes.size(), 63u);
    EXPECT_EQ (unit->state()[3], 14);
    EXPECT_EQ (unit->state()[35], 40);
}

TEST_F (HidConnectionTest, AFailedWriteClosesTheUnitAndCountsAsNotSent)
{
    // Unplugged and plugged in again: the unit is there, but the old handle is dead.
    auto unit = addUnit (L"ABC");
    HidConnection connection;
    ASSERT_TRUE (openUnit (connection, unit));
    unit->setPlugged (false);
    unit->setPlugged (true);

    // After the replug the unit is listed again but the old handle is dead. The write returns
    // false and closes the connection, and only a fresh open lets writes reach the unit.
    EXPECT_FALSE (connection.write (makeFullStateReport ({})));
    EXPECT_FALSE (connection.isOpen());
    EXPECT_EQ (unit->numReceivedReports(), 0u);

    ASSERT_TRUE (openUnit (connection, unit));
    EXPECT_TRUE (connection.write (makeFullStateReport ({})));
    EXPECT_EQ (unit->numReceivedReports(), 1u);
}

TEST_F (HidConnectionTest, ARequestTakesOnlyItsOwnReply)
{
    // What the unit sends in the moment it answers a state request, and what the request makes
    // of it. The unit's state is 1, 2, 3 ...; any other reply read as the state would show.
    struct Case
    {
        const char* what;
        // Raw input reports pushed ahead of the request.
        std::vector<std::vector<uint8_t>> beforeReply;
        int replyDelayMs;
        UnitReply::Outcome outcome;
        // Index and value pairs the request hands to its callback, in arrival order.
        std::vector<std::pair<int, int>> passedOn;
    };

    // Only the notifications are passed on, in order, as (12, 40) and (3, 14); a version reply or
    // a two-byte report is dropped without being read as the state. With a 1000 ms delay the wait
    // ends first, so the outcome is timedOut.
    const Case cases[] {
        { "the reply alone", {}, 0, UnitReply::Outcome::reply, {} },
        { "a notification first", { { 2, 12, 40 }, { 2, 3, 14 } }, 0, UnitReply::Outcome::reply, { { 12, 40 }, { 3, 14 } } },
        { "a version reply first", { { 1, 0, 4, 6 } }, 0, UnitReply::Outcome::reply, {} },
        { "a report too short for any reply", { { 1, 7 } }, 0, UnitReply::Outcome::reply, {} },
        { "silence", {}, 1000, UnitReply::Outcome::timedOut, {} },
        { "a version reply, then silence", { { 1, 0, 4, 6 } }, 1000, UnitReply::Outcome::timedOut, {} },
    };

    State state;
    for (int i = 0; i < numStateBytes; ++i)
        state[(size_t) i] = (uint8_t) (i + 1);

    for (const auto& c : cases)
    {
        Registry::instance().clear();
        auto unit = addUnit (L"ABC");
        unit->setState (state);
        unit->setReplyDelayMs (c.replyDelayMs);
        HidConnection connection;
        ASSERT_TRUE (openUnit (connection, unit)) << c.what;

        // The stray reports come at once, ahead of a reply that may be late.
        for (const auto& report : c.beforeReply)
            unit->sendInputReport (report);

        std::vector<std::pair<int, int>> passedOn;
        const auto reply = connection.request (UnitRequest::state, [&] (juce::uint8 i, juce::uint8 v) { passedOn.emplace_back (i, v); });

        EXPECT_EQ (reply.outcome, c.outcome) << c.what;
        EXPECT_EQ (passedOn, c.passedOn) << c.what;
        // None of these outcomes closes the connection.
        EXPECT_TRUE (connection.isOpen()) << c.what;

        for (int i = 0; i < numStateBytes; ++i)
            EXPECT_EQ (reply.payload[(size_t) i], c.outcome == UnitReply::Outcome::reply ? i + 1 : 0) << c.what << " " << i;
    }
}

TEST_F (HidConnectionTest, AReplyTooLateForItsRequestIsNotTheNextOnesAnswer)
{
    auto unit = addUnit (L"ABC", Version { 0, 4, 6 });
    // Replies come 300 ms late, so a 50 ms wait times out while the reply is still on its way.
    unit->setReplyDelayMs (300);
    HidConnection connection;
    ASSERT_TRUE (openUnit (connection, unit));

    State before {};
    before[3] = 11;
    unit->setState (before);
    EXPECT_EQ (connection.request (UnitRequest::state, {}, 50).outcome, UnitReply::Outcome::timedOut);

    // The unit answers in order: the first reply, late, then the second one's.
    State after {};
    after[3] = 22;
    unit->setState (after);
    // The first request's late reply arrives during this wait and must be skipped. The expected 22
    // is the state set just before this request.
    const auto reply = connection.request (UnitRequest::state, {}, 3000);
    ASSERT_EQ (reply.outcome, UnitReply::Outcome::reply);
    EXPECT_EQ (reply.payload[3], 22);

    // Likewise a version reply too late for its request is not read as the state.
    EXPECT_EQ (connection.request (UnitRequest::version, {}, 50).outcome, UnitReply::Outcome::timedOut);
    unit->setState (before);
    // Here the stale reply is a version reply. The state request waits past it and returns 11, the
    // state set just before.
    const auto state = connection.request (UnitRequest::state, {}, 3000);
    ASSERT_EQ (state.outcome, UnitReply::Outcome::reply);
    EXPECT_EQ (state.payload[3], 11);
}

TEST_F (HidConnectionTest, AUnitUnpluggedDuringTheWaitIsGone)
{
    auto unit = addUnit (L"ABC");
    unit->setReplyDelayMs (5000);
    HidConnection connection;
    ASSERT_TRUE (openUnit (connection, unit));

    // The thread waits until the request has reached the unit, then unplugs it while the 5000 ms
    // reply delay still holds the request waiting.
    std::thread unplug ([&] { unit->waitForReports (1, 5000); unit->setPlugged (false); });
    const auto reply = connection.request (UnitRequest::state, {}, 10000);
    unplug.join();

    // An unplug during the wait gives gone rather than timedOut, and it closes the connection.
    EXPECT_EQ (reply.outcome, UnitReply::Outcome::gone);
    EXPECT_FALSE (connection.isOpen());
}

TEST_F (HidConnectionTest, AskingWhetherAUnitIsOpenNeverWaitsForARead)
{
    // A window asks on the message thread while the control thread waits for a silent unit.
    auto unit = addUnit (L"ABC");
    unit->setReplyDelayMs (60000);
    HidConnection connection;
    ASSERT_TRUE (openUnit (connection, unit));

    std::atomic<bool> waitEnded { false };
    // The reader waits up to 30 s for a unit that replies only after 60 s, so the wait is still
    // running when isOpen is asked.
    std::thread reader ([&] { connection.request (UnitRequest::state, {}, 30000); waitEnded = true; });
    ASSERT_TRUE (unit->waitForReports (1, 5000));   // the request is out: the wait is on

    EXPECT_TRUE (connection.isOpen());
    EXPECT_FALSE (waitEnded.load());   // answered while the read still waits

    unit->setPlugged (false);   // ends the wait
    reader.join();
    // The unplug ends the request and leaves the handle closed.
    EXPECT_FALSE (connection.isOpen());
}
