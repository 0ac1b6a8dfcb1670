#pragma once

#include <juce_core/juce_core.h>

/** The number a text stands for, read exactly as the framework reads numbers (leading spaces, a
    sign, digits with one point, an exponent, "nan" and "inf"; whatever follows is ignored), except
    that an exponent with more digits than any double needs reads as the infinity or zero it stands
    for. The framework's own reading adds up such an exponent in an int, which overflows: files,
    host state and typed text can hold any number of digits. */
double readNumber (const juce::String& text);
