#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace testhelpers
{
    /** In CI a skipped test means something was not checked, so it counts as a failure there. */
    inline bool skipsAreFailures()
    {
        const auto* ci = std::getenv ("CI");
        return ci != nullptr && *ci != '\0';
    }
}

/** Use in place of GTEST_SKIP(): skips a test (streaming the reason after it, as GTEST_SKIP()
    does), but fails it when the environment variable CI is set. */
#define TQ7_SKIP()                                                                              \
    return GTEST_MESSAGE_ (testhelpers::skipsAreFailures() ? "Skipped, which fails when CI is set"  \
                                                           : "Skipped",                             \
                           testhelpers::skipsAreFailures() ? ::testing::TestPartResult::kFatalFailure \
                                                           : ::testing::TestPartResult::kSkip)
