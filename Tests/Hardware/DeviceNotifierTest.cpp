#include "Hardware/LinkTestSupport.h"

namespace
{
    struct DeviceNotifierTest : linktest::LinkFixture
    {
        /** The set-value reports 38 and 40 that reached the unit, in order. */
        static std::vector<int> keepAliveIndices (const virtualunit::Unit& unit)
        {
            std::vector<int> indices;

            for (const auto& v : unit.setValues())
                if ((v.index == 38 || v.index == 40) && v.value == 1)
                    indices.push_back (v.index);

            return indices;
        }
    };
} // namespace

TEST_F (DeviceNotifierTest, QueuesNothingWhileNoUnitIsOpen)
{
    DeviceNotifier notifier (link(), 5);
    const auto before = link().getNumCommandsQueued();
    notifier.startThread();

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return notifier.getNumRounds() >= 40; }, 10000));
    EXPECT_EQ (link().getNumCommandsQueued(), before);
}

TEST_F (DeviceNotifierTest, SendsPairsThirtyEightBeforeFortyWhileAUnitIsOpen)
{
    auto unit = addUnit ("ABC");
    ASSERT_TRUE (connect ("ABC", *unit));

    DeviceNotifier notifier (link(), 10);
    notifier.startThread();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return keepAliveIndices (*unit).size() >= 10; }, 10000));

    // The processor's own notifier may add a pair of its own, so the check is that no 40 ever
    // comes before its 38.
    int open = 0;

    for (auto index : keepAliveIndices (*unit))
    {
        open += index == 38 ? 1 : -1;
        ASSERT_GE (open, 0);
    }

    link().requestDisconnect();
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! link().isConnected(); }));

    // A round that saw the unit just before it went may still queue; the one after it cannot.
    auto roundsAfter = [&] (juce::uint64 rounds)
    {
        return testhelpers::pumpUntil ([&] { return notifier.getNumRounds() >= rounds; }, 10000);
    };

    ASSERT_TRUE (roundsAfter (notifier.getNumRounds() + 2));
    const auto queued = link().getNumCommandsQueued();
    ASSERT_TRUE (roundsAfter (notifier.getNumRounds() + 5));
    EXPECT_EQ (link().getNumCommandsQueued(), queued);
}

TEST_F (DeviceNotifierTest, StoppingEndsTheWaitAtOnce)
{
    linktest::CapturingLogger logger;
    auto unit = addUnit ("ABC");
    ASSERT_TRUE (connect ("ABC", *unit));

    {
        DeviceNotifier notifier (link(), 3'600'000);
        notifier.startThread();
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return keepAliveIndices (*unit).size() >= 2; }));
        // Now it waits for an hour; a stop that could not wake it would have to kill it.
    }

    EXPECT_TRUE (logger.getMessages().isEmpty()) << logger.getMessages().joinIntoString ("\n");
}
