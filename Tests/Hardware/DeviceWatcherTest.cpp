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

        /** The unit's start-up state with some bytes changed. */
        static virtualunit::State unitStateWith (std::initializer_list<std::pair<int, uint8_t>> changes)
        {
            auto bytes = virtualunit::defaultState();

            for (const auto& [index, value] : changes)
                bytes[(size_t) index] = value;

            return bytes;
        }

        /** Waits until the watcher has looked at everything that happened so far and the control
            thread has run whatever that look queued: a second connect that should not happen
            has reached the unit by then. */
        void settle (virtualunit::Unit& unit)
        {
            lookOnce();
            EXPECT_TRUE (drain (unit));
        }

        /** The same with no unit open: the queue has run empty after the look. */
        void settleWithNothingOpen()
        {
            lookOnce();
            EXPECT_TRUE (testhelpers::pumpUntil ([&] { return link().getQueueLength() == 0; }, 5000));
        }

        /** Has the watcher look once more, and waits until that look is done. */
        void lookOnce()
        {
            auto& watcher = processor->getDeviceWatcher();
            const auto looks = watcher.getNumLooks();
            watcher.lookAgain();
            EXPECT_TRUE (testhelpers::pumpUntil ([&] { return watcher.getNumLooks() > looks; }, 5000));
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
    EXPECT_EQ (unit->state(), unitStateWith ({ { 3, 14 } }));   // low gain -3 dB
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
    EXPECT_EQ (unit->state(), unitStateWith ({ { 3, 14 }, { 22, 32 }, { 15, 40 } }));   // high gain right +6 dB, low cut left on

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
    settleWithNothingOpen();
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

    // A look at the lock that comes after one that found it held sends nothing either.
    lookOnce();
    const auto queued = link().getNumCommandsQueued();
    lookOnce();
    EXPECT_EQ (link().getNumCommandsQueued(), queued);
    EXPECT_EQ (unit->numReceivedReports(), 0u);

    elsewhere.release();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return connectedTo ("ABC") && ! fullStateReports (*unit).empty(); }, 5000));
    EXPECT_FALSE (processor->getDeviceWatcher().isChosenUnitHeldElsewhere());
}

TEST_F (DeviceWatcherTest, WithNothingToAnnounceUnitsItScansForThem)
{
    // A control thread and a watcher of their own that listen to no announcements.
    HidControlThread thread (processor->getControls());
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

TEST_F (DeviceWatcherTest, AUnitPluggedOutAndInBetweenTwoScansIsOpenedAgain)
{
    // Where the watcher only scans, the list of units may never change: the dead handle's failed
    // read is what tells.
    HidControlThread thread (processor->getControls());
    DeviceWatcher watcher (thread, false);
    watcher.start();
    auto unit = addUnit ("ABC");
    watcher.choose ("Kelvara_TQ7 ABC");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return thread.isConnected() && ! fullStateReports (*unit).empty(); }, 5000));

    unit->setPlugged (false);
    unit->setPlugged (true);
    unit->clearLogs();

    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        return thread.isConnected()
            && linktest::connectionReports (*unit) == std::vector<std::string> { "version", "state", "full" };
    }, 5000));
    EXPECT_EQ (thread.getNumUnitsLost(), 1u);
    EXPECT_EQ (unit->numOpenHandles(), 1);

    // Both ways work again.
    unit->turnControl (3, 14);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return valueOf ("gain_lo_left") == -3.0f; }, 5000));
    unit->clearLogs();
    thread.enqueue ({ CommandKind::writeValue, markerIndex, 7.0f });
    EXPECT_TRUE (unit->waitForReports (1, 5000));
    watcher.stop();
}

TEST_F (DeviceWatcherTest, AfterAReplugTheWindowThatDroveTheUnitGetsItBack)
{
    auto unit = addUnit ("ABC");
    processor->chooseDevice ("Kelvara_TQ7 ABC");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return connectedTo ("ABC") && ! fullStateReports (*unit).empty(); }, 5000));

    // A second window names the same unit and waits for it.
    auto second = std::make_unique<AudioPluginAudioProcessor> (clock.function());
    auto& secondWatcher = second->getDeviceWatcher();
    second->chooseDevice ("Kelvara_TQ7 ABC");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return secondWatcher.isChosenUnitHeldElsewhere(); }, 5000));

    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE (round);
        unit->setPlugged (false);
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! link().isConnected() && unit->numOpenHandles() == 0; }, 5000));
        unit->clearLogs();
        unit->setPlugged (true);
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return connectedTo ("ABC") && ! fullStateReports (*unit).empty(); }, 5000));

        // The second window has looked since the unit came back, and left it alone.
        const auto looks = secondWatcher.getNumLooks();
        secondWatcher.lookAgain();
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return secondWatcher.getNumLooks() > looks; }, 5000));
        EXPECT_FALSE (second->getHidControlThread().isConnected());
        EXPECT_TRUE (secondWatcher.isChosenUnitHeldElsewhere());
        EXPECT_EQ (unit->numOpenHandles(), 1);
    }

    // Choosing nothing lets go of it: the second window takes it.
    processor->chooseDevice ("None");
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return second->getHidControlThread().isConnected(); }, 5000));
    second = nullptr;
    testhelpers::pumpFor (5);
}
