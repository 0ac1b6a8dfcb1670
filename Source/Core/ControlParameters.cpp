/*
 * Keeps one atomic raw value for each parameter model, created in the order parameterModels()
 * yields them and found by id through byId. Callers read and set values normalised to 0..1 through
 * each model's conversions, while copyState and replaceState move raw numbers as PARAM children,
 * each holding an id and a value.
 */
#include "Core/ControlParameters.h"

class ControlValues::Value : public ControlParameter
{
public:
    explicit Value (const ParameterModel& m) : ControlParameter (m), raw (m.defaultValue) {}

    float getValue() const override { return model.convertTo0to1 (raw.load()); }
    // Stores the model's raw value and tells no one; the gesture calls above and below do nothing.
    void setValueNotifyingHost (float normalised) override { raw.store (model.convertFrom0to1 (normalised)); }
    void beginChangeGesture() override {}
    void endChangeGesture() override {}

    std::atomic<float> raw;
};

ControlValues::ControlValues()
{
    for (const auto& model : parameterModels())
    {
        values.push_back (std::make_unique<Value> (model));
        // byId holds raw pointers into values; unique_ptr keeps each address fixed while the
        // vector grows.
        byId[model.id] = values.back().get();
    }
}

ControlValues::~ControlValues() = default;

ControlParameter* ControlValues::getParameter (const juce::String& id) const
{
    const auto it = byId.find (id);
    return it == byId.end() ? nullptr : it->second;
}

std::atomic<float>* ControlValues::getRawParameterValue (const juce::String& id) const
{
    const auto it = byId.find (id);
    return it == byId.end() ? nullptr : &it->second->raw;
}

juce::ValueTree ControlValues::copyState()
{
    juce::ValueTree state (storedStateTag);

    for (const auto& value : values)
        state.appendChild (juce::ValueTree ("PARAM", { { "id", value->getParameterID() }, { "value", value->raw.load() } }), nullptr);

    return state;
}

void ControlValues::replaceState (const juce::ValueTree& state)
{
    for (const auto& value : values)
    {
        const auto stored = state.getChildWithProperty ("id", value->getParameterID());
        // A missing child gives an invalid tree with no properties, so that parameter falls back
        // to its default.
        const auto number = (float) stored.getProperty ("value", value->model.defaultValue);
        // Sending the stored number through the model's 0..1 conversion and back leaves it as a
        // host-set value would be.
        value->raw.store (value->model.convertFrom0to1 (value->model.convertTo0to1 (number)));
    }
}

juce::Array<ControlParameter*> ControlValues::all() const
{
    juce::Array<ControlParameter*> result;

    for (const auto& value : values)
        result.add (value.get());

    return result;
}
