#pragma once

#include "Core/Parameters.h"

#include "Core/ControlParameters.h"

#include <array>

// A preset file holds the seventeen settings of one channel under channel-neutral IDs, so that a
// preset saved from either channel can be recalled into either channel. The link mode and the
// other channel are never part of it.

namespace PresetFormat
{
    /** Base IDs in the order a preset file lists them (neither layout nor device order). */
    inline constexpr const auto& fileOrderBaseIds = Controls::presetFileOrder;

    constexpr const char* rootType = storedStateTag;
    constexpr const char* parameterType = "PARAM";
    constexpr const char* versionType = "VERSION";
    constexpr const char* currentVersion = "1";

    /** A preset is under 1 kB; anything far larger is not one and is refused before parsing. */
    constexpr size_t maxFileSize = 1024 * 1024;

    /** A preset has two levels and eighteen elements; these leave room for whatever an editor
        adds while keeping hostile documents small. */
    constexpr int maxDepth = 32;
    constexpr int maxElements = 1024;
}

/** The preset of one channel ("left" or "right") as a tree of type TonewellEqualizer, with the
    channel's "value" texts as the parameter state holds them; a stored value that is no number
    is written as the parameter's value, so a value is never left empty. */
juce::ValueTree buildPresetTree (ControlParameters& state,
                                 const juce::String& channelSuffix,
                                 const juce::String& formatVersion = PresetFormat::currentVersion);

/** A copy of the parameter state in which the channel's seventeen values come from the preset,
    stored as numbers (an empty or non-numeric text reads as 0). The other channel and the mode
    are untouched. Hand the result to replaceState(). */
juce::ValueTree applyPresetTree (ControlParameters& state,
                                 const juce::ValueTree& presetTree,
                                 const juce::String& channelSuffix);

/** The file's bytes: the framework's default XML text (declaration, CR LF, two-space indent). */
juce::MemoryBlock presetTreeToFileData (const juce::ValueTree& presetTree);

/** Reads a preset from the bytes of a file. On success `presetTree` holds the root element and
    its direct children as a tree; on failure it is left invalid and the result says why. */
juce::Result parsePresetData (const void* data, size_t numBytes, juce::ValueTree& presetTree);

/** Reads a preset file (refusing files too large to be a preset) and parses it. */
juce::Result readPresetFile (const juce::File& file, juce::ValueTree& presetTree);
