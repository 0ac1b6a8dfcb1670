/*
 * Renders rotary sliders drawn by KnobLookAndFeel into images and checks single pixels and pixel
 * sums against the colours and geometry the look-and-feel should produce. The Knob helper builds a
 * 100 x 100 slider with no text box, so the fixed coordinates below always land on the ring, the
 * body or the pointer. The tests cover dimming when the knob or its parent is disabled, where the
 * value arc starts for each anchor, how the radius follows the drawing area, and the plain text
 * box.
 */
#include "Editor/EditorColours.h"
#include "Editor/KnobLookAndFeel.h"
#include "Editor/PixelHelpers.h"

#include <gtest/gtest.h>

namespace
{
    // The knob colour given to every look-and-feel here; arc and pointer pixels are compared
    // against it.
    const juce::Colour teal { 0xFF5CC0B1 };
    // Alpha that the track and the pointer are expected to have when the knob is disabled.
    constexpr juce::uint8 halfAlpha = 0x80;

    // A 100 x 100 knob with no text box: centre (50, 50), radius 42.5. The ring square is one
    // pixel larger than the diameter, so the ring is centred on (50.5, 50.5) with radii 43 and
    // 40.85; these pixels lie fully inside the ring, the body or the pointer.
    constexpr int ringLeftX = 8, ringRightX = 92, ringRowY = 50;
    constexpr int bodyX = 50, bodyY = 70;          // below the centre, clear of the pointer
    constexpr int pointerX = 49, pointerY = 26;    // on the pointer when it points straight up

    // Holds the look-and-feel as a member so that it exists for as long as the slider that draws
    // with it.
    struct Knob
    {
        Knob (int valueArc, double position)
            : lookAndFeel (teal, valueArc)
        {
            slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
            // With no text box the whole 100 x 100 area is the knob, which the ring, body and
            // pointer coordinates above rely on.
            slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
            // A 0..1 range makes `position` the fraction of the rotary travel, so 0.5 points
            // straight up.
            slider.setRange (0.0, 1.0);
            slider.setValue (position, juce::dontSendNotification);
            slider.setLookAndFeel (&lookAndFeel);
            slider.setSize (100, 100);
        }

        // Detaches the look-and-feel from the slider before either member is destroyed.
        ~Knob() { slider.setLookAndFeel (nullptr); }

        KnobLookAndFeel lookAndFeel;
        juce::Slider slider;
    };

    // Number of pixels on the ring that show the knob colour.
    int arcPixels (const juce::Image& image)
    {
        const juce::Point<float> ringCentre (50.5f, 50.5f);
        int count = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                // Pixel centres are tested against the ring centre (50.5, 50.5).
                const auto d = juce::Point<float> ((float) x + 0.5f, (float) y + 0.5f).getDistanceFrom (ringCentre);

                // The band 40.5..43.5 is a little wider than the ring radii 40.85..43. A distance
                // under 40 also counts antialiased edge pixels that are close to teal.
                if (d > 40.5f && d < 43.5f && pixels::distance (image.getPixelAt (x, y), teal) < 40)
                    ++count;
            }

        return count;
    }
}

TEST (KnobLookAndFeel, DisabledKnobDimsTrackPointerAndArcButNotBody)
{
    // `parent` checks that disabling only the parent dims the knob as much as disabling the knob
    // itself.
    enum class Disabled { no, own, parent };

    for (auto disabled : { Disabled::no, Disabled::own, Disabled::parent })
    {
        SCOPED_TRACE ((int) disabled);

        Knob knob (KnobLookAndFeel::fromStart, 0.5);   // pointer straight up, arc over the left half
        // The slider is added to a parent in every case, so the three renders differ only in what
        // is disabled.
        juce::Component parent;
        parent.addAndMakeVisible (knob.slider);

        if (disabled == Disabled::own)
            knob.slider.setEnabled (false);
        else if (disabled == Disabled::parent)
            parent.setEnabled (false);

        const auto image = pixels::render (knob.slider);
        const auto dimmed = disabled != Disabled::no;

        const auto track = dimmed ? trackColour.withAlpha (halfAlpha) : trackColour;
        const auto pointer = dimmed ? teal.withAlpha (halfAlpha) : teal;

        EXPECT_TRUE (pixels::near (image, bodyX, bodyY, trackColour));
        EXPECT_TRUE (pixels::near (image, ringRightX, ringRowY, track));
        // With fromStart at 0.5 the arc covers the left half of the ring, so the left pixel is the
        // arc colour composited over the track.
        EXPECT_TRUE (pixels::near (image, ringLeftX, ringRowY, pixels::over (track, pointer), 4));
        // The pointer is drawn over the body, so its pixel is the pointer colour over trackColour.
        EXPECT_TRUE (pixels::near (image, pointerX, pointerY, pixels::over (trackColour, pointer), 4));
    }
}

TEST (KnobLookAndFeel, ValueArcRunsFromItsAnchorToThePointer)
{
    // One row per anchor and position. Anchor values 7 and -1 are not among the named anchors and
    // are expected to draw no arc, the same as noArc.
    struct Case
    {
        int valueArc;
        double position;
        bool leftLit, rightLit, anyLit;
    };

    // Left and right are the ring at 9 and 3 o'clock; the travel runs from about 7 o'clock
    // clockwise over 12 to about 5 o'clock.
    const Case cases[] = {
        { KnobLookAndFeel::fromStart,  0.5, true,  false, true  },
        { KnobLookAndFeel::fromStart,  1.0, true,  true,  true  },
        { KnobLookAndFeel::fromStart,  0.0, false, false, false },
        { KnobLookAndFeel::fromEnd,    0.5, false, true,  true  },
        { KnobLookAndFeel::fromEnd,    0.0, true,  true,  true  },
        { KnobLookAndFeel::fromEnd,    1.0, false, false, false },
        { KnobLookAndFeel::fromCentre, 0.5, false, false, false },
        { KnobLookAndFeel::fromCentre, 0.0, true,  false, true  },
        { KnobLookAndFeel::fromCentre, 1.0, false, true,  true  },
        { KnobLookAndFeel::noArc,      1.0, false, false, false },
        { 7,                           1.0, false, false, false },
        { -1,                          1.0, false, false, false },
    };

    // fromCentre at 0.5 lights nothing because the pointer sits on its anchor; fromEnd at 0.0
    // lights both sides because the arc runs from 7 o'clock to the end at 5 o'clock.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.valueArc) + " at " + juce::String (c.position));

        Knob knob (c.valueArc, c.position);
        const auto image = pixels::render (knob.slider);

        EXPECT_TRUE (pixels::near (image, ringLeftX, ringRowY, c.leftLit ? teal : trackColour));
        EXPECT_TRUE (pixels::near (image, ringRightX, ringRowY, c.rightLit ? teal : trackColour));
        // anyLit counts every ring pixel, not only the two sample points.
        EXPECT_EQ (arcPixels (image) > 0, c.anyLit);
        EXPECT_TRUE (pixels::near (image, bodyX, bodyY, trackColour));
    }
}

// The expected radius is 0.85 times the smaller truncated half of the area. For 75 x 55 the halves
// are 37 and 27, and 0.85 x 27 = 22.95; for 101 x 61 the smaller half is 30, giving 25.5.
TEST (KnobLookAndFeel, RadiusComesFromTheTruncatedHalvesOfTheArea)
{
    struct Case
    {
        juce::Rectangle<int> area;
        float radius;
    };

    // Untruncated halves would give 23.375 and 25.925 for the odd sizes: 3-4 % more body.
    const Case cases[] = {
        { { 0, 0, 75, 55 }, 22.95f },
        { { 5, 0, 55, 75 }, 22.95f },
        { { 0, 0, 101, 61 }, 25.5f },
        { { 10, 20, 100, 100 }, 42.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.area.toString());

        // noArc, so the drawing is only the body and the track ring.
        KnobLookAndFeel lookAndFeel (teal, KnobLookAndFeel::noArc);
        juce::Slider slider;

        // The image is 5 pixels wider and taller than the area, so an offset area such as (10, 20)
        // still fits with room for antialiased edges.
        const auto image = pixels::draw (c.area.getRight() + 5, c.area.getBottom() + 5, [&] (juce::Graphics& g)
        {
            // Slider position 0.3 with a travel from 1.2 pi to 2.8 pi. The position does not
            // change the covered area, because without an arc only the pointer's colour would
            // depend on it.
            lookAndFeel.drawRotarySlider (g, c.area.getX(), c.area.getY(), c.area.getWidth(), c.area.getHeight(),
                                          0.3f, juce::MathConstants<float>::pi * 1.2f,
                                          juce::MathConstants<float>::pi * 2.8f, slider);
        });

        const auto centre = c.area.toFloat().getCentre();
        // The body disc has 0.85 of the knob radius.
        const auto body = 0.85f * c.radius;
        const auto outer = c.radius + 0.5f;   // the ring square is one pixel wider than the diameter

        const auto bodyArea = juce::MathConstants<double>::pi * body * body;
        // The track is 1.6 pi of the full 2 pi (a fraction of 0.8) of an annulus whose inner
        // radius is 0.95 of the outer.
        const auto ringArea = 0.8 * juce::MathConstants<double>::pi * outer * outer * (1.0 - 0.95 * 0.95);

        // Measuring to body + 1 includes the body's antialiased edge. The ring is the coverage out
        // to radius + 2.5 minus the body.
        const auto bodyCoverage = pixels::coverageWithin (image, centre, body + 1.0f);
        const auto ringCoverage = pixels::coverageWithin (image, centre, c.radius + 2.5f) - bodyCoverage;

        EXPECT_NEAR (bodyCoverage, bodyArea, 0.015 * bodyArea);
        EXPECT_NEAR (ringCoverage, ringArea, 0.08 * ringArea);
        // Coverage over the whole image must equal body plus ring within 0.5, so nothing else is
        // drawn outside the knob.
        EXPECT_NEAR (pixels::coverageWithin (image, centre, 1000.0f), bodyCoverage + ringCoverage, 0.5);
    }
}

// The text box is expected to draw its text only, in the knob colour.
TEST (KnobLookAndFeel, ValueBoxIsAPlainLabelInTheKnobColour)
{
    const juce::Colour lilac (0xFFD3B8D9);
    KnobLookAndFeel lookAndFeel (lilac, KnobLookAndFeel::fromCentre);

    juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow);
    slider.setRange (0.0, 10.0, 1.0);
    slider.setValue (5.0, juce::dontSendNotification);
    slider.setLookAndFeel (&lookAndFeel);
    slider.setSize (100, 120);

    // Keeps the last Label child found, which is the slider's text box.
    juce::Label* box = nullptr;

    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            box = label;

    ASSERT_NE (box, nullptr);
    // The box's name and text are checked first: range 0..10 in steps of 1 at value 5 shows "5".
    EXPECT_EQ (box->getName(), "slider");
    EXPECT_EQ (box->getText(), "5");

    const auto image = pixels::render (slider);
    const auto area = box->getBounds();

    // No outline or background: the box's corners stay transparent.
    EXPECT_EQ (image.getPixelAt (area.getX(), area.getY()).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (area.getRight() - 1, area.getBottom() - 1).getAlpha(), 0);

    // Over a transparent background, the most solid pixel of the text shows its colour.
    juce::Colour strongest;

    // The scan looks for the most opaque pixel, where antialiasing has changed the text colour
    // least.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                strongest = image.getPixelAt (x, y);

    EXPECT_GT (strongest.getAlpha(), 128);
    // That pixel is made opaque before the comparison, so only its hue is compared with lilac,
    // within 6 per channel.
    EXPECT_LE (pixels::distance (strongest.withAlpha ((juce::uint8) 0xFF), lilac), 6)
        << strongest.toDisplayString (true);

    // Detaches the look-and-feel before it is destroyed.
    slider.setLookAndFeel (nullptr);
}
