/*
 * Tests ComboBoxLookAndFeel by painting into images and checking single pixels or regions with the
 * pixels helpers. The Box fixture builds a two-item box that uses the look-and-feel and sets loud
 * red, blue and green box colours, so any trace of those colours shows the box's own scheme
 * leaking through. The tests check four things: a flat fill with a black square outline and no
 * arrow, a full-width label that never squeezes its text, a popup background with a faint edge,
 * and which text colour popup items get.
 */
#include "Editor/ComboBoxLookAndFeel.h"
#include "Editor/EditorColours.h"
#include "Editor/PixelHelpers.h"

#include <gtest/gtest.h>

namespace
{
    const juce::Colour black { 0xFF000000 };

    struct Box
    {
        Box()
        {
            box.addItem ("One", 1);
            box.addItem ("Preset", 2);
            box.setLookAndFeel (&lookAndFeel);
            // The box's own colours must not show anywhere.
            box.setColour (juce::ComboBox::backgroundColourId, juce::Colours::red);
            box.setColour (juce::ComboBox::outlineColourId, juce::Colours::blue);
            box.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xFF00FF00));
            box.setSize (120, 24);
        }

        ~Box() { box.setLookAndFeel (nullptr); }

        // Declared before box, so members are destroyed in reverse order and the box goes first.
        ComboBoxLookAndFeel lookAndFeel;
        juce::ComboBox box;
    };
}

TEST (ComboBoxLookAndFeel, FlatBoxWithSquareOutlineAndNoArrow)
{
    for (auto pressed : { false, true })
    {
        SCOPED_TRACE (pressed);

        Box b;
        b.box.setSelectedId (1, juce::dontSendNotification);

        // The box never shows as pressed without a mouse, so that state is drawn directly.
        const auto image = pressed ? pixels::draw (120, 24, [&] (juce::Graphics& g)
                                     {
                                         // Arguments are width 120, height 24, button down true,
                                         // and a button area covering the whole box.
                                         b.lookAndFeel.drawComboBox (g, 120, 24, true, 0, 0, 120, 24, b.box);
                                     })
                                   : pixels::render (b.box);

        // The four corner pixels sit on the one-pixel outline. Checking (1,1) and (118,22) as fill
        // just inside them shows the corners are square, not rounded.
        for (auto corner : { juce::Point<int> (0, 0), { 119, 0 }, { 0, 23 }, { 119, 23 } })
            EXPECT_TRUE (pixels::near (image, corner.x, corner.y, black)) << corner.toString();

        EXPECT_TRUE (pixels::near (image, 1, 1, trackColour));
        EXPECT_TRUE (pixels::near (image, 118, 22, trackColour));

        // Where the framework draws its arrow there is only the plain fill.
        for (int y = 2; y < 22; ++y)
            for (int x = 85; x < 118; ++x)
                ASSERT_TRUE (pixels::near (image, x, y, trackColour));

        // None of the box's own three colours may show anywhere in the image, pressed or not.
        for (auto colour : { juce::Colours::red, juce::Colours::blue, juce::Colour (0xFF00FF00) })
            EXPECT_FALSE (pixels::contains (image, image.getBounds(), colour, 60));
    }
}

TEST (ComboBoxLookAndFeel, TextRunsToTheRightEdgeUnsqueezed)
{
    Box b;
    b.box.setJustificationType (juce::Justification::centredRight);
    b.box.setSelectedId (2, juce::dontSendNotification);

    juce::Label* label = nullptr;

    for (auto* child : b.box.getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (child))
            label = l;

    ASSERT_NE (label, nullptr);
    // The label is inset by one pixel so the outline stays visible. It is still 120 wide, the
    // box's full width, instead of stopping short where an arrow would go.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (1, 1, 120, 22));
    // A minimum horizontal scale of 1.0 means the label never narrows its glyphs to fit.
    EXPECT_EQ (label->getMinimumHorizontalScale(), 1.0f);
    EXPECT_EQ (label->getFont().getHeight(), b.lookAndFeel.getComboBoxFont (b.box).getHeight());

    // Right-aligned text ends within the last 30 pixels, where the arrow would otherwise be.
    const auto image = pixels::render (b.box);
    const auto text = b.box.findColour (juce::ComboBox::textColourId);
    // The region covers x 92 to 117 and y 2 to 21, the right-hand strip inside the outline.
    EXPECT_TRUE (pixels::contains (image, { 92, 2, 26, 20 }, text, 90));
}

TEST (ComboBoxLookAndFeel, PopupBackgroundHasAFaintOutline)
{
    ComboBoxLookAndFeel lookAndFeel;
    const auto image = pixels::draw (100, 60, [&] (juce::Graphics& g)
    {
        lookAndFeel.drawPopupMenuBackground (g, 100, 60);
    });

    // The expected edge colour is the popup text colour at 60% alpha, composited over the track
    // fill.
    const auto edge = pixels::over (trackColour, lookAndFeel.findColour (juce::PopupMenu::textColourId).withAlpha (0.6f));

    EXPECT_TRUE (pixels::near (image, 50, 30, trackColour));
    EXPECT_TRUE (pixels::near (image, 1, 1, trackColour));

    // The points lie on all four edges plus the top-left corner.
    for (auto p : { juce::Point<int> (0, 30), { 99, 30 }, { 50, 0 }, { 50, 59 }, { 0, 0 } })
        EXPECT_TRUE (pixels::near (image, p.x, p.y, edge)) << p.toString();
}

TEST (ComboBoxLookAndFeel, HighlightedItemKeepsItsOwnTextColour)
{
    const juce::Colour menuText (0xFF00FF00), highlightText (0xFF0000FF), red (0xFFFF0000);

    struct Case
    {
        bool highlighted, active;
        const juce::Colour* itemColour;
        juce::Colour expected;
    };

    // An item's own colour always wins. Without one, the plain menu text colour is used even when
    // highlighted, so highlightText must never appear.
    const Case cases[] = {
        { true,  true,  nullptr, menuText },
        { true,  true,  &red,    red },
        { false, true,  &red,    red },
        { false, true,  nullptr, menuText },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.highlighted) + (c.itemColour != nullptr ? " own colour" : ""));

        ComboBoxLookAndFeel lookAndFeel;
        lookAndFeel.setColour (juce::PopupMenu::textColourId, menuText);
        lookAndFeel.setColour (juce::PopupMenu::highlightedTextColourId, highlightText);
        lookAndFeel.setColour (juce::PopupMenu::highlightedBackgroundColourId, black);

        const auto image = pixels::draw (160, 30, [&] (juce::Graphics& g)
        {
            // Arguments in order: not a separator, active, highlighted, ticked, no submenu, the
            // text, no shortcut, no icon, and the optional item colour.
            lookAndFeel.drawPopupMenuItem (g, { 0, 0, 160, 30 }, false, c.active, c.highlighted, true, false,
                                           "MMMMM", {}, nullptr, c.itemColour);
        });

        // The black highlight fills the row out to x 150, right of the text. An unhighlighted row
        // leaves that pixel fully transparent.
        if (c.highlighted)
            EXPECT_TRUE (pixels::near (image, 150, 15, black));
        else
            EXPECT_EQ (image.getPixelAt (150, 15).getAlpha(), 0);

        EXPECT_TRUE (pixels::contains (image, image.getBounds(), c.expected, 30));
        EXPECT_FALSE (pixels::contains (image, image.getBounds(), highlightText, 100));
    }
}
