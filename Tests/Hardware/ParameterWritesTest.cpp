/*
 * Tests that writes posted to ParameterWrites run later, in post order, when pending messages are
 * dispatched. deferComparison returns true only while writes are outstanding and then asks once
 * for the comparison callback after the last write lands. stop keeps queued writes from running
 * and clears the shared alive flag.
 */
#include "Hardware/ParameterWrites.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

TEST (ParameterWrites, AComparisonHeldBackWhileWritesAreOutstandingIsAskedForOnceTheLastLands)
{
    int comparisons = 0;
    std::vector<int> order;
    // The first callback fails the test if it is ever used; the second counts comparisons.
    ParameterWrites writes ([] (std::function<void()>) { FAIL() << "handed back off the plug-in's own thread"; },
                            [&] { ++comparisons; });

    // Nothing outstanding: compare now, and nothing is asked for later.
    EXPECT_FALSE (writes.deferComparison());
    testhelpers::dispatchPendingMessages();
    EXPECT_EQ (comparisons, 0);

    writes.post ([&] { order.push_back (1); });
    writes.post ([&] { order.push_back (2); });
    EXPECT_TRUE (writes.deferComparison());
    EXPECT_TRUE (writes.deferComparison());   // asked twice, compared once

    testhelpers::dispatchPendingMessages();
    EXPECT_EQ (order, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (comparisons, 1);
    // With the queue drained, a comparison can happen at once again.
    EXPECT_FALSE (writes.deferComparison());

    // Writes that land with no comparison held back ask for none.
    writes.post ([&] { order.push_back (3); });
    testhelpers::dispatchPendingMessages();
    EXPECT_EQ (comparisons, 1);
}

TEST (ParameterWrites, NoWritePostedBeforeStopRunsAfterIt)
{
    int ran = 0;
    ParameterWrites writes ([] (std::function<void()>) {}, [] {});
    const auto flag = writes.getAliveFlag();

    writes.post ([&ran] { ++ran; });
    // Stopping before dispatch drops the write already queued.
    writes.stop();
    testhelpers::dispatchPendingMessages();

    EXPECT_EQ (ran, 0);
    // A flag taken before stop sees it too.
    EXPECT_FALSE (flag->load());
    EXPECT_FALSE (writes.isAlive());
}
