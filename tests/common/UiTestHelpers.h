#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace uitest
{
    // Colours match when every channel is within tol; anti-aliasing and colour
    // blending round by a unit or two.
    inline ::testing::AssertionResult coloursMatch (juce::Colour actual, juce::Colour expected, int tol = 2)
    {
        const bool ok = std::abs (actual.getRed() - expected.getRed()) <= tol
                        && std::abs (actual.getGreen() - expected.getGreen()) <= tol
                        && std::abs (actual.getBlue() - expected.getBlue()) <= tol
                        && std::abs (actual.getAlpha() - expected.getAlpha()) <= tol;

        if (ok)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure()
               << "got " << actual.toDisplayString (true) << ", expected " << expected.toDisplayString (true);
    }

    // The pixel that contains a point in image coordinates.
    inline juce::Colour pixelAt (const juce::Image& image, juce::Point<float> p)
    {
        return image.getPixelAt (static_cast<int> (std::floor (p.x)), static_cast<int> (std::floor (p.y)));
    }

    template <typename ComponentType>
    ComponentType* child (juce::Component& parent, int index)
    {
        return dynamic_cast<ComponentType*> (parent.getChildComponent (index));
    }

    // Pixels that differ at all between two pictures of the same size, within an area
    // of both; a different size counts every pixel of the area.
    inline int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        if (a.getBounds() != b.getBounds())
            return area.getWidth() * area.getHeight();

        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

        return count;
    }

    inline int differingPixels (const juce::Image& a, const juce::Image& b)
    {
        return differingPixels (a, b, a.getBounds());
    }

    // An opaque image filled with one colour, ready to paint into.
    inline juce::Image filledImage (int w, int h, juce::Colour fill)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        g.fillAll (fill);
        return image;
    }
}
