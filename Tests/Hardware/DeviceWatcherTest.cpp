#include "Hardware/LinkTestSupport.h"

#include "Hardware/UnitLock.h"

// The processor follows its chosen unit with no editor open, as a plug-in in a session does.

using linktest::fullStateReports;

namespace
{
    struct DeviceWatcherTest : linktest::LinkFixture
    {
        bool connectedTo (const juce::String& serial)
        {
            return link().isConnected() && link().getConnectedDeviceName() == HidConnection::displayNameOf (serial);
        }

        /** The unit state the parameters stand for now. */
        virtualunit::State expectedUnitState()
        {
            const auto block = encodeFullState (state().copyState());
            virtualunit::State bytes {};
            std::copy (block.begin(), block.begin() + virtualunit::numStateBytes, bytes.begin());
            return bytes;
        }

        /** Lets any second connect that should not happen reach the unit before the log is read. */
        void settle (virtualunit::Unit& unit)
        {
            EXPECT_TRUE (drain (unit));
            testhelpers::pumpFor (200);
        }
    };
} // namespace

TEST_F (DeviceWatcherTest, WithoutAnEditorTheChosenUnitIsFollowedAsItComesAndGoes)
{
    // Chosen before it is plugged in, as a session opened before the unit is switched on.
    processor->chooseDevice ("Kelvara_TQ7 ABC");
    set ("gain_lo_left", -3.0f);

    auto unit = addUnit ("ABC");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! fullStateReports (*unit).empty(); }, 5000));
    settle (*unit);
    EXPECT_EQ (linktest::connectionReports (*unit), (std::vector<std::string> { "version", "state", "full" }));
    EXPECT_EQ (unit->state(), expectedUnitState());
    EXPECT_EQ (unit->numOpenHandles(), 1);

    unit->setPlugged (false);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! link().isConnected() && unit->numOpenHandles() == 0; }, 5000));
    EXPECT_TRUE (link().getConnectedDeviceName().isEmpty());

    // Changed while the unit is away: it gets these values when it is plugged back.
    set ("gain_hi_right", 6.0f);
    set ("lo_cut_switch_left", 1.0f);
    unit->clearLogs();
    unit->setPlugged (true);

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! fullStateReports (*unit).empty(); }, 5000));
    settle (*unit);
    EXPECT_TRUE (connectedTo ("ABC"));
    EXPECT_EQ (linktest::connectionReports (*unit), (std::vector<std::string> { "version", "state", "full" }));
    EXPECT_EQ (unit->state(), expectedUnitState());

    // The saved state names the chosen unit, even while it is unplugged.
    unit->setPlugged (false);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! link().isConnected(); }, 5000));
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByName ("DEVICE")->getStringAttribute ("device_name"), "Kelvara_TQ7 ABC");
}

TEST_F (DeviceWatcherTest, OtherUnitsComingAndGoingLeaveTheChosenOneAlone)
{
    auto unit = addUnit ("ABC");
    processor->chooseDevice ("Kelvara_TQ7 ABC");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! fullStateReports (*unit).empty(); }, 5000));
    settle (*unit);
    unit->clearLogs();

    auto other = addUnit ("XYZ");
    other->setPlugged (false);
    other->setPlugged (true);
    settle (*unit);

    EXPECT_TRUE (linktest::connectionReports (*unit).empty());
    EXPECT_EQ (other->numOpenHandles(), 0);
    EXPECT_TRUE (connectedTo ("ABC"));

    // Choosing the open unit again opens nothing twice.
    processor->chooseDevice ("Kelvara_TQ7 ABC");
    settle (*unit);
    EXPECT_TRUE (linktest::connectionReports (*unit).empty());

    // Choosing the other one moves over to it.
    processor->chooseDevice ("Kelvara_TQ7 XYZ");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return connectedTo ("XYZ") && ! fullStateReports (*other).empty(); }, 5000));
    EXPECT_EQ (unit->numOpenHandles(), 0);
}

TEST_F (DeviceWatcherTest, ChoosingNoneClosesTheUnitAndItIsNotFollowed)
{
    auto unit = addUnit ("ABC");
    processor->chooseDevice ("Kelvara_TQ7 ABC");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return connectedTo ("ABC"); }, 5000));

    processor->chooseDevice ("None");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! link().isConnected() && unit->numOpenHandles() == 0; }, 5000));

    unit->setPlugged (false);
    unit->setPlugged (true);
    unit->clearLogs();
    addUnit ("XYZ");
    testhelpers::pumpFor (300);
    EXPECT_EQ (unit->numReceivedReports(), 0u);
    EXPECT_FALSE (link().isConnected());
}

TEST_F (DeviceWatcherTest, AUnitHeldElsewhereIsWaitedForWithoutAnythingSent)
{
    auto unit = addUnit ("ABC");

    // Another program that is no window of ours holds the unit, then lets it go.
    UnitLock elsewhere ("ABC");
    ASSERT_TRUE (elsewhere.tryAcquire());
    processor->chooseDevice ("Kelvara_TQ7 ABC");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return processor->getDeviceWatcher().isChosenUnitHeldElsewhere(); }, 5000));

    const auto queued = link().getNumCommandsQueued();
    testhelpers::pumpFor (1500);   // more than one look at the lock
    EXPECT_EQ (link().getNumCommandsQueued(), queued);
    EXPECT_EQ (unit->numReceivedReports(), 0u);

    elsewhere.release();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return connectedTo ("ABC") && ! fullStateReports (*unit).empty(); }, 5000));
    EXPECT_FALSE (processor->getDeviceWatcher().isChosenUnitHeldElsewhere());
}

TEST_F (DeviceWatcherTest, WithNothingToAnnounceUnitsItScansForThem)
{
    // A control thread and a watcher of their own that listen to no announcements.
    HidControlThread thread (state());
    DeviceWatcher watcher (thread, false);
    EXPECT_FALSE (watcher.hasHotplugEvents());
   #if JUCE_LINUX
    EXPECT_TRUE (processor->getDeviceWatcher().hasHotplugEvents());   // the virtual units announce
   #else
    EXPECT_FALSE (processor->getDeviceWatcher().hasHotplugEvents());  // scanning is all there is
   #endif
    watcher.start();
    watcher.choose ("Kelvara_TQ7 ABC");

    auto unit = addUnit ("ABC");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return thread.isConnected() && ! fullStateReports (*unit).empty(); }, 5000));

    unit->setPlugged (false);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! thread.isConnected() && unit->numOpenHandles() == 0; }, 5000));

    unit->setPlugged (true);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return thread.isConnected(); }, 5000));
    watcher.stop();
}
