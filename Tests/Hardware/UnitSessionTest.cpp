#include "Hardware/UnitSession.h"

#include <gtest/gtest.h>

namespace
{
    using Reply = std::array<juce::uint8, WireFormat::readBufferSize>;

    StateBlock blockWith (std::initializer_list<std::pair<int, juce::uint8>> bytes)
    {
        StateBlock block {};
        block[34] = 40;   // Dual Mono

        for (const auto& [index, value] : bytes)
            block[(size_t) index] = value;

        return block;
    }

    Reply replyOf (const StateBlock& block)
    {
        Reply reply {};
        std::copy (block.begin(), block.end(), reply.begin());
        return reply;
    }
} // namespace

TEST (UnitSession, WhatAConnectDoesDependsOnKeepingAndOnWhatTheUnitWasSentLast)
{
    using Step = UnitSession::ConnectStep;
    const auto sent = blockWith ({ { 3, 14 } });
    const auto changedByHand = blockWith ({ { 3, 20 } });

    // The unit sent to before (if any), the unit now opened and what it reports, whether its
    // settings are kept; what follows, and how many controls the next values sent replace.
    struct Case { const char* sentTo; const char* opened; StateBlock reported; bool keep; Step step; std::optional<int> replaced; };
    const Case cases[] {
        { nullptr, "A", changedByHand, false, Step::countNextFullState, 1 },
        { "A", "A", sent, false, Step::keepAsBefore, std::nullopt },           // plugged in again, untouched
        { "A", "A", changedByHand, false, Step::countNextFullState, 1 },        // set by hand meanwhile
        { "A", "B", sent, false, Step::countNextFullState, 0 },                 // another unit holding the same
        { "A", "A", sent, true, Step::takeUnitState, std::nullopt },
        { nullptr, "A", changedByHand, true, Step::takeUnitState, std::nullopt },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        UnitSession session;

        if (c.sentTo != nullptr)
            EXPECT_EQ (session.fullStateSent (c.sentTo, sent), std::nullopt) << i;   // no connect to count for

        const auto reply = replyOf (c.reported);
        EXPECT_EQ (session.stateReplied (c.opened, reply.data(), c.keep), c.step) << i;
        EXPECT_EQ (session.fullStateSent (c.opened, sent), c.replaced) << i;
        EXPECT_EQ (session.fullStateSent (c.opened, sent), std::nullopt) << i;      // counted once
    }
}

TEST (UnitSession, AResetForgetsTheCountAndTheTaking)
{
    UnitSession session;
    const auto reply = replyOf (blockWith ({ { 3, 20 } }));
    session.stateReplied ("A", reply.data(), false);
    const auto marker = session.startTaking (true);
    session.reset();

    EXPECT_FALSE (session.isTakingUnitState());
    EXPECT_EQ (session.fullStateSent ("A", blockWith ({})), std::nullopt);
    EXPECT_FALSE (session.finishTaking (marker, blockWith ({})));
}

TEST (UnitSession, TakingTheUnitsStateHoldsFullStatesBackAndSendsAfterwardsOnlyWhatIsDue)
{
    const auto unit = blockWith ({ { 3, 20 } });
    const auto reply = replyOf (unit);

    // Restoring or keeping; the values the parameters hold when the taking ends; whether they go out.
    struct Case { bool restoring; StateBlock live; bool sends; };
    const Case cases[] {
        { true, unit, true },                          // a restore always sends the unit's state back
        { false, unit, false },                        // kept, and nothing changed meanwhile
        { false, blockWith ({ { 3, 21 } }), true },    // changed on screen while it was taken
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        UnitSession session;
        session.stateReplied ("A", reply.data(), true);

        const auto marker = session.startTaking (cases[i].restoring);
        EXPECT_TRUE (session.isTakingUnitState()) << i;

        // A marker from an earlier taking ends nothing.
        EXPECT_FALSE (session.finishTaking (marker - 1, cases[i].live)) << i;
        EXPECT_TRUE (session.isTakingUnitState()) << i;

        EXPECT_EQ (session.finishTaking (marker, cases[i].live), cases[i].sends) << i;
        EXPECT_FALSE (session.isTakingUnitState()) << i;
        EXPECT_FALSE (session.finishTaking (marker, cases[i].live)) << i;   // ended once
    }
}
