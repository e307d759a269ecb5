#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tiv::ui
{
    // Keeps a component's drawing as an opaque image of the component over what its
    // parent paints behind it, so that while nothing in it changes, painting it is one
    // blit however often the window around it is repainted. Install it with
    // Component::setCachedComponentImage, which takes ownership. What the parent paints
    // behind the component must be opaque, unless the component is opaque itself: the
    // image has no alpha channel, so blitting it copies pixels rather than blending.
    //
    // The framework's own cache (Component::setBufferedToImage) draws the component on
    // a transparent image and blends that over the parent's pixels: anti-aliased edges
    // and translucent layers then round a unit differently from drawing in place. This
    // one draws over the very pixels the parent leaves there, so the picture stays the
    // same to the bit.
    //
    // The image is redrawn whole after the component repaints any part of itself, moves
    // or changes size, or its parent changes size, or the display scale changes. A
    // parent that comes to paint something else behind it must repaint it. Siblings
    // are not part of the backdrop, so the component must not overlap any, and
    // components with a transform are not provided for.
    class BackdropImageCache : public juce::CachedComponentImage
    {
    public:
        // Paints, in the parent's coordinates, what the parent draws behind its children.
        using BackdropPainter = std::function<void (juce::Graphics&)>;

        BackdropImageCache (juce::Component& owner, BackdropPainter paintBackdrop);
        ~BackdropImageCache() override;

        void paint (juce::Graphics& g) override;
        bool invalidateAll() override;
        bool invalidate (const juce::Rectangle<int>& area) override;
        void releaseResources() override;

        // For the parent's paint: leaves out the areas of the children that draw from
        // such an image, which covers them whole.
        static void excludeCachedChildren (const juce::Component& parent, juce::Graphics& g);

    private:
        // Draws the component whole into the image.
        void redraw();
        // The backdrop and the component, in the component's coordinates.
        void drawInto (juce::Graphics& g);

        juce::Component& owner;
        BackdropPainter paintBackdrop;

        juce::Image image;
        bool valid = false;

        // What the image was drawn for: the physical pixels per logical one, the
        // component's bounds in its parent and the parent's size.
        float scale = 1.0f;
        juce::Rectangle<int> drawnBounds;
        juce::Rectangle<int> drawnParentArea;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackdropImageCache)
    };
}
