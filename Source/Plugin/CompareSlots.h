#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** The A/B compare: two complete settings of the unit, of which the parameters hold the one in
    use; this keeps the other one and which of the two is in use. Any thread. */
class CompareSlots
{
public:
    static constexpr const char* nodeType = "COMPARE";
    static constexpr const char* inUseProperty = "in_use";
    static constexpr const char* settingNodeType = "SETTING";

    /** `parameters` are the settings' parameters, in the order the values are kept in. */
    explicit CompareSlots (std::vector<juce::RangedAudioParameter*> parameters);

    bool isBInUse() const;
    std::vector<float> getOther() const;   // normalised

    void set (bool bInUse, std::vector<float> other);

    /** The normalised values the parameters hold now. */
    std::vector<float> liveValues() const;

    /** The stored form: which one is in use and the other one's values, in their units. */
    juce::ValueTree toTree() const;

    /** Takes a stored form; without one (a state stored before A/B existed), A is in use and B
        equals it. A value that is missing or no finite number is taken from the one in use. */
    void fromTree (const juce::ValueTree& tree);

private:
    const std::vector<juce::RangedAudioParameter*> parameters;
    juce::CriticalSection lock;
    bool bInUse = false;
    std::vector<float> other;
};
