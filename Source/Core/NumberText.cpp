#include "NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace
{
    // Beyond these powers of ten a value is infinite or zero, whatever its digits.
    constexpr juce::int64 overflowMagnitude = 310;
    constexpr juce::int64 underflowMagnitude = -330;

    // An exponent with more digits than this is out of any double's reach even after the
    // longest mantissa a text can hold moves it.
    constexpr int maxExponentDigits = 15;

    bool matchesWord (juce::String::CharPointerType p, const char* word)
    {
        for (; *word != 0; ++word, ++p)
            if (juce::CharacterFunctions::toLowerCase (*p) != (juce::juce_wchar) *word)
                return false;

        return true;
    }
} // namespace

double readNumber (const juce::String& text)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    auto p = text.getCharPointer().findEndOfWhitespace();

    const auto negative = *p == '-';

    if (*p == '-' || *p == '+')
        ++p;

    if (matchesWord (p, "nan"))
        return std::numeric_limits<double>::quiet_NaN();

    if (matchesWord (p, "inf"))
        return negative ? -inf : inf;

    // The mantissa as written, and the power of ten of its first significant digit.
    std::string number;
    juce::int64 leadingPower = 0;
    bool pointFound = false, significantFound = false;

    for (;; ++p)
    {
        const auto c = *p;

        if (c >= '0' && c <= '9')
        {
            significantFound = significantFound || c != '0';

            if (significantFound && ! pointFound)
                ++leadingPower;
            else if (! significantFound && pointFound)
                --leadingPower;

            number += (char) c;
        }
        else if (c == '.' && ! pointFound)
        {
            pointFound = true;
            number += '.';
        }
        else
        {
            break;
        }
    }

    const auto zero = negative ? -0.0 : 0.0;

    if (! significantFound)
        return zero;   // no digits, or only zeros

    // An exponent counts only with digits; leading zeros carry nothing.
    juce::int64 exponent = 0;

    if (*p == 'e' || *p == 'E')
    {
        auto digits = p + 1;
        const auto negativeExponent = *digits == '-';

        if (*digits == '-' || *digits == '+')
            ++digits;

        if (digits.isDigit())
        {
            while (*digits == '0')
                ++digits;

            int numDigits = 0;

            for (; digits.isDigit(); ++digits)
            {
                if (++numDigits > maxExponentDigits)
                    return negativeExponent ? zero : (negative ? -inf : inf);

                exponent = exponent * 10 + (*digits - '0');
            }

            if (negativeExponent)
                exponent = -exponent;
        }
    }

    const auto magnitude = leadingPower + exponent;

    if (magnitude > overflowMagnitude)
        return negative ? -inf : inf;

    if (magnitude < underflowMagnitude)
        return zero;

    number += 'e' + std::to_string (exponent);

    double value = 0.0;
    const auto result = std::from_chars (number.data(), number.data() + number.size(), value);

    if (result.ec == std::errc::result_out_of_range)
        value = magnitude > 0 ? inf : 0.0;

    return negative ? -value : value;
}
