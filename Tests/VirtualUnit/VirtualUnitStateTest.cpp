#include "TestHelpers.h"

#include <VirtualUnit.h>

#include <gtest/gtest.h>

using namespace virtualunit;

namespace
{
    // A unit with a state file keeps its settings from one program to the next, as a real one does.
    TEST (VirtualUnitState, FileKeepsWhatTheUnitWasToldAndTurnedForTheNextUnit)
    {
        const auto file = testhelpers::makeTempFolder ("unit-state").getChildFile ("TQ7-0001.state");
        UnitConfig config;
        config.stateFile = file.getFullPathName().toStdString();

        auto expected = defaultState();

        {
            auto unit = std::make_shared<Unit> (config);
            EXPECT_EQ (unit->state(), defaultState());   // no file yet

            auto* handle = unit->open();
            std::vector<uint8_t> report (63, 0);
            report[0] = 0x04;
            for (int i = 0; i < numStateBytes; ++i)
                report[(size_t) i + 1] = (uint8_t) (i % 41);
            unit->write (handle, report.data(), report.size());
            unit->turnControl (3, 14);
            unit->close (handle);

            for (int i = 0; i < numStateBytes; ++i)
                expected[(size_t) i] = (uint8_t) (i % 41);
            expected[3] = 14;
        }

        EXPECT_EQ (std::make_shared<Unit> (config)->state(), expected);

        // A damaged file is passed over: the unit starts from its configured state.
        file.replaceWithText ("1 2 3");
        EXPECT_EQ (std::make_shared<Unit> (config)->state(), defaultState());
        file.replaceWithText ("1 2 3 x 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37");
        EXPECT_EQ (std::make_shared<Unit> (config)->state(), defaultState());
    }
}
