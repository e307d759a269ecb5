/*
 * Caches a component's look, together with the backdrop behind it, in an RGB image drawn at the
 * physical pixel scale, and lets a parent show many such children through one composite image. A
 * standalone cache paints its own image; a cache that joins a BackdropComposite registers itself
 * there, and the composite paints the parent's backdrop once, copies each showing child's picture
 * onto it at the child's place, and draws the result. The parent's paint must run before the
 * children's: it sets each cache's composited flag, and a flagged child's paint then draws
 * nothing. The RepaintGate, installed as the parent's cached image, lets a full repaint of the
 * parent through only when the composite is stale.
 */
#include "BackdropImageCache.h"

#include <algorithm>
#include <cstring>

namespace tiv::ui
{
    namespace
    {
        // Both images in the same format; the area must lie inside both.
        void copyPixels (juce::Image& from, juce::Point<int> fromOrigin, juce::Image& to)
        {
            // The area copied from the source is the target's whole size, taken at fromOrigin;
            // rows are copied byte for byte, so both images need the same pixel stride.
            const int width = to.getWidth();
            const int height = to.getHeight();
            const juce::Image::BitmapData source (from, fromOrigin.x, fromOrigin.y, width, height,
                                                  juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData target (to, 0, 0, width, height, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < height; ++y)
                std::memcpy (target.getLinePointer (y), source.getLinePointer (y),
                             static_cast<size_t> (width * target.pixelStride));
        }
    }

    BackdropImageCache::BackdropImageCache (juce::Component& ownerToCache, BackdropPainter painter)
        : owner (ownerToCache),
          paintBackdrop (std::move (painter))
    {
    }

    // The painter is copied from the composite, so the backdrop drawn here matches the one the
    // composite draws.
    BackdropImageCache::BackdropImageCache (juce::Component& ownerToCache, BackdropComposite& compositeToJoin)
        : owner (ownerToCache),
          paintBackdrop (compositeToJoin.paintBackdrop),
          composite (&compositeToJoin)
    {
        composite->caches.push_back (this);
    }

    BackdropImageCache::~BackdropImageCache()
    {
        // The composite's destructor clears this pointer, so a cache outliving its composite has
        // nothing to leave.
        if (composite == nullptr)
            return;

        auto& caches = composite->caches;
        caches.erase (std::remove (caches.begin(), caches.end(), this), caches.end());

        // Its picture must leave the composite: the backdrop is drawn again there.
        auto& copied = composite->copied;
        const auto before = copied.size();
        copied.erase (std::remove_if (copied.begin(), copied.end(), [this] (const auto& c) { return c.first == this; }),
                      copied.end());

        // Only a cache whose picture was copied in forces the backdrop to be redrawn, so that its
        // old pixels are painted over.
        if (copied.size() != before)
            composite->backdropValid = false;
    }

    void BackdropImageCache::paint (juce::Graphics& g)
    {
        jassert (! owner.isTransformed());

        // The parent's paint, which came first, has shown the current picture.
        if (composite != nullptr && composited && composite->shows (*this))
            return;

        const auto bounds = owner.getLocalBounds();
        // The image is in physical pixels, so the transform maps it back to the bounds: bounds 100
        // wide at scale 2 give an image 200 wide and a factor of 0.5.
        imageAt (g.getInternalContext().getPhysicalPixelScaleFactor());

        // The image is RGB and opaque, so the colour's alpha is what applies the component's own
        // alpha when it is drawn.
        g.setColour (juce::Colours::black.withAlpha (owner.getAlpha()));
        g.drawImageTransformed (image,
                                juce::AffineTransform::scale (
                                    static_cast<float> (bounds.getWidth()) / static_cast<float> (image.getWidth()),
                                    static_cast<float> (bounds.getHeight()) / static_cast<float> (image.getHeight())),
                                false);
    }

    const juce::Image& BackdropImageCache::imageAt (float newScale)
    {
        // Example: owner 100 by 40 at scale 1.5 gives an image of 150 by 60; jmax keeps an empty
        // component at one pixel.
        const auto imageBounds = (owner.getLocalBounds() * newScale).withZeroOrigin();
        const auto* parent = owner.getParentComponent();
        const auto parentArea = parent != nullptr ? parent->getLocalBounds() : juce::Rectangle<int>();

        // The backdrop in the picture depends on where the owner sits and on the parent's size, so
        // a move or a parent resize rebuilds it as surely as a new scale does.
        if (image.isNull() || image.getBounds() != imageBounds || ! juce::exactlyEqual (newScale, scale)
            || owner.getBounds() != drawnBounds || parentArea != drawnParentArea)
        {
            image = juce::Image (juce::Image::RGB, juce::jmax (1, imageBounds.getWidth()),
                                 juce::jmax (1, imageBounds.getHeight()), true);
            valid = false;
            scale = newScale;
            drawnBounds = owner.getBounds();
            drawnParentArea = parentArea;
        }

        if (! valid)
        {
            redraw();
            valid = true;
            // A new picture has not yet been copied into any composite.
            composited = false;
        }

        return image;
    }

    void BackdropImageCache::redraw()
    {
        const auto* topLevel = owner.getTopLevelComponent();
        const auto inWindow = topLevel->getLocalPoint (&owner, juce::Point<int>());

        // Paths and glyphs are placed in floating point after the component's offset in
        // the window is added, so drawn anywhere else they would now and then round a
        // unit differently. At one pixel per unit the component is therefore drawn at its
        // place in the window, on a scratch image of which only its own area is touched.
        if (juce::exactlyEqual (scale, 1.0f) && inWindow.x >= 0 && inWindow.y >= 0)
        {
            // Example: an owner of 100 by 40 at (30, 20) in the window gives a scratch image of
            // 130 by 60, and the block at (30, 20) of the image's size is copied out.
            juce::Image scratch (juce::Image::RGB, inWindow.x + owner.getWidth(), inWindow.y + owner.getHeight(),
                                 false);
            {
                // The inner scope ends the Graphics before the copy, so its drawing is finished
                // when the pixels are read.
                juce::Graphics scratchGraphics (scratch);
                scratchGraphics.setOrigin (inWindow);
                drawInto (scratchGraphics);
            }
            copyPixels (scratch, inWindow, image);
            return;
        }

        juce::Graphics imageGraphics (image);
        imageGraphics.addTransform (juce::AffineTransform::scale (scale));
        drawInto (imageGraphics);
    }

    void BackdropImageCache::drawInto (juce::Graphics& g)
    {
        // Black under everything, so a non-opaque owner over an RGB image starts from a defined
        // colour.
        g.reduceClipRegion (owner.getLocalBounds());

        auto& context = g.getInternalContext();
        context.setFill (juce::Colours::black);
        context.fillRect (owner.getLocalBounds(), true);

        // An opaque component covers its bounds itself, and its parent skips them.
        if (owner.getParentComponent() != nullptr && ! owner.isOpaque() && paintBackdrop != nullptr)
        {
            const juce::Graphics::ScopedSaveState saved (g);
            // The painter draws in the parent's coordinates; shifting by the owner's position
            // lines that up with the owner's area.
            g.setOrigin (-owner.getPosition());
            paintBackdrop (g);
        }

        // Alpha is ignored here because paint applies it when drawing the image.
        owner.paintEntireComponent (g, true);
    }

    void BackdropImageCache::excludeCachedChildren (const juce::Component& parent, juce::Graphics& g)
    {
        // Children drawn from this cache at full alpha and untransformed already contain the
        // backdrop behind them, so the parent need not paint under them.
        for (auto* child : parent.getChildren())
            if (child->isVisible() && ! child->isTransformed() && juce::exactlyEqual (child->getAlpha(), 1.0f)
                && dynamic_cast<BackdropImageCache*> (child->getCachedComponentImage()) != nullptr)
                g.excludeClipRegion (child->getBounds());
    }

    bool BackdropImageCache::invalidateAll()
    {
        valid = false;
        composited = false;
        return true;
    }

    // The JUCE framework goes on with a repaint only when this returns true.
    bool BackdropImageCache::invalidate (const juce::Rectangle<int>&)
    {
        // The whole component, always: the framework's renderer rounds anti-aliased
        // edges a little differently where a clip cuts through them, so a picture
        // patched together from parts would not match one drawn whole.
        valid = false;
        composited = false;
        return true;
    }

    void BackdropImageCache::releaseResources()
    {
        // A null image makes the next imageAt build and redraw a new one.
        image = juce::Image();
        valid = false;
        composited = false;
    }

    //==============================================================================
    BackdropComposite::BackdropComposite (juce::Component& parentToShow, BackdropPainter painter)
        : parent (parentToShow),
          paintBackdrop (std::move (painter))
    {
    }

    BackdropComposite::~BackdropComposite()
    {
        // Caches outliving the composite then skip it in their destructors and paint on their own.
        for (auto* cache : caches)
            cache->composite = nullptr;
    }

    bool BackdropComposite::shows (const BackdropImageCache& cache) const noexcept
    {
        const auto& child = cache.owner;
        // Only non-opaque, visible, untransformed children at full alpha are copied into the
        // composite; every other child paints its own image.
        return child.getParentComponent() == &parent && child.isVisible() && ! child.isOpaque()
               && ! child.isTransformed() && juce::exactlyEqual (child.getAlpha(), 1.0f);
    }

    void BackdropComposite::invalidateAll()
    {
        // The children's pictures hold the backdrop behind them too.
        for (auto* cache : caches)
            cache->invalidateAll();

        backdropValid = false;
        parent.repaint();
    }

    bool BackdropComposite::isShownCurrent() const noexcept
    {
        // The composite is current only if it has been drawn, the backdrop is valid and the size
        // still fits the scale it was drawn at.
        if (! shown || ! backdropValid || image.getBounds() != (parent.getLocalBounds() * scale).withZeroOrigin())
            return false;

        for (const auto* cache : caches)
            if (! cache->composited && shows (*cache))
                return false;

        for (const auto& [cache, bounds] : copied)
            if (! shows (*cache) || cache->owner.getBounds() != bounds)
                return false;

        return true;
    }

    class BackdropComposite::RepaintGate : public juce::CachedComponentImage
    {
    public:
        explicit RepaintGate (BackdropComposite& compositeToAsk)
            : composite (compositeToAsk)
        {
        }

        void paint (juce::Graphics& g) override { composite.parent.paintEntireComponent (g, false); }
        // A full repaint of the parent goes through only when the composite is stale; any partial
        // repaint always goes through.
        bool invalidateAll() override { return ! composite.isShownCurrent(); }
        bool invalidate (const juce::Rectangle<int>&) override { return true; }
        void releaseResources() override {}

    private:
        BackdropComposite& composite;
    };

    juce::CachedComponentImage* BackdropComposite::makeRepaintGate()
    {
        // A new object is returned each call; the caller takes ownership.
        return new RepaintGate (*this);
    }

    void BackdropComposite::paint (juce::Graphics& g)
    {
        const float newScale = g.getInternalContext().getPhysicalPixelScaleFactor();
        // Example: a parent of 300 by 200 at scale 2 needs an image of 600 by 400.
        const auto area = (parent.getLocalBounds() * newScale).withZeroOrigin();

        if (image.isNull() || image.getBounds() != area || ! juce::exactlyEqual (newScale, scale))
        {
            image = juce::Image (juce::Image::RGB, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()),
                                 false);
            scale = newScale;
            backdropValid = false;
        }

        // A child that moved or no longer shows leaves its old place to the backdrop.
        for (const auto& [cache, bounds] : copied)
            if (! shows (*cache) || cache->owner.getBounds() != bounds)
                backdropValid = false;

        if (! backdropValid)
        {
            juce::Graphics imageGraphics (image);
            imageGraphics.addTransform (juce::AffineTransform::scale (scale));
            paintBackdrop (imageGraphics);
            backdropValid = true;
            // A fresh backdrop holds no pictures, so every showing child is copied in again below.
            copied.clear();

            for (auto* cache : caches)
                cache->composited = false;
        }

        for (auto* cache : caches)
        {
            if (cache->composited || ! shows (*cache))
                continue;

            auto picture = cache->imageAt (scale); // shares the pixels
            // Example: a child at (10, 5) at scale 2 is placed at (20, 10); its picture is already
            // the child's size times the scale, and the target rectangle clips it to the composite
            // image.
            const auto place = (cache->owner.getBounds() * scale).getPosition();
            const auto target = juce::Rectangle<int> (place.x, place.y, picture.getWidth(), picture.getHeight())
                                    .getIntersection (image.getBounds());

            if (! target.isEmpty())
            {
                const juce::Image::BitmapData from (picture, target.getX() - place.x, target.getY() - place.y,
                                                    target.getWidth(), target.getHeight(),
                                                    juce::Image::BitmapData::readOnly);
                const juce::Image::BitmapData to (image, target.getX(), target.getY(), target.getWidth(),
                                                  target.getHeight(), juce::Image::BitmapData::writeOnly);

                for (int y = 0; y < target.getHeight(); ++y)
                    std::memcpy (to.getLinePointer (y), from.getLinePointer (y),
                                 static_cast<size_t> (target.getWidth() * to.pixelStride));
            }

            // imageAt may just have redrawn and cleared this flag; it is set afterwards so the
            // child's own paint draws nothing this time.
            cache->composited = true;
            const auto entry =
                std::find_if (copied.begin(), copied.end(), [cache] (const auto& c) { return c.first == cache; });

            // The bounds recorded here are what later paints compare against to detect a move.
            if (entry != copied.end())
                entry->second = cache->owner.getBounds();
            else
                copied.emplace_back (cache, cache->owner.getBounds());
        }

        shown = true;
        g.setColour (juce::Colours::black);
        g.drawImageTransformed (image,
                                juce::AffineTransform::scale (
                                    static_cast<float> (parent.getWidth()) / static_cast<float> (image.getWidth()),
                                    static_cast<float> (parent.getHeight()) / static_cast<float> (image.getHeight())),
                                false);
    }
}
