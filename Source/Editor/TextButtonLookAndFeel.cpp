/*
 * Paints the plate behind each text and image button: one fill colour for every button, shaded
 * when pressed or hovered and faded when disabled. A toggled-on button gets a 2-pixel white
 * outline instead of a 1-pixel black one. Corners on connected edges stay square.
 */
#include "Editor/TextButtonLookAndFeel.h"

#include "Editor/EditorColours.h"

void TextButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                  bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    constexpr float cornerSize = 6.0f;
    constexpr juce::uint8 disabledAlpha = 0x80;

    // The half-pixel inset keeps the outline stroke inside the button's bounds.
    const auto bounds = button.getLocalBounds().toFloat().reduced (0.5f, 0.5f);   // never below zero size

    // The plate is the same on every button, whatever colours the button carries.
    auto fill = trackColour;

    // Pressed takes precedence over hovered, and contrasting moves the shade lighter or darker
    // depending on the plate's own brightness.
    if (shouldDrawButtonAsDown)
        fill = fill.contrasting (0.2f);
    else if (shouldDrawButtonAsHighlighted)
        fill = fill.contrasting (0.05f);

    const auto on = button.getToggleState();
    auto outline = on ? juce::Colour (0xFFFFFFFF) : juce::Colour (0xFF000000);
    const auto outlineWidth = on ? 2.0f : 1.0f;

    // 0x80 is about half opacity, applied to both fill and outline.
    if (! button.isEnabled())
    {
        fill = fill.withAlpha (disabledAlpha);
        outline = outline.withAlpha (disabledAlpha);
    }

    const auto flatOnLeft = button.isConnectedOnLeft();
    const auto flatOnRight = button.isConnectedOnRight();
    const auto flatOnTop = button.isConnectedOnTop();
    const auto flatOnBottom = button.isConnectedOnBottom();

    if (! (flatOnLeft || flatOnRight || flatOnTop || flatOnBottom))
    {
        g.setColour (fill);
        g.fillRoundedRectangle (bounds, cornerSize);
        g.setColour (outline);
        g.drawRoundedRectangle (bounds, cornerSize, outlineWidth);
        return;
    }

    juce::Path plate;
    // A corner stays curved only when neither of its two edges is connected; for example,
    // connected on the left alone squares the top-left and bottom-left corners.
    plate.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(),
                               cornerSize, cornerSize,
                               ! (flatOnLeft || flatOnTop),
                               ! (flatOnRight || flatOnTop),
                               ! (flatOnLeft || flatOnBottom),
                               ! (flatOnRight || flatOnBottom));
    g.setColour (fill);
    g.fillPath (plate);
    g.setColour (outline);
    g.strokePath (plate, juce::PathStrokeType (outlineWidth));
}
