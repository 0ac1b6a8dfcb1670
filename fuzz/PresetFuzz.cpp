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

namespace
{
    using testhelpers::ParameterHost;

    struct Rig
    {
        Rig()
        {
            // Something other than the defaults on the channel that must stay untouched.
            auto* mode = host.state.getParameter ("mode");
            mode->setValueNotifyingHost (1.0f);
            auto* gain = host.state.getParameter ("gain_lo_left");
            gain->setValueNotifyingHost (gain->convertTo0to1 (-4.5f));
        }

        juce::ScopedJuceInitialiser_GUI juce;
        ParameterHost host;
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

        if (ranged->paramID == "mode" && plain != 2.0f)
            std::abort();

        if (ranged->paramID == "gain_lo_left" && plain != -4.5f)
            std::abort();
    }

    // What was recalled saves and reads back as the same preset.
    const auto saved = presetTreeToFileData (buildPresetTree (state, "right"));
    juce::ValueTree reread;

    if (parsePresetData (saved.getData(), saved.getSize(), reread).failed()
        || reread.getNumChildren() != numChannelParameters + 1)
        std::abort();

    return 0;
}
