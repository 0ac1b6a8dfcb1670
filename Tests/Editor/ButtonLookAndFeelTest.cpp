/*
 * Renders buttons and button backgrounds into images and checks their pixels. ButtonLookAndFeel
 * must paint nothing behind a button, and TextButtonLookAndFeel must draw a plate and outline
 * whose colours follow the toggle, hover, press and enabled states and whose corners are square
 * along connected edges. Each case builds its own look-and-feel and button, and every test that
 * attaches a look-and-feel detaches it before the end.
 */
#include "Editor/ButtonLookAndFeel.h"
#include "Editor/EditorColours.h"
#include "Editor/PixelHelpers.h"
#include "Editor/TextButtonLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
    // The alpha that a disabled button's plate and outline are expected to carry, half of full
    // opacity.
    constexpr juce::uint8 halfAlpha = 0x80;
    const juce::Colour white { 0xFFFFFFFF };
    const juce::Colour black { 0xFF000000 };

    // True when every pixel has zero alpha; an image with no pixels also counts as transparent.
    bool isTransparent (const juce::Image& image)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() != 0)
                    return false;

        return true;
    }
}

TEST (ButtonLookAndFeel, DrawsNoPlateBehindTheButton)
{
    juce::TextButton button;
    button.setSize (40, 20);

    juce::LookAndFeel_V4 framework;
    button.setLookAndFeel (&framework);
    // Shows that pixels::render captures the framework's plate, so the transparency checks that
    // follow cannot pass just by rendering nothing.
    ASSERT_FALSE (isTransparent (pixels::render (button)));   // the framework's plate shows

    ButtonLookAndFeel lookAndFeel;
    button.setLookAndFeel (&lookAndFeel);
    EXPECT_TRUE (isTransparent (pixels::render (button)));

    button.setToggleState (true, juce::dontSendNotification);
    // The on state must not bring a plate back either.
    EXPECT_TRUE (isTransparent (pixels::render (button)));

    button.setLookAndFeel (nullptr);
}

TEST (TextButtonLookAndFeel, PlateAndOutlineFollowTheButtonState)
{
    struct Case
    {
        const char* name;
        bool on, enabled, highlighted, down;
        juce::Colour fill, outline;
        float outlineWidth;
    };

    // Pressed wins over hover: "off, pressed" is both highlighted and down, yet it expects the 0.2
    // contrast. Disabled halves the alpha of fill and outline alike, and on switches the outline
    // to white at width 2.
    const Case cases[] = {
        { "off",                false, true,  false, false, trackColour, black, 1.0f },
        { "on",                 true,  true,  false, false, trackColour, white, 2.0f },
        { "off, mouse over",    false, true,  true,  false, trackColour.contrasting (0.05f), black, 1.0f },
        { "off, pressed",       false, true,  true,  true,  trackColour.contrasting (0.2f), black, 1.0f },
        { "on, pressed",        true,  true,  false, true,  trackColour.contrasting (0.2f), white, 2.0f },
        { "off, disabled",      false, false, false, false, trackColour.withAlpha (halfAlpha), black.withAlpha (halfAlpha), 1.0f },
        { "on, disabled",       true,  false, false, false, trackColour.withAlpha (halfAlpha), white.withAlpha (halfAlpha), 2.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        TextButtonLookAndFeel lookAndFeel;
        juce::TextButton button;
        button.setSize (60, 30);
        button.setToggleState (c.on, juce::dontSendNotification);
        button.setEnabled (c.enabled);
        // The plate ignores the button's own colours.
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::green);

        const auto image = pixels::draw (60, 30, [&] (juce::Graphics& g)
        {
            // The red background argument is ignored as well, since every case expects
            // trackColour.
            lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, c.highlighted, c.down);
        });

        // The outline is centred on x = 0.5: 1.0 wide it covers pixel 0; 2.0 wide it covers
        // pixel 0 and half of pixel 1. The plate starts at 0.5 too.
        const auto edge = pixels::over (c.fill.withMultipliedAlpha (0.5f), c.outline);
        // With a 2.0 outline, pixel 1 shows half-strength outline over the full fill; with a 1.0
        // outline it shows the plate alone.
        const auto next = c.outlineWidth > 1.5f ? pixels::over (c.fill, c.outline.withMultipliedAlpha (0.5f)) : c.fill;

        EXPECT_TRUE (pixels::near (image, 30, 15, c.fill));
        EXPECT_TRUE (pixels::near (image, 0, 15, edge, 4));
        EXPECT_TRUE (pixels::near (image, 1, 15, next, 4));
        EXPECT_TRUE (pixels::near (image, 2, 15, c.fill));
        // Pixel 59 is the right edge of the 60-wide image and row 0 is the top edge; both must
        // look like pixel 0.
        EXPECT_TRUE (pixels::near (image, 59, 15, edge, 4));
        EXPECT_TRUE (pixels::near (image, 30, 0, edge, 4));
    }
}

TEST (TextButtonLookAndFeel, OnlyCornersAwayFromConnectedEdgesAreRounded)
{
    using B = juce::Button;

    struct Case
    {
        int flags;
        bool topLeft, topRight, bottomLeft, bottomRight;   // true = square
    };

    // Each connected edge squares the two corners on it, so left and top together leave only the
    // bottom right corner rounded.
    const Case cases[] = {
        { 0,                                       false, false, false, false },
        { B::ConnectedOnLeft,                      true,  false, true,  false },
        { B::ConnectedOnRight,                     false, true,  false, true  },
        { B::ConnectedOnTop,                       true,  true,  false, false },
        { B::ConnectedOnBottom,                    false, false, true,  true  },
        { B::ConnectedOnLeft | B::ConnectedOnRight, true, true,  true,  true  },
        { B::ConnectedOnLeft | B::ConnectedOnTop,  true,  true,  true,  false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.flags);

        TextButtonLookAndFeel lookAndFeel;
        juce::TextButton button;
        button.setSize (40, 30);
        button.setConnectedEdges (c.flags);

        const auto image = pixels::draw (40, 30, [&] (juce::Graphics& g)
        {
            lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, false, false);
        });

        // A square corner is covered by the black outline; a rounded one (6.0) leaves it empty.
        auto corner = [&] (int x, int y, bool square)
        {
            // juce::Colour() is transparent black, which is what an empty rounded corner holds.
            return square ? pixels::near (image, x, y, black, 4) : pixels::near (image, x, y, juce::Colour(), 4);
        };

        EXPECT_TRUE (corner (0, 0, c.topLeft));
        EXPECT_TRUE (corner (39, 0, c.topRight));
        EXPECT_TRUE (corner (0, 29, c.bottomLeft));
        EXPECT_TRUE (corner (39, 29, c.bottomRight));
        // The plate's centre must stay trackColour whatever the flags.
        EXPECT_TRUE (pixels::near (image, 20, 15, trackColour));
    }
}

TEST (TextButtonLookAndFeel, ToggleButtonOnScreenShowsWhiteOutlineAndItsText)
{
    TextButtonLookAndFeel lookAndFeel;
    juce::TextButton button ("IN");
    button.setClickingTogglesState (true);
    button.setLookAndFeel (&lookAndFeel);
    button.setSize (50, 50);

    auto image = pixels::render (button);
    // Off: the left edge at mid height is the black outline, and the text area must contain the
    // off text colour within a tolerance of 40.
    EXPECT_TRUE (pixels::near (image, 0, 25, black));
    EXPECT_TRUE (pixels::contains (image, { 10, 15, 30, 20 }, button.findColour (juce::TextButton::textColourOffId), 40));

    button.setToggleState (true, juce::dontSendNotification);
    image = pixels::render (button);
    // On: the left and top edges both turn white.
    EXPECT_TRUE (pixels::near (image, 0, 25, white));
    EXPECT_TRUE (pixels::near (image, 25, 0, white));
    EXPECT_TRUE (pixels::contains (image, { 10, 15, 30, 20 }, button.findColour (juce::TextButton::textColourOnId), 40));

    button.setLookAndFeel (nullptr);
}
