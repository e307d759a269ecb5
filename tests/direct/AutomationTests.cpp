// Automation as a host sends it, through the bundle's own interfaces: points at sample
// offsets inside the blocks. Each point must sound at its own sample, so that the same
// automation sounds the same at every buffer size a musician may use.
#include "LoadBundle.h"
#include "Renders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

using namespace kelo::vst3;

namespace
{
    constexpr int numPrograms = 5, acid = 3;

    struct TimedEvent
    {
        int64_t time;
        bool on;
        int16_t pitch;
    };

    struct TimedPoint
    {
        int64_t time;
        ParamID id;
        ParamValue value;
    };

    // Half a second of music: a chord with a program change in the middle of it, a line
    // with a shape change in the middle of a note, and every parameter moving throughout,
    // one point at a time, each point at least `spacing` samples after the one before.
    struct Session
    {
        int64_t length = 0;
        std::vector<TimedEvent> events; // in time order
        std::vector<TimedPoint> points; // in time order
    };

    Session makeSession (Plugin& plugin, int64_t spacing)
    {
        Session session;
        session.length = 24000;

        for (const int pitch : { 48, 55, 60, 64 })
        {
            session.events.push_back ({ 100, true, static_cast<int16_t> (pitch) });
            session.events.push_back ({ 9000, false, static_cast<int16_t> (pitch) });
        }

        for (int i = 0; i < 12; ++i)
        {
            const auto start = 9500 + 1200 * i;
            session.events.push_back ({ start, true, static_cast<int16_t> (50 + (i * 5) % 19) });
            session.events.push_back ({ start + 1000, false, static_cast<int16_t> (50 + (i * 5) % 19) });
        }

        std::stable_sort (session.events.begin(), session.events.end(),
                          [] (const auto& a, const auto& b) { return a.time < b.time; });

        std::vector<ParamID> ids;
        for (const auto* title : parameterTitles)
            ids.push_back (plugin.idOf (title));

        const auto shape = ids.front();
        std::mt19937 random (29);
        std::uniform_real_distribution<double> unit (0.0, 1.0);

        // Uneven gaps, so that points fall everywhere inside blocks of every size.
        for (int64_t t = 40; t < session.length; t += spacing + static_cast<int64_t> (random() % 97))
        {
            const auto id = ids[random() % ids.size()];

            // Audible all the way: the volume and the sustain stay up, the attack short.
            auto value = unit (random);
            if (id == plugin.idOf ("Volume") || id == plugin.idOf ("Sustain"))
                value = 0.5 + 0.5 * value;
            else if (id == plugin.idOf ("Attack") || id == plugin.idOf ("Release"))
                value *= 0.3;

            session.points.push_back ({ t, id, value });
        }

        // The program in the middle of the chord, the shape in the middle of a line note.
        const auto replace = [&] (int64_t near, ParamID id, ParamValue value)
        {
            auto& point = *std::min_element (session.points.begin(), session.points.end(),
                                             [&] (const auto& a, const auto& b)
                                             { return std::abs (a.time - near) < std::abs (b.time - near); });
            point.id = id;
            point.value = value;
        };

        replace (4321, plugin.programParameter(), acid / static_cast<double> (numPrograms - 1));
        replace (9500 + 1200 * 4 + 517, shape, 1.0);
        return session;
    }

    // Renders the session in blocks of blockSize, cut also at every point's sample when
    // cutAtPoints is set, so that every point then falls between blocks.
    std::vector<float> render (const Session& session, int32 blockSize, bool cutAtPoints)
    {
        auto plugin = loadPlugin (blockSize);

        if (plugin == nullptr)
            return {};

        std::set<int64_t> cuts;
        for (int64_t t = 0; t < session.length; t += blockSize)
            cuts.insert (t);
        if (cutAtPoints)
            for (const auto& p : session.points)
                cuts.insert (p.time);
        cuts.insert (session.length);

        std::vector<float> out;
        auto event = session.events.begin();
        auto point = session.points.begin();

        for (auto cut = cuts.begin(); std::next (cut) != cuts.end(); ++cut)
        {
            const auto start = *cut, end = *std::next (cut);
            EventList events;
            ParamChanges changes;

            for (; event != session.events.end() && event->time < end; ++event)
            {
                const auto offset = static_cast<int32> (event->time - start);

                if (event->on)
                    events.noteOn (offset, event->pitch, 0.8f);
                else
                    events.noteOff (offset, event->pitch);
            }

            for (; point != session.points.end() && point->time < end; ++point)
                changes.add (point->id, static_cast<int32> (point->time - start), point->value);

            const auto length = static_cast<int32> (end - start);
            EXPECT_EQ (plugin->process (length, &changes, &events), Steinberg::kResultTrue);

            for (int32 i = 0; i < length; ++i)
                for (const auto& channel : plugin->output)
                    out.push_back (channel[static_cast<size_t> (i)]);
        }

        return out;
    }

}

TEST (Automation, EveryPointSoundsAtItsSampleAtEveryBlockSize)
{
    auto probe = loadPlugin();
    ASSERT_NE (probe, nullptr);
    const auto session = makeSession (*probe, 16);
    probe.reset();

    const auto reference = render (session, 1024, true);
    ASSERT_FALSE (reference.empty());
    EXPECT_GT (*std::max_element (reference.begin(), reference.end()), 0.05f) << "the session is audible";
    EXPECT_TRUE (allFinite (reference));

    for (const int32 blockSize : { 1, 16, 64, 333, 512, 1024 })
    {
        const auto blocks = render (session, blockSize, false);
        EXPECT_EQ (differenceDb (blocks, reference), -400.0)
            << "blocks of " << blockSize << " differ from the reference by up to " << differenceDb (blocks, reference)
            << " dB of full scale";
    }
}

// Points that follow one another by fewer than 16 samples: the later ones wait, all
// together, until 16 samples after the last point applied, and none is lost.
TEST (Automation, PointsCloseTogetherWaitForTheNextPieceAndAreNotLost)
{
    struct Block
    {
        int32 length;
        std::vector<TimedPoint> points; // times are offsets in the block
    };

    const auto renderBlocks = [] (const std::vector<Block>& blocks)
    {
        auto plugin = loadPlugin (512);
        std::vector<float> out;

        if (plugin == nullptr)
            return out;

        EventList chord;
        for (const int pitch : { 48, 55, 60 })
            chord.noteOn (0, static_cast<int16_t> (pitch), 0.8f);
        plugin->process (256, nullptr, &chord);

        for (const auto& block : blocks)
        {
            ParamChanges changes;
            for (const auto& p : block.points)
                changes.add (p.id, static_cast<int32> (p.time), p.value);

            EXPECT_EQ (plugin->process (block.length, &changes), Steinberg::kResultTrue);
            out.insert (out.end(), plugin->output.front().begin(), plugin->output.front().begin() + block.length);
        }

        return out;
    };

    auto probe = loadPlugin();
    ASSERT_NE (probe, nullptr);
    const auto cutoff = probe->idOf ("Cutoff"), resonance = probe->idOf ("Resonance");

    // A cutoff dip and return three samples apart, the resonance between them.
    const auto dipped =
        renderBlocks ({ { 512, { { 100, cutoff, 0.0 }, { 101, resonance, 0.9 }, { 103, cutoff, 0.6 } } } });
    const auto cutAtPieces = renderBlocks (
        { { 100, {} }, { 16, { { 0, cutoff, 0.0 } } }, { 396, { { 0, resonance, 0.9 }, { 0, cutoff, 0.6 } } } });
    const auto withoutDip = renderBlocks ({ { 512, { { 101, resonance, 0.9 }, { 103, cutoff, 0.6 } } } });

    EXPECT_EQ (differenceDb (dipped, cutAtPieces), -400.0)
        << "the later points do not sound 16 samples after the first: " << differenceDb (dipped, cutAtPieces) << " dB";
    EXPECT_GT (differenceDb (dipped, withoutDip), -60.0) << "the dip is lost";
}
