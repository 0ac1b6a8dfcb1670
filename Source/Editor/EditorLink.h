#pragma once

#include "Editor/EditSteps.h"

#include "Core/ControlParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** What the editor is shown of the unit, read in one go: the processor's own knowledge, never a
    scan of the devices. */
struct UnitStatus
{
    bool connected = false;
    juce::String openUnit;               // display name of the open unit, empty when none is

    bool firmwareKnown = false;          // false: the unit gave no version
    bool firmwareCompatible = false;
    juce::String firmwareText;           // "0.4.6"

    juce::String chosenUnit;             // the chosen display name, "None", or empty: nothing chosen yet
    juce::String requestedUnit;          // the unit open or being opened
    bool chosenHeldElsewhere = false;    // the chosen unit is plugged in and another window holds it
    juce::String chosenHolder;           // "another window", "a kelvara-tq7 command", ...
    bool chosenRefused = false;          // the chosen unit is listed but this user may not open it

    juce::StringArray units;             // display names of the units plugged in
    juce::StringArray unitsInUse;        // those of them another window (or program) holds

    juce::uint32 connectNumber = 0;      // counts the units opened; 0 before the first
    juce::int64 connectTime = 0;         // wall-clock milliseconds of the newest connect
    int controlsReplaced = 0;            // controls on the unit that connect replaced
    juce::int64 now = 0;                 // by the clock connects are stamped with
};

/** The processor as the editor sees it: its parameters, its history, a status to read and a few
    things to ask for. The editor reaches the unit through nothing else. Calls are made on the
    message thread. */
class EditorLink
{
public:
    virtual ~EditorLink() = default;

    virtual juce::AudioProcessorValueTreeState& getParameterState() = 0;

    /** The same parameters as the preset store reads and writes them. */
    virtual ControlParameters& getControls() = 0;
    virtual EditSteps& getEditHistory() = 0;

    virtual UnitStatus getUnitStatus() const = 0;

    /** While a listener is added the units' list and their "in use" marks are kept up to date,
        and the listener is told on the message thread when they change. */
    virtual void addStatusListener (juce::ChangeListener* listener) = 0;
    virtual void removeStatusListener (juce::ChangeListener* listener) = 0;

    /** The unit to drive, as a display name; "None" for none. */
    virtual void chooseUnit (const juce::String& name) = 0;

    /** Takes the settings the unit held when it was opened back into the parameters, as one step. */
    virtual void restoreHardwareState() = 0;

    /** The unit's display brightness, 1 to 100. */
    virtual void setBrightness (double percent) = 0;

    /** Runs `change` (a preset recall: many parameters) and sends the unit the result as one
        full-state report instead of one report per parameter. */
    virtual void applyAsOneChange (const std::function<void()>& change) = 0;

    /** Sends a service setting (device parameter number, value); safe to call after the
        processor has gone, when it does nothing. Dialogs of their own keep one. */
    using SettingSender = std::function<void (int number, float value)>;
    virtual SettingSender makeSettingSender() = 0;

    /** Posts a parameter change to the message thread, wrapped in a change gesture; dropped
        once the processor is going. */
    virtual void postParameterChange (juce::AudioProcessorParameter& parameter, float normalisedValue) = 0;

    /** Posts, for each control, the left channel's current value to the right channel. */
    virtual void postCopyLeftToRight() = 0;

    virtual bool getAutoConnect() const = 0;
    virtual void setAutoConnect (bool shouldAutoConnect) = 0;
    virtual bool getKeepUnitSettings() const = 0;
    virtual void setKeepUnitSettings (bool shouldKeep) = 0;

    virtual bool isCompareBInUse() const = 0;
    virtual void flipCompare() = 0;
    virtual void copyCompare() = 0;
};
