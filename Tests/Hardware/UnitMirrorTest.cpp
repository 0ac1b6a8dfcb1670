#include "Hardware/UnitMirror.h"

#include <gtest/gtest.h>

namespace
{
    StateBlock blockWith (std::initializer_list<std::pair<int, uint8_t>> bytes)
    {
        StateBlock block {};
        block[34] = 40;   // Dual Mono

        for (const auto& [index, value] : bytes)
            block[(size_t) index] = value;

        return block;
    }
}

TEST (UnitMirror, KnowsNothingUntilTheUnitGaveOrTookAWholeState)
{
    UnitMirror mirror;
    EXPECT_FALSE (mirror.holds (StateBlock {}));
    EXPECT_FALSE (mirror.holdsValue (3, 0));

    mirror.takeNotification (3, 14);   // a change alone says nothing of the rest
    EXPECT_FALSE (mirror.isKnown());

    const auto block = blockWith ({ { 3, 14 } });
    mirror.takeState (block.data());
    EXPECT_TRUE (mirror.holds (block));

    mirror.forget();
    EXPECT_FALSE (mirror.holds (block));
}

TEST (UnitMirror, FollowsWhatTheUnitAnnouncesAndAccepts)
{
    // After each step, what the unit holds; a report is due exactly when the wanted block differs.
    UnitMirror mirror;
    const auto start = blockWith ({ { 3, 20 } });
    mirror.takeState (start.data());

    mirror.takeNotification (3, 14);                        // turned on the unit
    EXPECT_TRUE (mirror.holds (blockWith ({ { 3, 14 } })));  // its echo is not sent
    EXPECT_FALSE (mirror.holds (start));                     // going back to the old value is

    mirror.takeState (blockWith ({ { 3, 24 } }).data());     // a full state it accepted
    EXPECT_FALSE (mirror.holds (blockWith ({ { 3, 14 } })));  // X after Y: sent, however soon

    // Stereo pressed: it alone is selected, and the left channel is copied right.
    mirror.takeNotification (35, 40);
    const auto stereo = [] { auto b = blockWith ({ { 3, 24 }, { 20, 24 }, { 35, 40 } }); b[34] = 0; return b; }();
    EXPECT_TRUE (mirror.holds (stereo));

    mirror.takeNotification (36, 0);                         // a button let go selects nothing new
    EXPECT_TRUE (mirror.holds (stereo));

    mirror.takeSetValue (4, 30);
    EXPECT_TRUE (mirror.holdsValue (4, 30));
    EXPECT_FALSE (mirror.holdsValue (4, 29));

    // What no state reports is never taken as held: the keep-alive pair and settings go out.
    mirror.takeSetValue (WireFormat::keepAliveFirstIndex, 1);
    EXPECT_FALSE (mirror.holdsValue (WireFormat::keepAliveFirstIndex, 1));
    EXPECT_FALSE (mirror.holdsValue (WireFormat::brightnessIndex, 0));
}
