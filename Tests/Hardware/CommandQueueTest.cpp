/*
 * Checks the command queue's folding, head and requested-unit rules, using a fresh queue for each
 * case and reading it back. push returns whether a parameter change merged into the entry already
 * at the tail instead of being added as its own entry. startHead hands out the front command but
 * leaves it queued, and finishHead removes it, so draining the queue means alternating the two.
 * getRequestedName reports the unit name that the queued connects and disconnects leave requested.
 */
#include "Hardware/CommandQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    // Drains the queue and returns the kinds in the order they were handed out. finishHead removes
    // the head so that the next startHead reaches the following command. The loop ends when
    // startHead yields an empty optional.
    std::vector<CommandKind> kindsIn (CommandQueue& queue)
    {
        std::vector<CommandKind> kinds;

        while (const auto head = queue.startHead())
        {
            kinds.push_back (head->kind);
            queue.finishHead();
        }

        return kinds;
    }
} // namespace

TEST (CommandQueue, AParameterChangeJoinsAFullStateReportWaitingAtTheTailAndNothingElse)
{
    using K = CommandKind;

    // What is queued before a parameter change, whether the head is running, and whether the
    // change joins the tail.
    struct Case { std::vector<K> before; bool headRunning; bool folds; };
    // Each case starts from an empty queue. Take {forwardParameter, writeValue}: the change could
    // only join the first entry, which is not the tail, so it is added and the size goes from 2 to
    // 3.
    const Case cases[] {
        { {}, false, false },                                        // nothing to join
        { { K::forwardParameter }, false, true },
        { { K::sendFullState }, false, true },
        { { K::forwardParameter }, true, false },                   // may have read the values already
        { { K::sendFullState }, true, false },
        { { K::connect, K::forwardParameter }, true, true },         // the tail waits behind the running head
        { { K::forwardParameter, K::writeValue }, false, false },    // would jump ahead of the set-value report
        { { K::forwardParameter, K::disconnect }, false, false },
        { { K::forwardParameter, K::connect }, false, false },
        { { K::forwardParameter, K::restoreFromDevice }, false, false },
        { { K::forwardParameter, K::unitStateTaken }, false, false },
        { { K::forwardParameter, K::writeBrightness }, false, false },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        CommandQueue queue;

        // Every setup push must report no fold, even a forwardParameter pushed onto an empty
        // queue, so the queue holds exactly c.before before the checked push.
        for (const auto kind : c.before)
            EXPECT_FALSE (queue.push ({ kind })) << i;

        // Starting the head marks it as running without removing it. That is what keeps a
        // one-entry queue from taking the change into that entry.
        if (c.headRunning)
            ASSERT_TRUE (queue.startHead().has_value()) << i;

        EXPECT_EQ (queue.push ({ K::forwardParameter }), c.folds) << i;
        // A fold adds no entry. For example, {connect, forwardParameter} with the head running
        // ends at size 2, while a refused fold ends at before.size() + 1.
        EXPECT_EQ (queue.size(), c.before.size() + (c.folds ? 0 : 1)) << i;
    }

    // Commands of other kinds never fold, not even into their own kind.
    CommandQueue queue;
    // Two sendFullState pushes and two writeValue pushes all stay separate, so in these cases only
    // forwardParameter folds.
    for (const auto kind : { K::sendFullState, K::sendFullState, K::writeValue, K::writeValue })
        EXPECT_FALSE (queue.push ({ kind }));

    EXPECT_EQ (kindsIn (queue), (std::vector<K> { K::sendFullState, K::sendFullState, K::writeValue, K::writeValue }));
}

TEST (CommandQueue, TheHeadStaysQueuedWhileItRunsAndHandedBackWritesKeepTheirPlace)
{
    CommandQueue queue;
    queue.push ({ CommandKind::connect, 0, 0.0f, 0, "Kelvara_TQ7 A" });
    int written = 0;
    // pushWrite queues the callback as a writeParameters command; it runs only when whoever takes
    // the head calls it.
    queue.pushWrite ([&written] { ++written; });

    const auto head = queue.startHead();
    ASSERT_TRUE (head.has_value());
    EXPECT_EQ (head->kind, CommandKind::connect);
    EXPECT_TRUE (queue.hasConnect());
    // The size still counts the running connect, so both commands are queued.
    EXPECT_EQ (queue.size(), 2u);

    queue.finishHead();
    // hasConnect turns false once the connect is finished and removed, so it also counts a connect
    // that is running as the head.
    EXPECT_FALSE (queue.hasConnect());

    const auto write = queue.startHead();
    ASSERT_TRUE (write.has_value());
    EXPECT_EQ (write->kind, CommandKind::writeParameters);
    ASSERT_NE (write->write, nullptr);
    write->write();
    EXPECT_EQ (written, 1);

    queue.finishHead();
    EXPECT_TRUE (queue.isEmpty());
    EXPECT_FALSE (queue.startHead().has_value());
}

TEST (CommandQueue, TheRequestedUnitIsTheNewestConnectUnlessADisconnectCameAfterIt)
{
    using K = CommandKind;
    struct Case { std::vector<DeviceCommand> queued; std::optional<juce::String> expected; };
    // The newest connect wins over earlier connects and over later commands of other kinds. A
    // disconnect after a connect gives an empty string rather than nullopt, and a connect after a
    // disconnect wins again.
    const Case cases[] {
        { {}, std::nullopt },
        { { { K::writeValue } }, std::nullopt },
        { { { K::connect, 0, 0.0f, 0, "Kelvara_TQ7 A" } }, juce::String ("Kelvara_TQ7 A") },
        { { { K::connect, 0, 0.0f, 0, "Kelvara_TQ7 A" }, { K::connect, 0, 0.0f, 0, "Kelvara_TQ7 B" }, { K::writeValue } },
          juce::String ("Kelvara_TQ7 B") },
        { { { K::connect, 0, 0.0f, 0, "Kelvara_TQ7 A" }, { K::disconnect } }, juce::String() },
        { { { K::disconnect }, { K::connect, 0, 0.0f, 0, "Kelvara_TQ7 B" } }, juce::String ("Kelvara_TQ7 B") },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        CommandQueue queue;
        for (const auto& command : cases[i].queued)
            queue.push (command);

        EXPECT_EQ (queue.getRequestedName(), cases[i].expected) << i;
    }
}
