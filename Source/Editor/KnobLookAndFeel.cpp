#include "Editor/KnobLookAndFeel.h"

#include "Editor/EditorColours.h"

namespace
{
    constexpr float radiusProportion = 0.85f;   // of the smaller half of the knob area
    constexpr float bodyProportion = 0.85f;     // of the radius
    constexpr float ringInnerProportion = 0.95f;
    constexpr juce::uint8 disabledAlpha = 0x80;

    float knobRadius (int width, int height)
    {
        // The halves are whole numbers before the smaller one is taken, so odd sizes lose half a pixel.
        return (float) juce::jmin (width / 2, height / 2) * radiusProportion;
    }
}

KnobLookAndFeel::KnobLookAndFeel (juce::Colour colour, int arc)
    : knobColour (colour),
      valueArc (arc)
{
}

void KnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float position, float startAngle, float endAngle,
                                        juce::Slider& slider)
{
    const auto enabled = slider.isEnabled();

    const auto radius = knobRadius (width, height);
    const auto diameter = 2.0f * radius;
    const juce::Point<float> centre ((float) x + 0.5f * (float) width, (float) y + 0.5f * (float) height);
    const juce::Rectangle<float> ring (centre.x - radius, centre.y - radius, diameter + 1.0f, diameter + 1.0f);

    const auto angle = startAngle + position * (endAngle - startAngle);

    juce::Path track;
    track.addPieSegment (ring, startAngle, endAngle, ringInnerProportion);
    g.setColour (enabled ? trackColour : trackColour.withAlpha (disabledAlpha));
    g.fillPath (track);

    // The body stays opaque when disabled so the dimmed track and pointer read as "off".
    g.setColour (trackColour);
    g.fillEllipse (centre.x - bodyProportion * radius, centre.y - bodyProportion * radius,
                   bodyProportion * diameter, bodyProportion * diameter);

    const auto pointerColour = enabled ? knobColour : knobColour.withAlpha (disabledAlpha);

    const auto pointerWidth = 0.07f * radius;
    juce::Path pointer;
    pointer.addRectangle (-0.5f * pointerWidth, -0.75f * radius, pointerWidth, 0.4f * radius);
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (centre));
    g.setColour (pointerColour);
    g.fillPath (pointer);

    float anchor = 0.0f;

    switch (valueArc)
    {
        case fromEnd:    anchor = endAngle; break;
        case fromStart:  anchor = startAngle; break;
        case fromCentre: anchor = startAngle + 0.5f * (endAngle - startAngle); break;
        default:         return;
    }

    juce::Path arc;
    arc.addPieSegment (ring, anchor, angle, ringInnerProportion);
    g.fillPath (arc);
}

juce::Label* KnobLookAndFeel::createSliderTextBox (juce::Slider&)
{
    // A bare label: the slider puts its value in at once, and only the text colour is ours.
    auto* label = new juce::Label ("slider", "slider");
    label->setColour (juce::Label::textColourId, knobColour);
    return label;
}
