#include "Hardware/LinkTestSupport.h"

#include "Core/Parameters.h"
#include "Hardware/UnitLock.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

using linktest::fullStateReports;

namespace
{
    /** Records whether every change of a parameter ran on the message thread. */
    struct ThreadRecorder : juce::AudioProcessorParameter::Listener
    {
        explicit ThreadRecorder (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
        ~ThreadRecorder() override { parameter.removeListener (this); }

        void parameterValueChanged (int, float) override
        {
            ++changes;
            offMessageThread += juce::MessageManager::getInstance()->isThisTheMessageThread() ? 0 : 1;
        }

        void parameterGestureChanged (int, bool) override {}

        juce::AudioProcessorParameter& parameter;
        std::atomic<int> changes { 0 }, offMessageThread { 0 };
    };

    struct HidControlThreadTest : linktest::LinkFixture
    {
        std::shared_ptr<virtualunit::Unit> connectUnit (const juce::String& serial = "ABC")
        {
            auto unit = addUnit (serial);
            EXPECT_TRUE (connect (serial, *unit));
            unit->clearLogs();
            return unit;
        }

        /** Gives every left control a value that differs from its default. */
        void moveLeftChannelAwayFromDefaults()
        {
            for (const auto* base : deviceOrderBaseIds)
            {
                auto& p = parameter (juce::String (base) + "_left");
                p.setValueNotifyingHost (p.isBoolean() ? (p.getValue() > 0.5f ? 0.0f : 1.0f) : 0.25f);
            }
        }

        bool rightChannelEqualsLeft()
        {
            for (const auto* base : deviceOrderBaseIds)
                if (parameter (juce::String (base) + "_left").getValue() != parameter (juce::String (base) + "_right").getValue())
                    return false;

            return true;
        }
    };
} // namespace

TEST_F (HidControlThreadTest, ChangeWhileNoUnitIsOpenIsDropped)
{
    auto unit = addUnit ("ABC");
    set ("gain_lo_left", -3.0f);   // runs before the connect below, with nothing open

    ASSERT_TRUE (connect ("ABC", *unit));
    EXPECT_TRUE (fullStateReports (*unit).empty());

    // The unit saw the connection's two requests and the marker, nothing else of ours.
    const auto reports = linktest::reportsApartFromKeepAlive (*unit);
    ASSERT_GE (reports.size(), 3u);
    EXPECT_EQ (reports[0].bytes, (std::vector<uint8_t> { 0x02, 0xFF, 0xEE }));
    EXPECT_EQ (reports[1].bytes, (std::vector<uint8_t> { 0x02, 0xFF, 0xFF }));
}

TEST_F (HidControlThreadTest, EveryChangeSendsTheWholeStateWithItsOwnValue)
{
    auto unit = connectUnit();

    // Each report must already hold the value that caused it, not the one before.
    for (int position = 0; position <= 40; ++position)
    {
        unit->clearLogs();
        set ("gain_mid_right", -10.0f + 0.5f * (float) position);
        ASSERT_TRUE (drain (*unit));

        const auto reports = fullStateReports (*unit);
        ASSERT_EQ (reports.size(), 1u) << position;
        ASSERT_EQ (reports[0].size(), 63u);
        EXPECT_EQ (reports[0][1 + 21], position);
        EXPECT_EQ (reports[0][1 + 34], 40);   // Dual Mono
    }
}

TEST_F (HidControlThreadTest, NotificationMovesTheParameterOnTheMessageThreadAndIsNotEchoed)
{
    auto unit = connectUnit();
    ThreadRecorder recorder (parameter ("gain_lo_left"));

    // The unit holds what it announced, however long ago: nothing goes back to it.
    struct Case { int value; float expectedDb; juce::int64 forwardedAfterMs; bool sent; };
    const Case cases[] {
        { 14, -3.0f, 0, false },
        { 16, -2.0f, 200, false },
        { 18, -1.0f, 60000, false },
    };

    for (const auto& c : cases)
    {
        unit->clearLogs();
        unit->turnControl (3, c.value);

        // Hold the posted write back until the clock has moved on.
        ASSERT_TRUE (waitForDeviceEvent (3, c.value));
        clock.advance (c.forwardedAfterMs);

        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return valueOf ("gain_lo_left") == c.expectedDb; })) << c.value;
        ASSERT_TRUE (drain (*unit));

        const auto reports = fullStateReports (*unit);
        ASSERT_EQ (reports.size(), c.sent ? 1u : 0u) << c.value;

        if (c.sent)
        {
            EXPECT_EQ (reports[0][1 + 3], c.value);
        }
    }

    EXPECT_EQ (recorder.changes.load(), 3);
    EXPECT_EQ (recorder.offMessageThread.load(), 0);
}

TEST_F (HidControlThreadTest, NotificationsReadBeforeTheMessageThreadRunsAreAllAppliedInOrder)
{
    auto unit = connectUnit();

    // Three notifications, two of them for the same control, all read before any posted write runs.
    const std::pair<int, int> turns[] { { 3, 14 }, { 0, 30 }, { 3, 24 } };

    for (const auto& [index, value] : turns)
    {
        unit->turnControl (index, value);
        ASSERT_TRUE (waitForDeviceEvent (index, value)) << index << " " << value;
    }

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return valueOf ("gain_lo_left") == 2.0f && valueOf ("lo_left") == 206.0f; }))
        << valueOf ("gain_lo_left") << " " << valueOf ("lo_left");
    ASSERT_TRUE (drain (*unit));
    testhelpers::pumpFor (50);

    EXPECT_EQ (valueOf ("gain_lo_left"), 2.0f);   // the later one of the same control wins
    EXPECT_EQ (valueOf ("lo_left"), 206.0f);
    EXPECT_TRUE (fullStateReports (*unit).empty());   // none of them is echoed
}

namespace
{
    /** What a Linux plug-in runs while its host lends it no thread: a juce::Thread of its own
        as the message thread. The test's thread is the message thread again afterwards. */
    struct PluginsOwnMessageThread : juce::Thread
    {
        PluginsOwnMessageThread() : juce::Thread ("own message thread")
        {
            startThread();
            started.wait (2000);
        }

        ~PluginsOwnMessageThread() override
        {
            stopThread (2000);
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        }

        void run() override
        {
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            started.signal();

            while (! threadShouldExit())
                if (! juce::dispatchNextMessageOnSystemQueue (true))
                    juce::Thread::sleep (1);
        }

        juce::WaitableEvent started;
    };

    /** Records which thread each change of a parameter ran on. */
    struct WriterRecorder : juce::AudioProcessorParameter::Listener
    {
        explicit WriterRecorder (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
        ~WriterRecorder() override { parameter.removeListener (this); }

        void parameterValueChanged (int, float) override
        {
            const juce::ScopedLock sl (lock);
            writers.push_back (juce::Thread::getCurrentThread());
        }

        void parameterGestureChanged (int, bool) override {}

        std::vector<juce::Thread*> getWriters() const
        {
            const juce::ScopedLock sl (lock);
            return writers;
        }

        juce::AudioProcessorParameter& parameter;
        juce::CriticalSection lock;
        std::vector<juce::Thread*> writers;
    };

    bool waitFor (const std::function<bool()>& condition)
    {
        for (int i = 0; i < 2000 && ! condition(); ++i)
            juce::Thread::sleep (1);

        return condition();
    }
} // namespace

// A host calls into such a thread's plug-in only on threads of its own, and takes changes made
// off the message thread with the next audio block: changes from the unit are made on the
// control thread then, in the order they came, and still never echoed.
TEST_F (HidControlThreadTest, WithThePluginsOwnMessageThreadTheControlThreadMakesTheUnitsChanges)
{
    auto unit = connectUnit();
    moveLeftChannelAwayFromDefaults();
    ASSERT_TRUE (drain (*unit));
    unit->clearLogs();
    WriterRecorder lowGain (parameter ("gain_lo_left")), mode (parameter ("mode"));

    {
        PluginsOwnMessageThread messageThread;

        unit->turnControl (3, 14);
        unit->turnControl (35, 40);   // Stereo: the left channel, low gain -3 dB included, goes right
        // The copies are made one after another on the control thread: wait for the whole of it.
        ASSERT_TRUE (waitFor ([&] { return valueOf ("mode") == 1.0f && valueOf ("gain_lo_right") == -3.0f
                                           && rightChannelEqualsLeft(); }));
        EXPECT_EQ (valueOf ("gain_lo_left"), -3.0f);
    }

    for (const auto* recorder : { &lowGain, &mode })
        EXPECT_EQ (recorder->getWriters(), (std::vector<juce::Thread*> { &link() }));

    // The turn and the mode are the unit's own, and in Stereo the right channel is not sent.
    ASSERT_TRUE (drain (*unit));
    EXPECT_TRUE (fullStateReports (*unit).empty());
}

TEST_F (HidControlThreadTest, InStereoTheRightControlsOfTheUnitMoveTheLeftChannel)
{
    auto unit = connectUnit();
    set ("mode", 1.0f);
    ASSERT_TRUE (drain (*unit));
    unit->clearLogs();

    unit->turnControl (20, 14);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return valueOf ("gain_lo_left") == -3.0f; }));
    ASSERT_TRUE (drain (*unit));

    EXPECT_EQ (valueOf ("gain_lo_right"), 0.0f);

    const auto events = link().getRecentDeviceEvents();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].index, 3);
    EXPECT_EQ (events[0].value, 14);

    // Recorded under the left index, the change it caused is not sent back.
    EXPECT_TRUE (fullStateReports (*unit).empty());
}

TEST_F (HidControlThreadTest, ModeButtonOfTheUnitCopiesTheLeftChannelRight)
{
    // A released button (value 0) copies but leaves the mode alone: starting from Mid Side shows
    // that it neither selects its own mode nor falls back to Dual Mono.
    struct Case { float startMode; int value; float expectedMode; };

    for (const auto& c : { Case { 0.0f, 40, 1.0f }, Case { 2.0f, 0, 2.0f } })
    {
        SetUp();
        auto unit = connectUnit();
        set ("mode", c.startMode);
        moveLeftChannelAwayFromDefaults();
        ASSERT_FALSE (rightChannelEqualsLeft());

        unit->turnControl (35, c.value);

        // The mode is posted before the copies, so once they have arrived so has the mode.
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return rightChannelEqualsLeft(); })) << c.value;
        EXPECT_EQ (valueOf ("mode"), c.expectedMode) << c.value;
        TearDown();
    }
}

TEST_F (HidControlThreadTest, NotificationsThatNameNothingChangeNothing)
{
    auto unit = connectUnit();

    unit->turnControl (0, 41);     // a table position past the last entry
    unit->turnControl (9, 255);
    unit->turnControl (37, 5);     // not a control of the numbering
    unit->turnControl (200, 1);
    unit->sendInputReport ({ 1, 0, 4, 6 });   // a reply nobody asked for
    unit->turnControl (3, 14);     // then a real one, so that the others have surely been read

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return valueOf ("gain_lo_left") == -3.0f; }));
    testhelpers::pumpFor (20);

    EXPECT_EQ (valueOf ("lo_left"), 100.0f);
    EXPECT_EQ (valueOf ("hi_cut_left"), 40000.0f);

    const auto events = link().getRecentDeviceEvents();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].index, 3);
}

TEST_F (HidControlThreadTest, ConnectOpensTheUnitNamedBySerial)
{
    auto abc = addUnit ("ABC");
    auto abcd = addUnit ("ABCD");
    auto blank = addUnit ("");
    link().refreshDeviceList();

    auto openUnit = [&]() -> juce::String
    {
        juce::String name = "-";
        for (const auto& [serial, unit] : { std::pair { "ABC", abc }, std::pair { "ABCD", abcd }, std::pair { "", blank } })
            if (unit->numOpenHandles() > 0)
                name = name == "-" ? juce::String (serial) : "several";
        return name;
    };

    struct Case { const char* name; const char* opened; };
    const Case cases[] {
        { "Kelvara_TQ7 ABC", "ABC" },
        { "Kelvara_TQ7 abc", "ABC" },    // serials compare exactly: nothing matches, ABC stays open
        { "Kelvara_TQ7", "" },
        { "Kelvara_TQ7 ABCD", "ABCD" },
        { "None", "" },
        { "Kelvara_TQ7 XYZ", "" },       // not listed: the open unit stays open
    };

    for (const auto& c : cases)
    {
        link().requestConnect (c.name);
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return openUnit() == c.opened; })) << c.name << " left " << openUnit();

        // Ask the open unit for a marker: the connect has run before it.
        auto open = juce::String (c.opened) == "ABC" ? abc : juce::String (c.opened) == "ABCD" ? abcd : blank;
        ASSERT_TRUE (drain (*open)) << c.name;
        EXPECT_EQ (openUnit(), c.opened) << c.name;

        // A unit without a serial is stored as no unit at all.
        EXPECT_EQ (link().getConnectedDeviceName(), *c.opened == 0 ? juce::String() : HidConnection::displayNameOf (c.opened))
            << c.name;
    }
}

TEST_F (HidControlThreadTest, ConnectingToTheOpenUnitReadsItAgain)
{
    auto unit = connectUnit();
    EXPECT_EQ (link().getFirmwareVersion(), (FirmwareVersion { 0, 4, 6 }));

    unit->setFirmware (virtualunit::Version { 0, 4, 7 });
    ASSERT_TRUE (connect ("ABC", *unit));

    const auto reports = linktest::reportsApartFromKeepAlive (*unit);
    ASSERT_GE (reports.size(), 2u);
    EXPECT_EQ (reports[0].bytes, (std::vector<uint8_t> { 0x02, 0xFF, 0xEE }));
    EXPECT_EQ (reports[1].bytes, (std::vector<uint8_t> { 0x02, 0xFF, 0xFF }));
    EXPECT_EQ (unit->numOpenHandles(), 1);
    EXPECT_EQ (link().getFirmwareVersion(), (FirmwareVersion { 0, 4, 7 }));
}

TEST_F (HidControlThreadTest, AUnitThatWentAwayIsClosedAtOnceAndAFailedOpenChangesNothing)
{
    auto unit = connectUnit();
    unit->setPlugged (false);   // still in the list from the last refresh

    // The dead handle's failed read closes it: no name stays for a unit that is gone.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return link().getNumUnitsLost() == 1; }));
    EXPECT_FALSE (link().isConnected());
    EXPECT_TRUE (link().getConnectedDeviceName().isEmpty());
    EXPECT_EQ (unit->numOpenHandles(), 0);

    link().requestConnect ("Kelvara_TQ7 ABC");
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return link().getQueueLength() == 0; }));
    EXPECT_FALSE (link().isConnected());
    EXPECT_TRUE (link().getConnectedDeviceName().isEmpty());
    EXPECT_EQ (link().getNumUnitsLost(), 1u);
}

TEST_F (HidControlThreadTest, AUnitIsLockedExactlyWhileItIsOpenAndOneHeldElsewhereIsNotTouched)
{
    auto abc = addUnit ("ABC");
    auto xyz = addUnit ("XYZ");
    ASSERT_TRUE (connect ("XYZ", *xyz));
    EXPECT_TRUE (UnitLock::isHeldByAnyone ("XYZ"));

    // Another window holds ABC: connecting to it opens nothing and leaves XYZ as it was.
    UnitLock elsewhere ("ABC");
    ASSERT_TRUE (elsewhere.tryAcquire());
    abc->clearLogs();
    link().requestConnect ("Kelvara_TQ7 ABC");
    ASSERT_TRUE (drain (*xyz));
    EXPECT_EQ (abc->numOpenHandles(), 0);
    EXPECT_EQ (abc->numReceivedReports(), 0u);
    EXPECT_EQ (link().getConnectedDeviceName(), "Kelvara_TQ7 XYZ");
    EXPECT_TRUE (link().isConnected());

    // Once it is let go, ABC is opened and XYZ is let go in turn.
    elsewhere.release();
    ASSERT_TRUE (connect ("ABC", *abc));
    EXPECT_TRUE (UnitLock::isHeldByAnyone ("ABC"));
    EXPECT_FALSE (UnitLock::isHeldByAnyone ("XYZ"));
    EXPECT_EQ (xyz->numOpenHandles(), 0);

    link().requestDisconnect();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! link().isConnected(); }));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! UnitLock::isHeldByAnyone ("ABC"); }));

    // A unit that went away stays this window's until the window lets go of it.
    ASSERT_TRUE (connect ("ABC", *abc));
    abc->setPlugged (false);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! link().isConnected(); }));
    EXPECT_TRUE (UnitLock::isHeldByAnyone ("ABC"));
    EXPECT_EQ (link().getClaimedSerial(), "ABC");
    link().requestDisconnect();
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! UnitLock::isHeldByAnyone ("ABC"); }));

    // One that fails to open is not kept locked.
    link().requestConnect ("Kelvara_TQ7 ABC");   // still listed from the last refresh
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return link().getQueueLength() == 0; }));
    EXPECT_FALSE (link().isConnected());
    EXPECT_FALSE (UnitLock::isHeldByAnyone ("ABC"));
}

TEST_F (HidControlThreadTest, RestoreBeforeAnyReplyGivesTheLowestPositions)
{
    virtualunit::UnitConfig config;
    config.serialNumber = L"ABC";
    config.firmware = std::nullopt;
    config.replyDelayMs = 1000;   // the state reply comes far too late and is dropped
    auto unit = virtualunit::Registry::instance().add (config);
    ASSERT_TRUE (connect ("ABC", *unit));

    set ("mode", 2.0f);
    set ("gain_hi_right", 4.5f);
    link().enqueue ({ CommandKind::restoreFromDevice });

    const std::map<juce::String, float> lowest {
        { "lo", 20.0f }, { "mid", 200.0f }, { "hi", 5000.0f }, { "lo_cut", 18.0f }, { "hi_cut", 8000.0f },
        { "gain_lo", -10.0f }, { "gain_mid", -10.0f }, { "gain_hi", -10.0f }, { "gain_input", -20.0f },
        { "gain_output", -20.0f }, { "in_button", 0.0f }, { "ins_button", 0.0f }, { "lo_switch", 0.0f },
        { "mid_switch", 0.0f }, { "hi_switch", 0.0f }, { "lo_cut_switch", 0.0f }, { "hi_cut_switch", 0.0f }
    };

    auto allLowest = [&]
    {
        for (const auto& [base, value] : lowest)
            for (const auto* suffix : { "_left", "_right" })
                if (valueOf (base + suffix) != value)
                    return false;
        return true;
    };

    ASSERT_TRUE (testhelpers::pumpUntil (allLowest));
    EXPECT_EQ (valueOf ("mode"), 2.0f);
}

TEST_F (HidControlThreadTest, RestoreAppliesTheStateReadAtConnection)
{
    auto unit = addUnit ("ABC");
    auto state = virtualunit::defaultState();
    state[3] = 14;     // gain_lo_left -3 dB
    state[17] = 40;    // lo_right 420 Hz
    state[1] = 41;     // mid_left: past the table, stays where it is
    state[10] = 0;     // in_button_left off
    state[34] = 40;
    state[35] = 40;    // two buttons lit: the higher one wins
    unit->setState (state);
    ASSERT_TRUE (connect ("ABC", *unit));

    unit->setState (virtualunit::defaultState());   // what it holds now does not matter
    set ("mid_left", 3063.0f);
    link().enqueue ({ CommandKind::restoreFromDevice });

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return valueOf ("mode") == 1.0f && valueOf ("lo_right") == 420.0f; }));
    EXPECT_EQ (valueOf ("gain_lo_left"), -3.0f);
    EXPECT_EQ (valueOf ("in_button_left"), 0.0f);
    EXPECT_EQ (valueOf ("mid_left"), 3063.0f);
    EXPECT_EQ (valueOf ("gain_lo_right"), 0.0f);
}

TEST_F (HidControlThreadTest, DelayedWriteHoldsTheNextCommandBack)
{
    auto unit = connectUnit();

    link().enqueue ({ CommandKind::writeValue, 50, 1.0f, 50 });
    link().enqueue ({ CommandKind::writeBrightness, 37, 127.5f });
    ASSERT_TRUE (drain (*unit));

    std::vector<virtualunit::SetValue> values;   // without the notifier's pairs
    for (const auto& v : unit->setValues())
        if (v.index != 38 && v.index != 40)
            values.push_back (v);

    ASSERT_GE (values.size(), 2u);
    EXPECT_EQ (values[0].index, 50);
    EXPECT_EQ (values[1].index, 37);
    EXPECT_EQ (values[1].value, 127);
    EXPECT_GE (values[1].timeMicros - values[0].timeMicros, 50'000);
}

TEST_F (HidControlThreadTest, NothingIsForwardedWhileForwardingIsOff)
{
    auto unit = connectUnit();

    link().forwardingEnabled = false;
    set ("gain_lo_left", -3.0f);
    set ("mode", 2.0f);
    link().forwardingEnabled = true;

    // Nothing but the drain's marker reached the unit; the notifier's periodic pair, which may
    // come at any moment, is left out.
    ASSERT_TRUE (drain (*unit));

    for (const auto& report : linktest::reportsApartFromKeepAlive (*unit))
        EXPECT_TRUE (report.bytes.size() == 3 && report.bytes[0] == 0x02 && report.bytes[1] == markerIndex)
            << (int) report.bytes[0] << " " << (report.bytes.size() > 1 ? (int) report.bytes[1] : -1);

    set ("gain_lo_left", -2.0f);
    ASSERT_TRUE (drain (*unit));
    const auto reports = fullStateReports (*unit);
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0][1 + 3], 16);
    EXPECT_EQ (reports[0][1 + 36], 40);   // the mode changed meanwhile is in it too
}

TEST_F (HidControlThreadTest, AWritePostedForADeletedProcessorDoesNothing)
{
    linktest::CapturingLogger logger;
    auto unit = connectUnit();

    // The notification's write is posted to the message thread, which has not run it yet.
    unit->turnControl (3, 14);
    ASSERT_TRUE (waitForDeviceEvent (3, 14));
    const auto alive = link().getAliveFlag();
    processor = nullptr;
    EXPECT_FALSE (alive->load());

    // Running it now must not touch the parameter that is gone (the sanitizer builds see any
    // access to it).
    testhelpers::pumpUntil ([] { return ! juce::dispatchNextMessageOnSystemQueue (true); });
    EXPECT_TRUE (logger.getMessages().isEmpty()) << logger.getMessages().joinIntoString ("\n");
}

TEST_F (HidControlThreadTest, DeletingTheProcessorWhileAReplyIsAwaitedEndsCleanly)
{
    linktest::CapturingLogger logger;

    virtualunit::UnitConfig config;
    config.serialNumber = L"ABC";
    config.firmware = std::nullopt;   // never answers the version request
    auto unit = virtualunit::Registry::instance().add (config);

    link().refreshDeviceList();
    link().requestConnect ("Kelvara_TQ7 ABC");
    ASSERT_TRUE (unit->waitForReports (1, 5000));   // the version request is out: the reply is awaited

    processor = nullptr;

    EXPECT_EQ (unit->numOpenHandles(), 0);
    EXPECT_TRUE (logger.getMessages().isEmpty()) << logger.getMessages().joinIntoString ("\n");
}

//==============================================================================
TEST_F (HidControlThreadTest, ChangesWaitingBehindASlowWriteJoinOneReportWithTheFinalValues)
{
    auto unit = connectUnit();
    unit->setWriteTimeMs (50);
    size_t longestQueue = 0;

    for (int position = 0; position <= 40; ++position)
    {
        set ("gain_hi_right", -10.0f + 0.5f * (float) position);
        longestQueue = std::max (longestQueue, link().getQueueLength());
    }

    ASSERT_TRUE (drain (*unit));
    const auto reports = fullStateReports (*unit);

    // The first change may go out alone before the others arrive; every later one joins the
    // report waiting behind it. A third report only when the notifier's pair came in between.
    ASSERT_GE (reports.size(), 1u);
    EXPECT_LE (reports.size(), 3u);
    EXPECT_LE (longestQueue, 5u);
    EXPECT_EQ (reports.back()[1 + 22], 40);
    EXPECT_EQ (unit->state()[22], 40);
}

TEST_F (HidControlThreadTest, ChangesJoinOnlyTheReportAtTheTailSoOtherCommandsKeepTheirPlace)
{
    auto unit = connectUnit();
    unit->setWriteTimeMs (40);

    set ("gain_lo_left", -3.0f);                                        // goes out at once
    set ("gain_mid_left", -3.0f);                                       // waits at the tail
    link().enqueue ({ CommandKind::writeBrightness, 37, 127.0f });      // after it, never before
    set ("gain_hi_left", -3.0f);                                        // behind the brightness
    ASSERT_TRUE (drain (*unit));

    std::vector<std::vector<uint8_t>> sent;
    for (const auto& report : linktest::reportsApartFromKeepAlive (*unit))
        if (report.bytes[0] == 0x04 || (report.bytes[0] == 0x02 && report.bytes[1] == 37))
            sent.push_back (report.bytes);

    const auto brightness = std::find_if (sent.begin(), sent.end(), [] (const auto& b) { return b[0] == 0x02; });
    ASSERT_NE (brightness, sent.end());
    const auto before = std::distance (sent.begin(), brightness);
    const auto after = std::distance (brightness + 1, sent.end());

    // Before the brightness: the two changes queued before it. After it, the one queued after,
    // unless the report before it already carried it (it reads the values when it runs) and the
    // unit holds it already.
    ASSERT_GE (before, 1);
    EXPECT_EQ (sent[(size_t) before - 1][1 + 4], 14);
    EXPECT_LE (after, 1);
    EXPECT_EQ (sent[after == 1 ? sent.size() - 1 : (size_t) before - 1][1 + 5], 14);
    EXPECT_EQ (unit->state()[5], 14);
}

TEST_F (HidControlThreadTest, AReportGoesOutExactlyWhenTheUnitHoldsSomethingElse)
{
    auto unit = connectUnit();
    unit->turnControl (3, 14);   // low gain, left: -3 dB, from the unit
    ASSERT_TRUE (waitForDeviceEvent (3, 14));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return valueOf ("gain_lo_left") == -3.0f; }));
    ASSERT_TRUE (drain (*unit));
    unit->clearLogs();

    // Changes made while a slow write holds the queue, and the low-gain byte the unit gets.
    struct Case { const char* what; std::vector<std::pair<const char*, float>> changes; bool sent; int lowGainByte; };
    const Case cases[] {
        { "the change the unit made, forwarded", { { nullptr, 0.0f } }, false, 14 },
        { "another control", { { "gain_mid_left", 4.0f } }, true, 14 },
        { "changed and changed back", { { "gain_hi_left", 2.0f }, { "gain_hi_left", 0.0f } }, false, 14 },
        { "back to the unit's earlier value", { { "gain_lo_left", 0.0f } }, true, 20 },
    };

    for (const auto& c : cases)
    {
        unit->setWriteTimeMs (40);
        link().enqueue ({ CommandKind::writeValue, 60, 1.0f });

        for (const auto& [id, value] : c.changes)
        {
            if (id == nullptr)
                link().enqueue ({ CommandKind::forwardParameter, 3, 14.0f });
            else
                set (id, value);
        }

        ASSERT_TRUE (drain (*unit)) << c.what;
        unit->setWriteTimeMs (0);
        const auto reports = fullStateReports (*unit);
        ASSERT_EQ (reports.size(), c.sent ? 1u : 0u) << c.what;
        EXPECT_EQ (unit->state()[3], c.lowGainByte) << c.what;
        unit->clearLogs();
    }
}

TEST_F (HidControlThreadTest, AValueSentBackSoonAfterTheUnitAnnouncedItStillReachesIt)
{
    // Turned to X on the unit, Y from the screen, then X again at once: the unit ends at X.
    auto unit = connectUnit();
    unit->turnControl (3, 14);   // X: -3 dB
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return valueOf ("gain_lo_left") == -3.0f; }));

    set ("gain_lo_left", 2.0f);  // Y
    ASSERT_TRUE (drain (*unit));
    EXPECT_EQ (unit->state()[3], 24);

    set ("gain_lo_left", -3.0f); // X again, within the same clock millisecond
    ASSERT_TRUE (drain (*unit));
    EXPECT_EQ (unit->state()[3], 14);
    EXPECT_EQ (fullStateReports (*unit).back()[1 + 3], 14);
}

TEST_F (HidControlThreadTest, HostAutomationOnAnotherThreadLeavesNoBacklog)
{
    auto unit = connectUnit();
    unit->setWriteTimeMs (2);

    // A host's audio thread: all 34 channel parameters move at every 64-sample block.
    std::vector<juce::RangedAudioParameter*> automated;
    for (const auto* base : deviceOrderBaseIds)
        for (const auto* side : { "_left", "_right" })
            automated.push_back (&parameter (juce::String (base) + side));

    std::atomic<size_t> longestQueue { 0 };
    std::atomic<int> blocks { 0 };
    std::thread host ([&]
    {
        for (int block = 1; block <= 300; ++block)
        {
            for (size_t p = 0; p < automated.size(); ++p)
            {
                auto* parameter = automated[p];
                const auto position = (block + (int) p) % 41;
                parameter->setValueNotifyingHost (parameter->isBoolean() ? (float) (position % 2) : (float) position / 40.0f);
                longestQueue = std::max (longestQueue.load(), link().getQueueLength());
            }

            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (1333));
        }
    });

    testhelpers::pumpUntil ([&] { return blocks.load() == 300; }, 30000);
    host.join();
    ASSERT_TRUE (drain (*unit));

    const auto reports = fullStateReports (*unit);
    ASSERT_FALSE (reports.empty());

    // Head, tail, the notifier's pair and a new tail at most, however long the automation runs.
    EXPECT_LE (longestQueue.load(), 5u);
    EXPECT_LT (reports.size(), 300u * 34u / 4u);

    // The last report and the unit hold the values of the last block.
    for (size_t p = 0; p < automated.size(); ++p)
    {
        const auto number = deviceNumberOf (automated[p]->paramID);
        const auto position = (300 + (int) p) % 41;
        const auto expected = automated[p]->isBoolean() ? (position % 2) * 40 : position;
        EXPECT_EQ (reports.back()[1 + (size_t) number], expected) << automated[p]->paramID;
        EXPECT_EQ (unit->state()[(size_t) number], expected) << automated[p]->paramID;
    }
}

//==============================================================================
// What a connect does to settings made on the unit by hand.

namespace
{
    struct ConnectReportTest : HidControlThreadTest
    {
        /** A unit whose own state differs from the program's start-up values in five controls:
            four channel bytes and the link mode. */
        std::shared_ptr<virtualunit::Unit> addHandSetUnit (int replyDelayMs = 0, const juce::String& serial = "ABC")
        {
            auto unit = addUnit (serial);
            auto state = virtualunit::defaultState();
            state[3] = 30;             // gain_lo_left +5 dB
            state[17] = 5;             // lo_right
            state[10] = 0;             // in_button_left off
            state[26] = 12;            // hi_cut_right
            state[34] = 0;
            state[35] = 40;            // Stereo
            unit->setState (state);
            unit->setReplyDelayMs (replyDelayMs);
            return unit;
        }

        /** Connects as the device box does: the connect, then the program's values. */
        bool connectAndSend (virtualunit::Unit& unit, const juce::String& serial = "ABC")
        {
            link().refreshDeviceList();
            link().requestConnect (HidConnection::displayNameOf (serial));
            link().enqueue ({ CommandKind::sendFullState });
            return drain (unit) && link().isConnected();
        }

        bool holdsTheHandSettings()
        {
            return valueOf ("gain_lo_left") == 5.0f && valueOf ("in_button_left") == 0.0f
                && parameter ("hi_cut_right").getValue() != parameter ("hi_cut_right").getDefaultValue()
                && valueOf ("mode") == 1.0f;
        }
    };
} // namespace

TEST_F (ConnectReportTest, CountsTheUnitsControlsThatTheProgramsValuesReplaced)
{
    struct Case { const char* what; const char* serial; bool handSet; int replyDelayMs; int replaced; };
    const Case cases[] {
        { "unit set by hand", "U1", true, 0, 5 },
        { "unit as on screen", "U2", false, 0, 0 },
        { "no state reply", "U3", true, 1000, 0 },
    };

    juce::uint32 number = 0;

    for (const auto& c : cases)
    {
        link().requestDisconnect();
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! link().isConnected(); }));
        virtualunit::Registry::instance().clear();
        auto unit = c.handSet ? addHandSetUnit (c.replyDelayMs, c.serial) : addUnit (c.serial);
        clock.advance (1000);

        ASSERT_TRUE (connectAndSend (*unit, c.serial)) << c.what;

        const auto report = link().getLastConnectReport();
        EXPECT_EQ (report.number, ++number) << c.what;
        EXPECT_EQ (report.time, clock.now->load()) << c.what;
        EXPECT_EQ (report.controlsReplaced, c.replaced) << c.what;
        EXPECT_FALSE (report.unitSettingsKept) << c.what;
        EXPECT_EQ (unit->state()[3], 20) << c.what;      // the program's values went out either way
        EXPECT_EQ (unit->state()[35], 0) << c.what;
        EXPECT_EQ (valueOf ("gain_lo_left"), 0.0f) << c.what;

        // Only the values sent first after a connect count: later changes replace nothing more.
        set ("gain_mid_left", 4.0f);
        ASSERT_TRUE (drain (*unit));
        EXPECT_EQ (link().getLastConnectReport().controlsReplaced, c.replaced) << c.what;
        set ("gain_mid_left", 0.0f);
        ASSERT_TRUE (drain (*unit));
    }
}

TEST_F (ConnectReportTest, DifferencesAreCountedPerControlWithTheModeAsOne)
{
    auto a = virtualunit::defaultState();
    auto b = a;
    EXPECT_EQ (numDifferingControls (a.data(), b.data()), 0);

    b[0] = 1; b[33] = 40;                        // first and last channel bytes
    b[34] = 0; b[35] = 40; b[36] = 40;           // two buttons lit: the higher one, Mid Side
    EXPECT_EQ (numDifferingControls (a.data(), b.data()), 3);

    a[34] = 0; a[36] = 7;                        // any nonzero byte lights a button
    EXPECT_EQ (numDifferingControls (a.data(), b.data()), 2);

    a[36] = 0;                                   // no button at all is a mode of its own
    EXPECT_EQ (numDifferingControls (a.data(), b.data()), 3);
}

TEST_F (ConnectReportTest, KeepingTheUnitsSettingsTakesThemAndSendsNothing)
{
    auto unit = addHandSetUnit();
    const auto handState = unit->state();
    processor->setKeepUnitSettings (true);

    ASSERT_TRUE (connectAndSend (*unit));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return holdsTheHandSettings(); }));
    EXPECT_EQ (valueOf ("lo_right"), 30.0f);   // the sixth entry of the low band's table

    // Every change the take caused has run by now; none went to the unit.
    ASSERT_TRUE (drain (*unit));
    EXPECT_TRUE (fullStateReports (*unit).empty());
    EXPECT_EQ (unit->state(), handState);

    const auto report = link().getLastConnectReport();
    EXPECT_TRUE (report.unitSettingsKept);
    EXPECT_EQ (report.controlsReplaced, 0);

    // What the user changes afterwards goes out as usual, on top of the unit's settings.
    set ("gain_mid_left", 4.0f);
    ASSERT_TRUE (drain (*unit));
    const auto reports = fullStateReports (*unit);
    ASSERT_EQ (reports.size(), 1u);
    auto expected = handState;
    expected[4] = 28;
    EXPECT_EQ (std::vector<uint8_t> (reports[0].begin() + 1, reports[0].begin() + 38),
               std::vector<uint8_t> (expected.begin(), expected.end()));
}

TEST_F (ConnectReportTest, RestoreSendsTheUnitsSettingsBackInOneReport)
{
    auto unit = addHandSetUnit();
    const auto handState = unit->state();
    ASSERT_TRUE (connectAndSend (*unit));
    ASSERT_NE (unit->state(), handState);
    const auto before = fullStateReports (*unit).size();

    // The restore changes five controls one after another on the message thread. Held at the
    // fourth of them until the control thread has run everything the first three queued, so
    // that a report sent for them alone has reached the unit by then.
    struct HoldAtChange : juce::AudioProcessorValueTreeState::Listener
    {
        std::function<bool()> queueRan;

        void parameterChanged (const juce::String&, float) override
        {
            const auto end = juce::Time::getMillisecondCounter() + 20000;   // only against a hang

            while (! queueRan() && juce::Time::getMillisecondCounter() < end)
                juce::Thread::sleep (1);
        }
    } hold;

    hold.queueRan = [&] { return link().getQueueLength() == 0; };
    state().addParameterListener ("hi_cut_right", &hold);

    link().enqueue ({ CommandKind::restoreFromDevice });
    const auto restored = testhelpers::pumpUntil ([&] { return holdsTheHandSettings(); });
    state().removeParameterListener ("hi_cut_right", &hold);
    ASSERT_TRUE (restored);
    ASSERT_TRUE (drain (*unit));

    // The unit gets them all at once, never a mixture.
    const auto reports = fullStateReports (*unit);
    ASSERT_EQ (reports.size(), before + 1);
    EXPECT_EQ (std::vector<uint8_t> (reports.back().begin() + 1, reports.back().begin() + 38),
               std::vector<uint8_t> (handState.begin(), handState.end()));
    EXPECT_EQ (unit->state(), handState);
}

TEST_F (ConnectReportTest, KeepingSendsOnlyWhatTheUnitsStateCannotGive)
{
    // A frequency byte past the table names nothing: the program's value is sent for that
    // control alone, once the rest of the unit's state has been taken.
    auto unit = addHandSetUnit();
    auto state = unit->state();
    state[1] = 41;
    unit->setState (state);
    set ("mid_left", 3063.0f);
    processor->setKeepUnitSettings (true);

    ASSERT_TRUE (connectAndSend (*unit));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return holdsTheHandSettings(); }));
    ASSERT_TRUE (drain (*unit));

    const auto reports = fullStateReports (*unit);
    ASSERT_EQ (reports.size(), 1u);
    auto expected = state;
    expected[1] = 30;   // 3063 Hz, entry 30 of the middle band's table
    EXPECT_EQ (unit->state(), expected);
    EXPECT_EQ (valueOf ("mid_left"), 3063.0f);
}

TEST_F (ConnectReportTest, KeepingWithoutAStateReplySendsTheProgramsValues)
{
    auto unit = addHandSetUnit (1000);   // the replies come far too late
    processor->setKeepUnitSettings (true);
    set ("gain_mid_left", 4.0f);

    ASSERT_TRUE (connectAndSend (*unit));
    testhelpers::pumpFor (50);

    EXPECT_EQ (valueOf ("gain_lo_left"), 0.0f);
    EXPECT_EQ (valueOf ("mode"), 0.0f);
    ASSERT_EQ (fullStateReports (*unit).size(), 1u);
    EXPECT_EQ (unit->state()[3], 20);
    EXPECT_EQ (unit->state()[4], 28);
    EXPECT_FALSE (link().getLastConnectReport().unitSettingsKept);
}

TEST_F (ConnectReportTest, OpeningAnUnchangedUnitAgainKeepsWhatItHeldBefore)
{
    auto unit = addHandSetUnit();
    ASSERT_TRUE (connectAndSend (*unit));
    const auto first = link().getLastConnectReport();
    ASSERT_EQ (first.controlsReplaced, 5);

    // Closed and opened again while it holds the program's values, as when it is unplugged and
    // plugged in again: the report and the settings it had by hand stay.
    clock.advance (5000);
    link().requestDisconnect();
    ASSERT_TRUE (connectAndSend (*unit));
    const auto again = link().getLastConnectReport();
    EXPECT_EQ (again.number, first.number);
    EXPECT_EQ (again.time, first.time);
    EXPECT_EQ (again.controlsReplaced, 5);

    link().enqueue ({ CommandKind::restoreFromDevice });
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return holdsTheHandSettings(); }));
    ASSERT_TRUE (drain (*unit));

    // Once it holds something else (here the restored settings went back to it, and a knob was
    // turned), opening it again reads it afresh.
    unit->turnControl (4, 30);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return valueOf ("gain_mid_left") == 5.0f; }));
    ASSERT_TRUE (connectAndSend (*unit));
    const auto fresh = link().getLastConnectReport();
    EXPECT_EQ (fresh.number, first.number + 1);
    EXPECT_EQ (fresh.controlsReplaced, 0);

    set ("gain_mid_left", 0.0f);
    link().enqueue ({ CommandKind::restoreFromDevice });
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return valueOf ("gain_mid_left") == 5.0f; }));
}

TEST_F (ConnectReportTest, ARepliesOrderNeverPassesAnotherReportOffAsTheUnitsState)
{
    // The unit holds five hand-set controls. Whatever comes instead of or before a reply, the
    // program takes no state but the unit's, tells of no replacement that did not happen and
    // shows a version only when the unit gave it.
    struct Case
    {
        const char* what;
        int replyDelayMs;
        std::vector<uint8_t> beforeReply;   // sent in the moment the unit answers
        bool unplugDuringWait;
        bool replyArrives;
    };

    const Case cases[] {
        { "version reply late, arriving while the state is awaited", 250, {}, false, false },
        { "notification before the reply", 0, { 2, 5, 20 }, false, true },   // a value both sides hold
        { "report too short for a reply", 0, { 1, 9 }, false, true },
        { "silence", 1000, {}, false, false },
        { "unplugged during the wait", 1000, {}, true, false },
    };

    for (const auto keep : { true, false })
    {
        for (const auto& c : cases)
        {
            const auto what = juce::String (c.what) + (keep ? ", keeping" : ", sending");
            TearDown();
            SetUp();
            auto unit = addHandSetUnit (c.replyDelayMs);
            const auto handState = unit->state();
            processor->setKeepUnitSettings (keep);

            if (! c.beforeReply.empty())
                unit->sendBeforeNextReply (c.beforeReply);

            if (c.unplugDuringWait)
            {
                link().refreshDeviceList();
                link().requestConnect (HidConnection::displayNameOf ("ABC"));
                ASSERT_TRUE (unit->waitForReports (1, 5000)) << what;
                unit->setPlugged (false);

                ASSERT_TRUE (testhelpers::pumpUntil ([&] { return link().getNumUnitsLost() == 1; }, 5000)) << what;
                EXPECT_FALSE (link().isConnected()) << what;
                EXPECT_TRUE (link().getConnectedDeviceName().isEmpty()) << what;
                EXPECT_EQ (link().getClaimedSerial(), "ABC") << what;   // it stays this window's
            }
            else
            {
                ASSERT_TRUE (connectAndSend (*unit)) << what;
                EXPECT_EQ (link().getFirmwareVersion().isKnown(), c.replyArrives) << what;
            }

            testhelpers::pumpFor (5);
            const auto report = link().getLastConnectReport();

            if (c.replyArrives)
            {
                EXPECT_EQ (link().getFirmwareVersion(), (FirmwareVersion { 0, 4, 6 })) << what;
                EXPECT_EQ (report.unitSettingsKept, keep) << what;

                if (keep)
                {
                    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return holdsTheHandSettings(); })) << what;
                    ASSERT_TRUE (drain (*unit)) << what;
                    EXPECT_TRUE (fullStateReports (*unit).empty()) << what;
                    EXPECT_EQ (unit->state(), handState) << what;
                }
                else
                {
                    EXPECT_EQ (report.controlsReplaced, 5) << what;
                }

                continue;
            }

            // No state arrived: none was taken, nothing claims a replacement.
            EXPECT_FALSE (report.unitSettingsKept) << what;
            EXPECT_EQ (report.controlsReplaced, 0) << what;
            EXPECT_EQ (valueOf ("gain_lo_left"), 0.0f) << what;
            EXPECT_EQ (valueOf ("lo_right"), parameter ("lo_right").convertFrom0to1 (parameter ("lo_right").getDefaultValue())) << what;
            EXPECT_EQ (valueOf ("mode"), 0.0f) << what;
        }
    }
}
