#include "BackdropImageCache.h"

#include <cstring>

namespace tiv::ui
{
    namespace
    {
        // Both images in the same format; the area must lie inside both.
        void copyPixels (juce::Image& from, juce::Point<int> fromOrigin, juce::Image& to)
        {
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

    BackdropImageCache::~BackdropImageCache() = default;

    void BackdropImageCache::paint (juce::Graphics& g)
    {
        jassert (! owner.isTransformed());

        const float newScale = g.getInternalContext().getPhysicalPixelScaleFactor();
        const auto bounds = owner.getLocalBounds();
        const auto imageBounds = (bounds * newScale).withZeroOrigin();
        const auto* parent = owner.getParentComponent();
        const auto parentArea = parent != nullptr ? parent->getLocalBounds() : juce::Rectangle<int>();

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
        }

        g.setColour (juce::Colours::black.withAlpha (owner.getAlpha()));
        g.drawImageTransformed (image,
                                juce::AffineTransform::scale (
                                    static_cast<float> (bounds.getWidth()) / static_cast<float> (image.getWidth()),
                                    static_cast<float> (bounds.getHeight()) / static_cast<float> (image.getHeight())),
                                false);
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
            juce::Image scratch (juce::Image::RGB, inWindow.x + owner.getWidth(), inWindow.y + owner.getHeight(),
                                 false);
            {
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
        g.reduceClipRegion (owner.getLocalBounds());

        auto& context = g.getInternalContext();
        context.setFill (juce::Colours::black);
        context.fillRect (owner.getLocalBounds(), true);

        // An opaque component covers its bounds itself, and its parent skips them.
        if (owner.getParentComponent() != nullptr && ! owner.isOpaque() && paintBackdrop != nullptr)
        {
            const juce::Graphics::ScopedSaveState saved (g);
            g.setOrigin (-owner.getPosition());
            paintBackdrop (g);
        }

        owner.paintEntireComponent (g, true);
    }

    void BackdropImageCache::excludeCachedChildren (const juce::Component& parent, juce::Graphics& g)
    {
        for (auto* child : parent.getChildren())
            if (child->isVisible() && ! child->isTransformed() && juce::exactlyEqual (child->getAlpha(), 1.0f)
                && dynamic_cast<BackdropImageCache*> (child->getCachedComponentImage()) != nullptr)
                g.excludeClipRegion (child->getBounds());
    }

    bool BackdropImageCache::invalidateAll()
    {
        valid = false;
        return true;
    }

    bool BackdropImageCache::invalidate (const juce::Rectangle<int>&)
    {
        // The whole component, always: the framework's renderer rounds anti-aliased
        // edges a little differently where a clip cuts through them, so a picture
        // patched together from parts would not match one drawn whole.
        valid = false;
        return true;
    }

    void BackdropImageCache::releaseResources()
    {
        image = juce::Image();
    }
}
