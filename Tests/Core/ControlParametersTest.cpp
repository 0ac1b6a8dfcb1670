#include "Core/ControlParameters.h"
#include "ParameterHost.h"

#include <gtest/gtest.h>

// The command line keeps plain values where the program has its processor's parameters. Both are
// built from one model; these tests hold the plain values to what the processor's parameters do,
// for every parameter, so a terminal shows, reads and stores exactly what the window does.

using testhelpers::ParameterHost;

namespace
{
    // Positions on and between the steps, and outside 0-1, as a host or a damaged state sends them.
    const float positions[] { -0.3f, 0.0f, 0.01f, 0.0125f, 0.025f, 0.26f, 0.49f, 0.5f, 0.51f, 0.7f, 0.975f, 0.99f, 1.0f, 1.7f };

    const char* const texts[] { "", "abc", "0", "1", "-1", "on", "Off", "YES", "no", "true", "3.5", "-3.5 dB", "+6",
                                "1e99999999999", "nan", "15", "15 kHz", "15000 Hz", "0.1 kHz", "2000", "Stereo",
                                "Mid Side", "Dual Mono", "stereo", " 12.0 " };
}

TEST (ControlValues, ShowAndReadEveryValueAsTheProcessorsParameters)
{
    ParameterHost processor;
    ControlValues plain;

    ASSERT_EQ (plain.all().size(), processor.getParameters().size());

    for (auto* value : plain.all())
    {
        const auto id = value->getParameterID();
        auto* parameter = processor.state.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        SCOPED_TRACE (id.toStdString());

        EXPECT_EQ (value->getDefaultValue(), parameter->getDefaultValue());
        EXPECT_EQ (value->getLabel(), parameter->getLabel());

        for (const auto position : positions)
        {
            value->setValueNotifyingHost (position);
            parameter->setValueNotifyingHost (position);

            EXPECT_EQ (plain.getRawParameterValue (id)->load(), processor.state.getRawParameterValue (id)->load()) << position;
            EXPECT_EQ (value->getCurrentValueAsText(), parameter->getCurrentValueAsText()) << position;
            EXPECT_EQ (value->getText (position, 3), parameter->getText (position, 3)) << position;
        }

        for (const auto* text : texts)
            EXPECT_EQ (value->getValueForText (text), parameter->getValueForText (text)) << text;
    }
}

TEST (ControlValues, StoreAndTakeStatesAsTheProcessorsParameters)
{
    ParameterHost processor;
    ControlValues plain;

    // A stored state with a value off the table, one beyond its range, a text, a missing
    // parameter (takes its default) and a stranger.
    juce::ValueTree stored (storedStateTag);
    stored.appendChild (juce::ValueTree ("PARAM", { { "id", "mid_left" }, { "value", 3000.0 } }), nullptr);
    stored.appendChild (juce::ValueTree ("PARAM", { { "id", "gain_lo_right" }, { "value", 99.0 } }), nullptr);
    stored.appendChild (juce::ValueTree ("PARAM", { { "id", "gain_mid_left" }, { "value", "-2.5" } }), nullptr);
    stored.appendChild (juce::ValueTree ("PARAM", { { "id", "mode" }, { "value", 2.0 } }), nullptr);
    stored.appendChild (juce::ValueTree ("PARAM", { { "id", "no_such" }, { "value", 1.0 } }), nullptr);

    // Both start away from the defaults, so a parameter left out must really return to its default.
    for (auto* value : plain.all())
    {
        value->setValueNotifyingHost (0.7f);
        processor.state.getParameter (value->getParameterID())->setValueNotifyingHost (0.7f);
    }

    plain.replaceState (stored);
    processor.state.replaceState (stored.createCopy());

    for (auto* value : plain.all())
    {
        const auto id = value->getParameterID();
        EXPECT_EQ (plain.getRawParameterValue (id)->load(), processor.state.getRawParameterValue (id)->load()) << id;
    }

    EXPECT_EQ (plain.getRawParameterValue ("mid_left")->load(), 3063.0f);
    EXPECT_EQ (plain.getRawParameterValue ("gain_lo_right")->load(), 10.0f);
    EXPECT_EQ (plain.getRawParameterValue ("gain_mid_left")->load(), -2.5f);
    EXPECT_EQ (plain.getRawParameterValue ("lo_left")->load(), 100.0f);

    // What each stores reads back the same in the other.
    const auto saved = plain.copyState();
    ParameterHost other;
    other.state.replaceState (saved);

    for (auto* value : plain.all())
        EXPECT_EQ (other.state.getRawParameterValue (value->getParameterID())->load(),
                   plain.getRawParameterValue (value->getParameterID())->load()) << value->getParameterID();
}
