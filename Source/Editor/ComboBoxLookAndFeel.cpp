/*
 * Draws flat combo boxes and their popup menus on one fill colour. The box gets a one-pixel black
 * outline and no arrow, and its label spans the whole width. Menu rows follow the stock layout,
 * except that an active highlighted row keeps its own text colour over the highlight fill.
 */
#include "Editor/ComboBoxLookAndFeel.h"

#include "Editor/EditorColours.h"

// The border is one pixel wide, in the menu text colour at 60% opacity, around the whole menu.
void ComboBoxLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (trackColour);
    g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha (0.6f));
    g.drawRect (0, 0, width, height, 1);
}

void ComboBoxLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                             bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                             bool hasSubMenu, const juce::String& text,
                                             const juce::String& shortcutKeyText,
                                             const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    // The framework's own row layout; only the colour of a highlighted row's text differs.
    if (isSeparator)
    {
        auto r = area.reduced (5, 0);
        // Moves the top down by about half the row so the one-pixel line sits centred; for a
        // 20-pixel row, round(10 - 0.5) = 10 rows are removed.
        r.removeFromTop (juce::roundToInt (((float) r.getHeight() * 0.5f) - 0.5f));

        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha (0.3f));
        g.fillRect (r.removeFromTop (1));
        return;
    }

    // A colour passed in for the item replaces the menu's text colour.
    const auto textColour = textColourToUse == nullptr ? findColour (juce::PopupMenu::textColourId)
                                                       : *textColourToUse;

    auto r = area.reduced (1);

    // Inactive rows get no highlight fill even when hovered, and their text is drawn at half
    // alpha.
    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (r);

        g.setColour (textColour);
    }
    else
    {
        g.setColour (textColour.withMultipliedAlpha (isActive ? 1.0f : 0.5f));
    }

    // Side padding is a twentieth of the row width, at most 5 pixels: a 60-pixel row gets 3, a
    // 200-pixel row gets 5.
    r.reduce (juce::jmin (5, area.getWidth() / 20), 0);

    auto font = getPopupMenuFont();
    // Text may be at most 1/1.3 of the inner row height, so a 26-pixel row allows a 20-pixel font.
    const auto maxFontHeight = (float) r.getHeight() / 1.3f;

    if (font.getHeight() > maxFontHeight)
        font.setHeight (maxFontHeight);

    g.setFont (font);

    // This column is reserved whether or not an icon or tick is drawn, so every row's text starts
    // at the same x.
    const auto iconArea = r.removeFromLeft (juce::roundToInt (maxFontHeight)).toFloat();

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        r.removeFromLeft (juce::roundToInt (maxFontHeight * 0.5f));
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5, 0), true));
    }

    if (hasSubMenu)
    {
        // The chevron is 0.6 of the font ascent tall and sits at the right end of the text area.
        const auto arrowH = 0.6f * getPopupMenuFont().getAscent();

        const auto x = static_cast<float> (r.removeFromRight ((int) arrowH).getX());
        const auto halfH = static_cast<float> (r.getCentreY());

        juce::Path path;
        path.startNewSubPath (x, halfH - arrowH * 0.5f);
        path.lineTo (x + arrowH * 0.6f, halfH);
        path.lineTo (x, halfH + arrowH * 0.5f);

        g.strokePath (path, juce::PathStrokeType (2.0f));
    }

    r.removeFromRight (3);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        auto f2 = font;
        f2.setHeight (f2.getHeight() * 0.75f);
        f2.setHorizontalScale (0.95f);
        g.setFont (f2);

        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void ComboBoxLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                        int, int, int, int, juce::ComboBox&)
{
    g.setColour (trackColour);
    g.fillRect (0, 0, width, height);

    juce::Path outline;
    // The half-pixel inset puts the one-pixel stroke on whole pixels; jmax keeps the rectangle
    // from going negative on a box under one pixel wide.
    outline.addRectangle (0.5f, 0.5f, juce::jmax (0.0f, (float) width - 1.0f), juce::jmax (0.0f, (float) height - 1.0f));
    g.setColour (juce::Colour (0xFF000000));
    g.strokePath (outline, juce::PathStrokeType (1.0f));
}

void ComboBoxLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // No arrow, so the text may use the whole width; it is never squeezed to fit.
    label.setBounds (1, 1, box.getWidth(), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
    label.setMinimumHorizontalScale (1.0f);
}
