#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace pixels
{
    /** A component drawn with its children into a transparent image of its own size. */
    inline juce::Image render (juce::Component& component)
    {
        return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    }

    /** A transparent image with whatever `draw` paints into it. */
    inline juce::Image draw (int width, int height, const std::function<void (juce::Graphics&)>& paint)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        paint (g);
        return image;
    }

    /** Largest difference of the four channels; alpha counts like a colour channel. */
    inline int distance (juce::Colour a, juce::Colour b)
    {
        return juce::jmax (std::abs ((int) a.getAlpha() - (int) b.getAlpha()),
                           std::abs ((int) a.getRed() - (int) b.getRed()),
                           std::abs ((int) a.getGreen() - (int) b.getGreen()),
                           std::abs ((int) a.getBlue() - (int) b.getBlue()));
    }

    /** `top` painted over `bottom`, as the renderer composites them. */
    inline juce::Colour over (juce::Colour bottom, juce::Colour top)
    {
        return bottom.overlaidWith (top);
    }

    inline ::testing::AssertionResult near (const juce::Image& image, int x, int y, juce::Colour expected,
                                            int tolerance = 3)
    {
        const auto actual = image.getPixelAt (x, y);

        if (distance (actual, expected) <= tolerance)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                             << actual.toDisplayString (true) << ", expected "
                                             << expected.toDisplayString (true);
    }

    /** Sum of alpha (0..1) over the pixels whose centres lie within `radius` of `centre`. */
    inline double coverageWithin (const juce::Image& image, juce::Point<float> centre, float radius)
    {
        double sum = 0.0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (juce::Point<float> ((float) x + 0.5f, (float) y + 0.5f).getDistanceFrom (centre) <= radius)
                    sum += image.getPixelAt (x, y).getFloatAlpha();

        return sum;
    }

    /** True when some pixel inside `area` is within `tolerance` of `colour`. */
    inline bool contains (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        area = area.getIntersection (image.getBounds());

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (distance (image.getPixelAt (x, y), colour) <= tolerance)
                    return true;

        return false;
    }
}
