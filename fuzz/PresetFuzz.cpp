// Feeds arbitrary bytes as a preset file through reading and recalling into a parameter state,
// as the preset store does with a file from the preset folder. Whatever the bytes, every
// parameter must end up finite and legal, and the other channel and the mode untouched.

#include "Core/Parameters.h"
#include "FuzzChecks.h"
#include "ParameterHost.h"
#include "Presets/PresetFormat.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>
#include <map>

namespace
{
    using testhelpers::ParameterHost;

    struct Rig
    {
        Rig()
        {
            // Values other than the defaults on everything that must stay untouched: all of the
            // left channel (switches flipped, the rest at a third of their travel) and the mode.
            for (const auto* baseId : channelBaseIds)
            {
                auto* parameter = host.state.getParameter (juce::String (baseId) + "_left");
                parameter->setValueNotifyingHost (parameter->isBoolean() ? 1.0f - parameter->getDefaultValue() : 0.3f);
            }

            host.state.getParameter ("mode")->setValueNotifyingHost (1.0f);

            for (const auto& [id, value] : host.snapshot())
                if (! id.endsWith ("_right"))
                    untouched[id] = value;

            if (untouched.size() != numChannelParameters + 1)
                std::abort();
        }

        juce::ScopedJuceInitialiser_GUI juce;
        ParameterHost host;
        std::map<juce::String, float> untouched;   // the left channel and the mode
    };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Rig rig;
    auto& state = rig.host.state;

    juce::ValueTree preset;

    if (parsePresetData (data, size, preset).failed())
    {
        if (preset.isValid())
            std::abort();

        return 0;
    }

    state.replaceState (applyPresetTree (state, preset, "right"));

    for (auto* parameter : rig.host.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            std::abort();

        const auto plain = state.getRawParameterValue (ranged->paramID)->load();

        if (! fuzzchecks::isLegal (*ranged, plain))
            std::abort();

        if (const auto kept = rig.untouched.find (ranged->paramID); kept != rig.untouched.end() && plain != kept->second)
            std::abort();
    }

    // What was recalled saves and reads back as the same preset: every parameter and the
    // format version, each with the same text.
    const auto built = buildPresetTree (state, "right");
    const auto saved = presetTreeToFileData (built);
    juce::ValueTree reread;

    if (built.getNumChildren() != numChannelParameters + 1
        || parsePresetData (saved.getData(), saved.getSize(), reread).failed()
        || ! reread.isEquivalentTo (built))
        std::abort();

    return 0;
}
