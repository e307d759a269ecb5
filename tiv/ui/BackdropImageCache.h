#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>
#include <vector>

namespace tiv::ui
{
    class BackdropComposite;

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

        // A cache whose picture the parent's composite shows (see BackdropComposite),
        // over the backdrop the composite paints.
        BackdropImageCache (juce::Component& owner, BackdropComposite& composite);

        ~BackdropImageCache() override;

        void paint (juce::Graphics& g) override;
        bool invalidateAll() override;
        bool invalidate (const juce::Rectangle<int>& area) override;
        void releaseResources() override;

        // For the parent's paint: leaves out the areas of the children that draw from
        // such an image, which covers them whole.
        static void excludeCachedChildren (const juce::Component& parent, juce::Graphics& g);

    private:
        friend class BackdropComposite;

        // The picture at a scale, drawn again first if anything it shows has changed.
        const juce::Image& imageAt (float newScale);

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

        // The composite that shows the picture, if any, and whether it shows the current one.
        BackdropComposite* composite = nullptr;
        bool composited = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackdropImageCache)
    };

    // One picture of a whole parent: its backdrop with the pictures of the children that
    // draw from a BackdropImageCache made with it copied in, so that the parent's paint
    // is a single blit, however many children it has, while nothing changes. A child's
    // picture is copied in again after it changes; the backdrop is drawn again after
    // invalidateAll, a change of the parent's size or the display scale, a child that
    // moves, hides or stops drawing from its cache.
    //
    // A child in the composite leaves its painting to the parent's paint, which the
    // framework always calls first for any area of a child that is not opaque. An
    // opaque child's area is left out of the parent's paint, so such a child blits its
    // own picture, as without a composite. The same rules as for the caches apply: the
    // children must not overlap, nor have a transform or an alpha below one.
    class BackdropComposite
    {
    public:
        using BackdropPainter = BackdropImageCache::BackdropPainter;

        BackdropComposite (juce::Component& parent, BackdropPainter paintBackdrop);
        ~BackdropComposite();

        // For the parent's paint: brings the picture up to date and blits it.
        void paint (juce::Graphics& g);

        // What the parent paints behind its children has changed: the children's pictures
        // are drawn again over it, and the parent is repainted.
        void invalidateAll();

        // For the parent's Component::setCachedComponentImage, which takes ownership: lets
        // a repaint of the whole parent reach the display only when the composite has
        // something to show that the display does not have yet. Every other change
        // reaches it as its own repaint (a child's, the parent's of a part of itself,
        // invalidateAll's), so a whole repaint with nothing new would draw the same
        // pixels again. The parent paints as it would without it.
        juce::CachedComponentImage* makeRepaintGate();

    private:
        friend class BackdropImageCache;
        class RepaintGate;

        // Whether the composite's picture, as last shown, is all there is to show.
        bool isShownCurrent() const noexcept;

        // Whether a cache's picture belongs in the composite: its component a visible,
        // plain, not opaque child of the parent.
        bool shows (const BackdropImageCache& cache) const noexcept;

        juce::Component& parent;
        BackdropPainter paintBackdrop;
        std::vector<BackdropImageCache*> caches;

        juce::Image image;
        float scale = 1.0f;
        bool backdropValid = false;
        bool shown = false; // the last paint blitted a picture with every change in it

        // Where each shown child was copied in, in the parent, by cache.
        std::vector<std::pair<const BackdropImageCache*, juce::Rectangle<int>>> copied;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackdropComposite)
    };
}
