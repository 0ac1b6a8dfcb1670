#include "Core/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Numbers come from preset files, host state and typed text. Their exponents may be any length;
// the sanitizer build stops on the integer overflow that an over-long exponent once caused.
TEST (NumberText, ReadsAsTheFrameworkDoesAndLongExponentsAsTheirLimit)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();

    struct Case { const char* text; double expected; };
    const Case cases[] {
        { "12.5", 12.5 },                    { "  -3e2xyz", -300.0 },           { "+4", 4.0 },
        { "1.5E0000003", 1500.0 },           { "7e+0000000000000000002", 700.0 }, { "5e", 5.0 },
        { "abc", 0.0 },                      { "", 0.0 },                       { "1e308", 1e308 },
        { "1e400", inf },                    { "-1e400", -inf },                { "1e-400", 0.0 },
        { "7e7777777777777777", inf },       { "-7e7777777777777777", -inf },   { "7e-7777777777777777", 0.0 },
        { "7777777777777777777777e77777777777777777740000.0", inf },
        { "1.2.3e99999999999999", 1.2 },     // the second point ends the number
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (readNumber (c.text), c.expected) << c.text;   // Windows reads within a few ulps
}
