// Feeds arbitrary bytes as a preset file through reading and recalling into a parameter state,
// as the preset store does with a file from the preset folder. Whatever the bytes, every
// parameter must end up finite and legal, and the other channel and the mode untouched.

#include "Core/ControlParameters.h"
#include "FuzzChecks.h"
#include "Presets/PresetFormat.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>
#include <map>

namespace
{
    struct Rig
    {
        Rig()
        {
            // Values other than the defaults on everything that must stay untouched: all of the
            // left channel (switches flipped, the rest at a third of their travel) and the mode.
            for (const auto* baseId : channelBaseIds)
            {
                auto* parameter = host.getParameter (juce::String (baseId) + "_left");
                const auto isSwitch = parameter->model.kind == ParameterModel::Kind::onOff;
                parameter->setValueNotifyingHost (isSwitch ? 1.0f - parameter->getDefaultValue() : 0.3f);
            }

            host.getParameter ("mode")->setValueNotifyingHost (1.0f);

            for (auto* parameter : host.all())
                if (! parameter->getParameterID().endsWith ("_right"))
                    untouched[parameter->getParameterID()] = host.getRawParameterValue (parameter->getParameterID())->load();

            if (untouched.size() != numChannelParameters + 1)
                std::abort();
        }

        juce::ScopedJuceInitialiser_GUI juce;
        ControlValues host;
        std::map<juce::String, float> untouched;   // the left channel and the mode
    };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Rig rig;
    auto& state = rig.host;

    juce::ValueTree preset;

    if (parsePresetData (data, size, preset).failed())
    {
        if (preset.isValid())
            std::abort();

        return 0;
    }

    state.replaceState (applyPresetTree (state, preset, "right"));

    for (auto* parameter : rig.host.all())
    {
        const auto plain = state.getRawParameterValue (parameter->getParameterID())->load();

        if (! fuzzchecks::isLegal (*parameter, plain))
            std::abort();

        if (const auto kept = rig.untouched.find (parameter->getParameterID()); kept != rig.untouched.end() && plain != kept->second)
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
