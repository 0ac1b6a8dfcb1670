/*
 * Builds the parameter state from the shared layout, with the caller's root type.
 */
#include "ParameterSet.h"

#include "Parameters.h"

ParameterSet::ParameterSet (const juce::Identifier& stateType)
    : state (*this, nullptr, stateType, createParameterLayout())
{
}

const juce::String ParameterSet::getName() const
{
    return "parameters";
}
