/*
 * Turns each parameter model into a JUCE parameter of its kind, whose text and parsing come from
 * the model's textOf and valueOf. ProcessorParameters wraps the resulting tree state with one
 * adapter per model, keyed by id. Gestures and values pass straight through the adapters to the
 * JUCE parameters. ParameterSet owns such a state in a processor that does no audio work.
 */
#include "Plugin/ParameterSet.h"

namespace
{
    std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterModel& model)
    {
        // The second field is JUCE's version hint, 0 for every parameter.
        const juce::ParameterID id { model.id, 0 };

        switch (model.kind)
        {
            case ParameterModel::Kind::onOff:
                // The lambdas capture the model by reference, so each model must outlive its
                // parameter. On/off shows as textOf at 1 or 0, and counts as on at 0.5 or more,
                // both when parsing text and for the default.
                return std::make_unique<juce::AudioParameterBool> (id, model.name, model.defaultValue >= 0.5f,
                    juce::AudioParameterBoolAttributes()
                        .withStringFromValueFunction ([&model] (bool on, int length) { return model.textOf (on ? 1.0f : 0.0f, length); })
                        .withValueFromStringFunction ([&model] (const juce::String& text) { return model.valueOf (text) >= 0.5f; }));

            case ParameterModel::Kind::gain:
            case ParameterModel::Kind::frequency:
                return std::make_unique<juce::AudioParameterFloat> (id, model.name, model.range, model.defaultValue,
                    juce::AudioParameterFloatAttributes()
                        .withLabel (model.label)
                        .withStringFromValueFunction (model.textOf)
                        .withValueFromStringFunction (model.valueOf));

            case ParameterModel::Kind::choice:
                // The default and parsed text are truncated to a choice index; for example, 2.0
                // gives index 2.
                return std::make_unique<juce::AudioParameterChoice> (id, model.name, model.choices, (int) model.defaultValue,
                    juce::AudioParameterChoiceAttributes()
                        .withStringFromValueFunction ([&model] (int index, int length) { return model.textOf ((float) index, length); })
                        .withValueFromStringFunction ([&model] (const juce::String& text) { return (int) model.valueOf (text); }));
        }

        // Only a kind outside the cases above reaches this point.
        jassertfalse;
        return {};
    }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Parameters are added in the models' order.
    for (const auto& model : parameterModels())
        layout.add (makeParameter (model));

    return layout;
}

//==============================================================================
class ProcessorParameters::Adapter : public ControlParameter
{
public:
    Adapter (const ParameterModel& m, juce::RangedAudioParameter& p) : ControlParameter (m), parameter (p) {}

    // Each call forwards to the JUCE parameter, so host notification and gestures behave as they
    // do for the processor's own parameters.
    float getValue() const override { return parameter.getValue(); }
    void setValueNotifyingHost (float normalised) override { parameter.setValueNotifyingHost (normalised); }
    void beginChangeGesture() override { parameter.beginChangeGesture(); }
    void endChangeGesture() override { parameter.endChangeGesture(); }

private:
    juce::RangedAudioParameter& parameter;
};

ProcessorParameters::ProcessorParameters (juce::AudioProcessorValueTreeState& stateToUse)
    : state (stateToUse)
{
    // A model with no matching parameter in the state gets no adapter, and getParameter returns
    // nullptr for it.
    for (const auto& model : parameterModels())
        if (auto* parameter = state.getParameter (model.id))
            adapters[model.id] = std::make_unique<Adapter> (model, *parameter);

    // Every parameter of the state comes from a model.
    jassert (adapters.size() == parameterModels().size());
}

ProcessorParameters::~ProcessorParameters() = default;

ControlParameter* ProcessorParameters::getParameter (const juce::String& id) const
{
    const auto it = adapters.find (id);
    return it == adapters.end() ? nullptr : it->second.get();
}

std::atomic<float>* ProcessorParameters::getRawParameterValue (const juce::String& id) const
{
    // Raw values and copying or replacing the state go to the tree state directly, not through the
    // adapters.
    return state.getRawParameterValue (id);
}

juce::ValueTree ProcessorParameters::copyState()
{
    return state.copyState();
}

void ProcessorParameters::replaceState (const juce::ValueTree& newState)
{
    state.replaceState (newState);
}

//==============================================================================
ParameterSet::ParameterSet (const juce::Identifier& stateType)
    : state (*this, nullptr, stateType, createParameterLayout())
{
}

const juce::String ParameterSet::getName() const
{
    // Returns the same name whatever the stateType.
    return "parameters";
}
