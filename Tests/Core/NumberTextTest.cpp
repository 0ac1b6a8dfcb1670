#include "Core/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Numbers come from preset files, host state and typed text. Their exponents may be any length;
// the sanitizer build stops on the integer overflow that an over-long exponent once caused.
TEST (NumberText, ReadsTheFrameworksSyntaxAndLongExponentsAsTheirLimit)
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
        { "0e99999999", 0.0 },               { "nan", std::nan ("") },          { "-Inf", -inf },
    };

    for (const auto& c : cases)
        if (std::isnan (c.expected))
            EXPECT_TRUE (std::isnan (readNumber (c.text))) << c.text;
        else
            EXPECT_DOUBLE_EQ (readNumber (c.text), c.expected) << c.text;
}

// Saved states and presets hold numbers as the framework writes them, with up to 20 decimals.
// Read back and written again they must give the same text, or each save and load moves them;
// with enough digits they must be the very same number.
TEST (NumberText, NumbersTheFrameworkWritesReadBackToThemselves)
{
    const double values[] { 7.88508e-5, 0.1, 1.0 / 3.0, 12000.0, -3.5, 2.0e-7, 123456789.123, 5e-324, 1.0e300 };

    for (auto value : values)
    {
        const auto written = juce::var (value).toString();
        EXPECT_EQ (juce::var (readNumber (written)).toString(), written) << value;

        const auto allDigits = juce::String (value, 17, true);
        EXPECT_EQ (readNumber (allDigits), value) << allDigits;
    }
}
