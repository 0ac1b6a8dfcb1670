/*
 * Checks LabeledSlider: where its label, slider and text box go, which values it takes and
 * reports, and how typed entries are parsed. Recorder counts listener calls and keeps the last
 * value reported.
 */
#include "Editor/LabeledSlider.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
    struct Recorder : juce::Slider::Listener
    {
        void sliderValueChanged (juce::Slider* s) override
        {
            ++calls;
            last = s->getValue();
        }

        int calls = 0;
        double last = 0.0;
    };

    // Returns the slider's first Label child, which is its text box, or nullptr if it has none.
    juce::Label* textBoxOf (juce::Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;

        return nullptr;
    }
}

TEST (LabeledSlider, LabelSitsLeftOfTheSliderAndTextBoxOnItsRight)
{
    LabeledSlider brightness ("Brightness", nullptr);
    brightness.setSize (300, 30);

    EXPECT_EQ (brightness.label.getParentComponent(), &brightness);
    EXPECT_EQ (brightness.label.getText(), "Brightness");
    // In a 300 x 30 component the slider takes x 86..236, full height.
    EXPECT_EQ (brightness.slider.getBounds(), juce::Rectangle<int> (86, 0, 150, 30));

    // The attached label follows the slider: it ends at its left edge, as high as the slider.
    const auto label = brightness.label.getBounds();
    // The label is attached to the slider, so its right edge is the slider's left edge.
    EXPECT_EQ (label.getRight(), 86);
    EXPECT_EQ (label.getY(), 0);
    EXPECT_EQ (label.getHeight(), 30);
    EXPECT_GT (label.getWidth(), 40);
    EXPECT_LE (label.getWidth(), 86);

    auto* box = textBoxOf (brightness.slider);
    ASSERT_NE (box, nullptr);
    // The box ends at 150, the slider's own width, so it sits at the slider's right end, 50 pixels
    // wide.
    EXPECT_EQ (box->getRight(), 150);
    EXPECT_EQ (box->getWidth(), 50);
    // The starting value 50 is shown with a percent suffix.
    EXPECT_EQ (box->getText(), "50 %");
}

TEST (LabeledSlider, ReportsOnlyWholeValuesFromOneToHundred)
{
    Recorder recorder;
    LabeledSlider brightness ("Brightness", &recorder);
    brightness.setSize (300, 30);

    // The starting value is not reported: nothing reaches the device until the user moves it.
    testhelpers::pumpFor (50);
    EXPECT_EQ (recorder.calls, 0);
    EXPECT_EQ (brightness.slider.getValue(), 50.0);

    // Requests below 1 clamp to 1 and above 100 clamp to 100; fractions round to the nearest whole
    // value: 33.4 gives 33 and 67.6 gives 68.
    const std::pair<double, double> cases[] = { { 0.0, 1.0 }, { -5.0, 1.0 }, { 250.0, 100.0 },
                                                { 33.4, 33.0 }, { 67.6, 68.0 }, { 100.0, 100.0 } };

    for (const auto& [requested, expected] : cases)
    {
        SCOPED_TRACE (requested);
        brightness.slider.setValue (requested, juce::sendNotificationSync);
        EXPECT_EQ (brightness.slider.getValue(), expected);
        // The last case sets 100 while the value is already 100, so no new report may come; `last`
        // still holds 100 from the previous case.
        EXPECT_EQ (recorder.last, expected);
    }
}

TEST (LabeledSlider, TypedValueIsTakenWithOrWithoutListener)
{
    for (auto withListener : { true, false })
    {
        SCOPED_TRACE (withListener);

        Recorder recorder;
        LabeledSlider brightness ("Brightness", withListener ? &recorder : nullptr);
        brightness.setSize (300, 30);

        auto* box = textBoxOf (brightness.slider);
        ASSERT_NE (box, nullptr);
        EXPECT_TRUE (box->isEditable());

        // A bare number is accepted, and the box shows it again with " %".
        box->setText ("75", juce::sendNotificationSync);

        EXPECT_EQ (brightness.slider.getValue(), 75.0);
        EXPECT_EQ (box->getText(), "75 %");
        // Without a listener the typed value is still applied to the slider, only not reported.
        EXPECT_EQ (recorder.calls, withListener ? 1 : 0);

        // Text with the suffix parses too, and 250 clamps to 100.
        box->setText ("250 %", juce::sendNotificationSync);
        EXPECT_EQ (brightness.slider.getValue(), 100.0);
        EXPECT_EQ (box->getText(), "100 %");
    }
}
