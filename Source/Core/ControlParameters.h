#pragma once

#include "Core/Parameters.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

/** One of the 35 parameters as everything below the processor sees it: in the program and the
    plug-ins the processor's parameter (hosts see and automate it), in the command line a plain
    value. Its range and texts are those of its model in either case. */
class ControlParameter
{
public:
    explicit ControlParameter (const ParameterModel& modelToUse) : model (modelToUse) {}
    virtual ~ControlParameter() = default;

    const ParameterModel& model;

    const juce::String& getParameterID() const noexcept { return model.id; }
    const juce::NormalisableRange<float>& getNormalisableRange() const noexcept { return model.range; }
    juce::String getText (float normalised, int maximumLength) const { return model.getText (normalised, maximumLength); }
    float getValueForText (const juce::String& text) const { return model.getValueForText (text); }
    float getDefaultValue() const noexcept { return model.convertTo0to1 (model.defaultValue); }
    juce::String getCurrentValueAsText() const { return getText (getValue(), 1024); }
    const juce::String& getLabel() const noexcept { return model.label; }
    float convertTo0to1 (float value) const noexcept { return model.convertTo0to1 (value); }
    float convertFrom0to1 (float normalised) const noexcept { return model.convertFrom0to1 (normalised); }

    /** 0-1; any thread. */
    virtual float getValue() const = 0;

    /** Sets the value (0-1) and tells whoever listens, a host included; the thread is the
        caller's to choose as the processor's parameters allow (the message thread, normally). */
    virtual void setValueNotifyingHost (float normalised) = 0;

    virtual void beginChangeGesture() = 0;
    virtual void endChangeGesture() = 0;
};

/** The 35 parameters and their stored state (the tree hosts, the settings file and the preset
    files hold), as the hardware link, the preset store and the command line use them. */
class ControlParameters
{
public:
    virtual ~ControlParameters() = default;

    /** nullptr for an ID that is not one of the 35. */
    virtual ControlParameter* getParameter (const juce::String& id) const = 0;

    /** The current value of a parameter in its own unit (Hz, dB, 0/1, the mode's index), for any
        thread; nullptr for an unknown ID. */
    virtual std::atomic<float>* getRawParameterValue (const juce::String& id) const = 0;

    /** The stored state: a tree of type storedStateTag with one PARAM (id, value) per parameter. */
    virtual juce::ValueTree copyState() = 0;

    /** Takes every parameter's value from a stored state; a parameter missing from it takes
        its default. */
    virtual void replaceState (const juce::ValueTree& state) = 0;
};

/** The parameters as plain values, for a program that has no processor (the command line). They
    read, show and store values exactly as the processor's parameters do. */
class ControlValues : public ControlParameters
{
public:
    ControlValues();
    ~ControlValues() override;

    ControlParameter* getParameter (const juce::String& id) const override;
    std::atomic<float>* getRawParameterValue (const juce::String& id) const override;
    juce::ValueTree copyState() override;
    void replaceState (const juce::ValueTree& state) override;

    /** All 35 in the order hosts list them. */
    juce::Array<ControlParameter*> all() const;

private:
    class Value;
    std::vector<std::unique_ptr<Value>> values;
    std::map<juce::String, Value*> byId;
};
