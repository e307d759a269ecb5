// Hosts that break the VST3 rules, through the bundle's own interfaces: blocks longer
// than announced, no announced maximum, damaged state trailers, and a controller used
// before it is connected. None of them may crash the host or corrupt the sound.
#include "LoadBundle.h"
#include "Renders.h"

#include <pluginterfaces/vst/ivstremapparamid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace kelo::vst3;

namespace
{
    struct Point
    {
        ParamID id;
        int32 offset;
        ParamValue value;
    };

    struct HostBlock
    {
        int32 length = 0;
        std::vector<Steinberg::Vst::Event> events; // offsets within the block, in order
        std::vector<Point> points;                 // in offset order
    };

    // A dense session in blocks of random length, up to eight times the announced
    // maximum: notes beyond the eight voices, and parameter changes inside the blocks.
    std::vector<HostBlock> makeSession (Plugin& plugin, int32 maxBlockSize, double seconds, unsigned seed)
    {
        std::mt19937 random (seed);
        auto between = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); };

        std::vector<ParamID> ids;
        for (const auto& p : plugin.parameters())
            if ((p.flags & Steinberg::Vst::ParameterInfo::kCanAutomate) != 0 && p.title != "Bypass"
                && (p.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange) == 0)
                ids.push_back (p.id);

        std::vector<HostBlock> blocks;
        std::vector<int16_t> held;
        int64_t total = 0;

        while (total < static_cast<int64_t> (seconds * 48000.0))
        {
            HostBlock block;
            block.length =
                between (0, 9) < 4 ? between (1, maxBlockSize) : between (maxBlockSize + 1, 8 * maxBlockSize);

            EventList events;
            for (int n = between (0, 6); n > 0; --n)
            {
                const auto offset = between (0, block.length - 1);

                if (! held.empty() && between (0, 2) == 0)
                {
                    const auto i = static_cast<size_t> (between (0, static_cast<int> (held.size()) - 1));
                    events.noteOff (offset, held[i]);
                    held.erase (held.begin() + static_cast<std::ptrdiff_t> (i));
                }
                else
                {
                    held.push_back (static_cast<int16_t> (between (30, 90)));
                    events.noteOn (offset, held.back(), static_cast<float> (between (1, 127)) / 127.0f);
                }
            }

            block.events = events.events;
            std::stable_sort (block.events.begin(), block.events.end(),
                              [] (const auto& a, const auto& b) { return a.sampleOffset < b.sampleOffset; });

            for (int p = between (0, 3); p > 0; --p)
            {
                const auto id = ids[static_cast<size_t> (between (0, static_cast<int> (ids.size()) - 1))];
                std::vector<int32> offsets;
                for (int k = between (1, 3); k > 0; --k)
                    offsets.push_back (between (0, block.length - 1));
                std::sort (offsets.begin(), offsets.end());

                for (auto offset : offsets)
                    block.points.push_back (
                        { id, offset, between (0, 2) == 0 ? between (0, 1) : between (0, 1000) / 1000.0 });
            }

            // Each parameter's points in time order, as the rules ask.
            std::stable_sort (block.points.begin(), block.points.end(),
                              [] (const auto& a, const auto& b) { return a.offset < b.offset; });

            total += block.length;
            blocks.push_back (std::move (block));
        }

        return blocks;
    }

    // Renders the session, each block whole (pieceSize 0) or cut into pieces of at most
    // pieceSize, each piece given the events and parameter changes that fall in it.
    std::vector<float> render (Plugin& plugin, const std::vector<HostBlock>& blocks, int32 pieceSize)
    {
        std::vector<float> out;

        for (const auto& block : blocks)
        {
            const auto size = pieceSize > 0 ? pieceSize : block.length;

            for (int32 start = 0; start < block.length; start += size)
            {
                const auto end = std::min (block.length, start + size);
                EventList events;
                ParamChanges changes;

                for (auto e : block.events)
                {
                    if (e.sampleOffset >= start && e.sampleOffset < end)
                    {
                        e.sampleOffset -= start;
                        events.addEvent (e);
                    }
                }

                for (const auto& p : block.points)
                    if (p.offset >= start && p.offset < end)
                        changes.add (p.id, p.offset - start, p.value);

                EXPECT_EQ (plugin.process (end - start, &changes, &events), Steinberg::kResultTrue);

                for (int32 i = 0; i < end - start; ++i)
                    for (const auto& channel : plugin.output)
                        out.push_back (channel[static_cast<size_t> (i)]);
            }
        }

        return out;
    }

    double peak (const std::vector<float>& samples)
    {
        double result = 0.0;
        for (auto s : samples)
            result = std::max (result, static_cast<double> (std::abs (s)));
        return result;
    }

    double sessionSeconds()
    {
        const auto* text = std::getenv ("KELO_HOSTILE_SECONDS");
        return text != nullptr ? std::max (1.0, std::atof (text)) : 20.0;
    }
}

TEST (RuleBreakingHost, BlocksLongerThanAnnouncedSoundAsTheSameBlocksInAnnouncedPieces)
{
    constexpr int32 announced = 512;
    auto whole = loadPlugin (announced);
    auto pieces = loadPlugin (announced);
    ASSERT_NE (whole, nullptr);
    ASSERT_NE (pieces, nullptr);

    const auto blocks = makeSession (*whole, announced, sessionSeconds(), 20261213);
    ASSERT_TRUE (std::any_of (blocks.begin(), blocks.end(), [] (const auto& b) { return b.length > 4 * announced; }));

    const auto a = render (*whole, blocks, 0);
    const auto b = render (*pieces, blocks, announced);

    EXPECT_TRUE (allFinite (a));
    EXPECT_GT (peak (a), 0.01) << "the session is audible";
    EXPECT_LE (differenceDb (a, b), -120.0);
}

TEST (RuleBreakingHost, NoAnnouncedMaximumStillRendersEveryBlock)
{
    for (const int32 announced : { 0, -64 })
    {
        SCOPED_TRACE (announced);
        auto unannounced = loadPlugin (announced);
        auto reference = loadPlugin (8192);
        ASSERT_NE (unannounced, nullptr);
        ASSERT_NE (reference, nullptr);

        // Notes only: the sound then does not depend on how the blocks are cut.
        auto blocks = makeSession (*reference, 1024, 3.0, 7);
        for (auto& block : blocks)
            block.points.clear();

        const auto a = render (*unannounced, blocks, 0);
        EXPECT_TRUE (allFinite (a));
        EXPECT_GT (peak (a), 0.01) << "the session is audible";
        EXPECT_LE (differenceDb (a, render (*reference, blocks, 0)), -120.0);
    }
}

TEST (RuleBreakingHost, DamagedStateTrailersAreNeverTrusted)
{
    auto source = loadPlugin (512);
    ASSERT_NE (source, nullptr);
    const auto cutoff = source->idOf ("Cutoff");
    ParamChanges change;
    change.add (cutoff, 0, 0.25);
    source->process (64, &change);
    const auto good = source->getState();

    const std::string identifier = "JUCEPrivateData";
    ASSERT_GT (good.size(), identifier.size() + 16);
    ASSERT_EQ (std::string (good.end() - static_cast<std::ptrdiff_t> (identifier.size()), good.end()), identifier);

    auto withSize = [&] (std::vector<char> blob, uint64_t size)
    {
        std::memcpy (blob.data() + blob.size() - identifier.size() - 8, &size, 8);
        return blob;
    };

    // The processor's part of the good state, then a trailer around other private data.
    auto withPrivateData = [&] (std::vector<char> privateData)
    {
        uint64_t size = 0;
        std::memcpy (&size, good.data() + good.size() - identifier.size() - 8, 8);
        std::vector<char> blob (good.begin(), good.end() - static_cast<std::ptrdiff_t> (identifier.size() + 8 + size));
        blob.insert (blob.end(), privateData.begin(), privateData.end());
        const uint64_t newSize = privateData.size();
        blob.insert (blob.end(), reinterpret_cast<const char*> (&newSize),
                     reinterpret_cast<const char*> (&newSize) + 8);
        blob.insert (blob.end(), identifier.begin(), identifier.end());
        return blob;
    };

    auto privateTree = [] (std::vector<char> counts)
    {
        const std::string type = "JUCEPrivateData";
        std::vector<char> tree (type.begin(), type.end());
        tree.push_back ('\0');
        tree.insert (tree.end(), counts.begin(), counts.end());
        return tree;
    };

    // A count of 2^31 - 1, as the framework's stream writes counts.
    const std::vector<char> hugeCount { 4, '\xff', '\xff', '\xff', '\x7f' };
    const std::vector<char> noPropertiesHugeChildren { 0, 4, '\xff', '\xff', '\xff', '\x7f' };

    auto shortBlob = [&] (size_t length)
    {
        std::vector<char> blob (length - identifier.size(), '\0');
        blob.insert (blob.end(), identifier.begin(), identifier.end());
        return blob;
    };

    const std::pair<const char*, std::vector<char>> damaged[] = {
        { "size far beyond the blob", withSize (good, 0x7fffffffffffffffull) },
        { "size of the whole blob", withSize (good, good.size()) },
        { "size one byte too large", withSize (good, good.size() - identifier.size() - 16 + 1) },
        { "size wrapping to the blob's length", withSize (good, ~uint64_t { 0 } - 5) },
        { "23 bytes, size zero", shortBlob (23) },
        { "30 bytes, size zero", shortBlob (30) },
        { "31 bytes, size zero", shortBlob (31) },
        { "private data claiming 2^31 - 1 properties", withPrivateData (privateTree (hugeCount)) },
        { "private data claiming 2^31 - 1 children", withPrivateData (privateTree (noPropertiesHugeChildren)) },
    };

    auto plugin = loadPlugin (512);
    ASSERT_NE (plugin, nullptr);

    for (const auto& [what, blob] : damaged)
    {
        SCOPED_TRACE (what);
        plugin->setState (blob);
        plugin->setComponentState (blob);

        EventList notes;
        notes.noteOn (0, 60, 0.8f);
        ASSERT_EQ (plugin->process (512, nullptr, &notes), Steinberg::kResultTrue);
        EXPECT_TRUE (allFinite (plugin->output[0]));

        // The instance still restores a good state exactly.
        ASSERT_EQ (plugin->setState (good), Steinberg::kResultOk);
        EXPECT_TRUE (plugin->getState() == good);
    }
}

TEST (RuleBreakingHost, ControllerAnswersBeforeItIsConnected)
{
    auto source = loadPlugin (512);
    ASSERT_NE (source, nullptr);
    const auto state = source->getState();

    auto plugin = loadPlugin (512, false);
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->setComponentState (state), Steinberg::kResultFalse);

    void* object = nullptr;
    ASSERT_EQ (plugin->controller->queryInterface (Steinberg::Vst::IRemapParamID::iid, &object), Steinberg::kResultOk);
    auto* remap = static_cast<Steinberg::Vst::IRemapParamID*> (object);
    Steinberg::TUID other {};
    ParamID mapped = 0;
    EXPECT_EQ (remap->getCompatibleParamID (other, 1, mapped), Steinberg::kResultFalse);
    remap->release();
}

// The trailer's private data that the framework writes itself still restores: the
// bypass state travels in it.
TEST (RuleBreakingHost, BypassStillTravelsInTheTrailer)
{
    auto source = loadPlugin (512);
    ASSERT_NE (source, nullptr);
    const auto bypass = source->idOf ("Bypass");
    ASSERT_NE (bypass, Steinberg::Vst::kNoParamId);

    ParamChanges change;
    change.add (bypass, 0, 1.0);
    source->process (64, &change);
    const auto state = source->getState();

    auto restored = loadPlugin (512);
    ASSERT_NE (restored, nullptr);
    ASSERT_EQ (restored->setState (state), Steinberg::kResultOk);
    ASSERT_EQ (restored->setComponentState (state), Steinberg::kResultOk);
    EXPECT_EQ (restored->controller->getParamNormalized (bypass), 1.0);
}
