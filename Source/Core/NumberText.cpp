#include "NumberText.h"

namespace
{
    // Far beyond any double's exponent, far below what an int holds after the framework adds the
    // mantissa's own exponent to it.
    constexpr int maxExponentDigits = 6;

    bool isSign (juce::juce_wchar c) { return c == '-' || c == '+'; }
}

double readNumber (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (p.isWhitespace())
        ++p;

    if (isSign (*p))
        ++p;

    while (p.isDigit() || *p == '.')
        ++p;

    if (*p != 'e' && *p != 'E')
        return text.getDoubleValue();

    auto digits = p + 1;

    if (isSign (*digits))
        ++digits;

    while (*digits == '0')
        ++digits;

    auto end = digits;
    int numDigits = 0;

    while (end.isDigit())
    {
        ++end;
        ++numDigits;
    }

    if (numDigits <= maxExponentDigits)
        return text.getDoubleValue();

    // Same sign and mantissa, an exponent still out of any double's reach.
    return (juce::String (text.getCharPointer(), digits) + juce::String::repeatedString ("9", maxExponentDigits))
        .getDoubleValue();
}
