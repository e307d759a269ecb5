#include "UiTestHelpers.h"
#include "tiv/ui/BackdropImageCache.h"

#include <functional>
#include <memory>
#include <utility>

using tiv::ui::BackdropComposite;
using tiv::ui::BackdropImageCache;

namespace
{
    // Translucent, anti-aliased layers over one another at fractional positions, and
    // text: a cache that blends, or that draws away from the place in the window, would
    // round some of their pixels differently.
    struct Drawing : juce::Component
    {
        float angle = 0.7f;
        int paints = 0;

        void paint (juce::Graphics& g) override
        {
            ++paints;
            const auto centre = getLocalBounds().toFloat().getCentre();

            juce::Path arc;
            arc.addCentredArc (centre.x, centre.y, 23.3f, 23.3f, 0.0f, -2.4f, angle, true);
            g.setColour (juce::Colours::orange.withAlpha (0.25f));
            g.strokePath (arc,
                          juce::PathStrokeType (9.1f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            g.setColour (juce::Colours::orange);
            g.strokePath (arc,
                          juce::PathStrokeType (4.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

            g.setColour (juce::Colours::white.withAlpha (0.6f));
            g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (2.5f), 3.7f, 1.3f);
            g.fillEllipse (centre.x - 7.2f, centre.y - 7.2f, 14.4f, 14.4f);

            g.setColour (juce::Colours::lightblue);
            g.setFont (juce::FontOptions (12.5f));
            g.drawText ("Level " + juce::String (angle, 2), getLocalBounds().removeFromBottom (16),
                        juce::Justification::centred);
        }
    };

    // A parent with a gradient behind its children, which it leaves out where a child
    // draws from a cache, as an editor using the cache does.
    struct Backdrop : juce::Component
    {
        Drawing child;
        juce::Colour glow = juce::Colours::teal;

        Backdrop()
        {
            setSize (200, 150);
            child.setBounds (37, 23, 90, 94);
            addAndMakeVisible (child);
        }

        void paintBackdrop (juce::Graphics& g)
        {
            g.fillAll (juce::Colour (0xff101014));
            // Centred, so a change of size moves the glow under the child.
            const auto centre = getLocalBounds().toFloat().getCentre();
            g.setGradientFill (juce::ColourGradient (glow.withAlpha (0.4f), centre.x, centre.y,
                                                     juce::Colours::transparentBlack, centre.x, centre.y + 130.0f,
                                                     true));
            g.fillRect (getLocalBounds());
        }

        void paint (juce::Graphics& g) override
        {
            if (composite != nullptr)
                return composite->paint (g);

            BackdropImageCache::excludeCachedChildren (*this, g);
            paintBackdrop (g);
        }

        void cacheChild()
        {
            if (composite != nullptr)
                child.setCachedComponentImage (new BackdropImageCache (child, *composite));
            else
                child.setCachedComponentImage (
                    new BackdropImageCache (child, [this] (juce::Graphics& g) { paintBackdrop (g); }));
        }

        // One picture of the parent with the child's in it, and the gate for whole repaints.
        void useComposite()
        {
            composite = std::make_unique<BackdropComposite> (*this, [this] (juce::Graphics& g) { paintBackdrop (g); });
            setCachedComponentImage (composite->makeRepaintGate());
        }

        ~Backdrop() override
        {
            child.setCachedComponentImage (nullptr);
            setCachedComponentImage (nullptr);
        }

        std::unique_ptr<BackdropComposite> composite;

        juce::Image snapshot() { return createComponentSnapshot (getLocalBounds()); }

        // The same parent drawn with the child painted in place, as without a cache.
        juce::Image drawnInPlace()
        {
            Backdrop reference;
            reference.setSize (getWidth(), getHeight());
            reference.glow = glow;
            reference.child.angle = child.angle;
            reference.child.setBounds (child.getBounds());
            reference.child.setVisible (child.isVisible());
            return reference.snapshot();
        }
    };
}

TEST (BackdropImageCache, DrawsTheSamePixelsAsDrawingInPlace)
{
    Backdrop parent;
    parent.cacheChild();

    const auto cached = parent.snapshot();
    EXPECT_EQ (uitest::differingPixels (cached, parent.drawnInPlace()), 0);
    EXPECT_EQ (parent.child.paints, 1);
}

TEST (BackdropImageCache, RepaintsOfTheParentReuseTheImage)
{
    Backdrop parent;
    parent.cacheChild();
    const auto first = parent.snapshot();

    parent.repaint();
    const auto second = parent.snapshot();

    EXPECT_EQ (parent.child.paints, 1);
    EXPECT_EQ (uitest::differingPixels (first, second), 0);
}

TEST (BackdropImageCache, TheComponentsOwnRepaintRedrawsIt)
{
    Backdrop parent;
    parent.cacheChild();
    const auto before = parent.snapshot();

    parent.child.angle = 2.1f;
    parent.child.repaint();
    const auto after = parent.snapshot();

    EXPECT_EQ (parent.child.paints, 2);
    EXPECT_GT (uitest::differingPixels (before, after), 100);
    EXPECT_EQ (uitest::differingPixels (after, parent.drawnInPlace()), 0);
}

TEST (BackdropImageCache, APartialRepaintRedrawsTheWholeComponent)
{
    Backdrop parent;
    parent.cacheChild();
    const auto before = parent.snapshot();

    // Asked for the left half alone, it draws all of it, as drawing in place whole
    // does: the renderer rounds edges a little differently where a clip cuts them.
    parent.child.angle = 2.1f;
    parent.child.repaint (0, 0, 45, 94);
    const auto after = parent.snapshot();

    EXPECT_EQ (parent.child.paints, 2);
    EXPECT_GT (uitest::differingPixels (before, after, parent.child.getBounds().withTrimmedLeft (45)), 100);
    EXPECT_EQ (uitest::differingPixels (after, parent.drawnInPlace()), 0);
}

TEST (BackdropImageCache, MovingTheComponentRedrawsItOverItsNewBackdrop)
{
    Backdrop parent;
    parent.cacheChild();
    parent.snapshot();

    parent.child.setTopLeftPosition (71, 40);
    const auto moved = parent.snapshot();

    EXPECT_EQ (parent.child.paints, 2);
    EXPECT_EQ (uitest::differingPixels (moved, parent.drawnInPlace()), 0);
}

TEST (BackdropImageCache, AChangeOfTheParentsSizeRedrawsItOverTheNewBackdrop)
{
    Backdrop parent;
    parent.cacheChild();
    const auto before = parent.snapshot();

    parent.setSize (260, 150);
    const auto after = parent.snapshot();

    EXPECT_GT (uitest::differingPixels (before, after, parent.child.getBounds()), 100);
    EXPECT_EQ (uitest::differingPixels (after, parent.drawnInPlace()), 0);
}

TEST (BackdropImageCache, ALookAndFeelChangeRedrawsItOverTheNewBackdrop)
{
    Backdrop parent;
    parent.cacheChild();
    parent.snapshot();

    // A new theme repaints the parent's backdrop and, through the change message, the child.
    parent.glow = juce::Colours::crimson;
    parent.sendLookAndFeelChange();
    const auto themed = parent.snapshot();

    EXPECT_EQ (uitest::differingPixels (themed, parent.drawnInPlace()), 0);
}

TEST (BackdropImageCache, OnlyVisibleCachedChildrenAreLeftOutOfTheParentsPaint)
{
    Backdrop parent;
    parent.cacheChild();

    juce::Image image (juce::Image::ARGB, 200, 150, true);
    {
        juce::Graphics g (image);
        BackdropImageCache::excludeCachedChildren (parent, g);
        g.fillAll (juce::Colours::white);
    }

    const auto inside = parent.child.getBounds().getCentre();
    EXPECT_EQ (image.getPixelAt (inside.x, inside.y).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colours::white);

    parent.child.setVisible (false);
    {
        juce::Graphics g (image);
        BackdropImageCache::excludeCachedChildren (parent, g);
        g.fillAll (juce::Colours::white);
    }
    EXPECT_EQ (image.getPixelAt (inside.x, inside.y), juce::Colours::white);
}

// The parent's paint blits one picture with the child's in it: the same pixels as drawing
// in place, through every change the child's own cache follows, and the child drawn only
// when it changes.
TEST (BackdropComposite, ShowsWhatDrawingInPlaceShows)
{
    Backdrop parent;
    parent.useComposite();
    parent.cacheChild();

    EXPECT_EQ (uitest::differingPixels (parent.snapshot(), parent.drawnInPlace()), 0);
    parent.repaint();
    EXPECT_EQ (uitest::differingPixels (parent.snapshot(), parent.drawnInPlace()), 0);
    EXPECT_EQ (parent.child.paints, 1);

    const std::pair<const char*, std::function<void()>> changes[] = {
        { "the child's own change", [&] { parent.child.angle = 2.1f, parent.child.repaint (0, 0, 45, 94); } },
        { "the child moved", [&] { parent.child.setTopLeftPosition (71, 40); } },
        { "the parent resized", [&] { parent.setSize (260, 150); } },
        { "a new backdrop", [&] { parent.glow = juce::Colours::crimson, parent.composite->invalidateAll(); } },
        { "the child hidden", [&] { parent.child.setVisible (false); } },
        { "the child shown", [&] { parent.child.setVisible (true); } },
        { "the child without its cache", [&] { parent.child.setCachedComponentImage (nullptr); } },
    };

    for (const auto& [name, change] : changes)
    {
        change();
        EXPECT_EQ (uitest::differingPixels (parent.snapshot(), parent.drawnInPlace()), 0) << name;
    }
}

// A repaint of the whole parent reaches the display only with something new to show.
TEST (BackdropComposite, WholeRepaintsPassOnlyWithSomethingNew)
{
    Backdrop parent;
    parent.useComposite();
    parent.cacheChild();
    auto& gate = *parent.getCachedComponentImage();

    EXPECT_TRUE (gate.invalidateAll()) << "never shown";
    parent.snapshot();
    EXPECT_FALSE (gate.invalidateAll());

    parent.child.angle = 2.1f;
    parent.child.repaint();
    EXPECT_TRUE (gate.invalidateAll()) << "the child changed";
    parent.snapshot();
    EXPECT_FALSE (gate.invalidateAll());

    parent.composite->invalidateAll();
    EXPECT_TRUE (gate.invalidateAll()) << "a new backdrop";
    parent.snapshot();
    parent.child.setTopLeftPosition (71, 40);
    EXPECT_TRUE (gate.invalidateAll()) << "the child moved";
    EXPECT_TRUE (gate.invalidate ({ 0, 0, 10, 10 })) << "a part of the parent";
}
