#pragma once

#include <juce_core/juce_core.h>

/** The number a text stands for, in the framework's number syntax (leading spaces, a sign,
    digits with one point, an exponent, "nan" and "inf"; whatever follows is ignored), rounded
    correctly to the nearest double whatever the locale. The framework's own reading keeps only
    the first 18 digits (zeros after the point included), so a number it wrote with many decimals
    could read back as another, and it adds up an exponent in an int, which overflows on long
    ones: files, host state and typed text can hold any number of digits. */
double readNumber (const juce::String& text);
