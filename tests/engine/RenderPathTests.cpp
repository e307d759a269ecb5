// The render path's shortcuts give the bits of the full path: idle blocks left as
// silence, and whatever block sizes a host cuts the audio into.
#include "EngineRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;

    // Called at the start of every block with the block's first sample; adds the events
    // that fall in [start, start + length) and may move parameters.
    using Script = std::function<void (EngineRig&, long long start, int length, juce::MidiBuffer&)>;

    std::vector<float> render (EngineRig& rig, long long total, const std::vector<int>& blockSizes,
                               const Script& script)
    {
        std::vector<float> out (static_cast<size_t> (2 * total)); // the channels one after the other
        juce::AudioBuffer<float> buffer (2, 8192);
        size_t next = 0;

        for (long long t = 0; t < total;)
        {
            const auto length =
                static_cast<int> (std::min<long long> (blockSizes[next++ % blockSizes.size()], total - t));
            juce::MidiBuffer midi;
            script (rig, t, length, midi);
            buffer.setSize (2, length, false, false, true);
            rig.render (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + length,
                           out.begin() + static_cast<std::ptrdiff_t> (ch * total + t));

            t += length;
        }

        return out;
    }

    bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
    {
        return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
    }

    void noteAt (long long at, long long start, int length, juce::MidiBuffer& midi, const juce::MidiMessage& message)
    {
        if (at >= start && at < start + length)
            midi.addEvent (message, static_cast<int> (at - start));
    }

    // Phrases with long gaps: the drive stage, the volume and the voices come to rest,
    // and move again. With parameters, they move on multiples of 8192 samples, where
    // every block size the tests use with them starts a block.
    Script gaps (bool withParameters)
    {
        return [withParameters] (EngineRig& rig, long long start, int length, juce::MidiBuffer& midi)
        {
            const auto second = static_cast<long long> (sampleRate);

            for (int n = 0; n < 6; ++n)
            {
                const auto at = 3 * second * n + 1234;
                const int key = 40 + 7 * n;
                noteAt (at, start, length, midi, juce::MidiMessage::noteOn (1, key, (juce::uint8) (60 + 10 * n)));
                noteAt (at + second / 3, start, length, midi, juce::MidiMessage::noteOff (1, key));
            }

            if (withParameters && start % 8192 == 0)
            {
                const auto block = start / 8192;
                if (block == 25)
                    rig.set (Params::ID::volume, -20.0f); // the volume ramps while silent
                if (block == 40)
                    rig.set (Params::ID::drive, 0.9f); // the drive ramps while silent
                if (block == 60)
                    rig.set (Params::ID::release, 2.0f);
            }
        };
    }
}

TEST (RenderPath, IdleBlocksGiveTheFullPathsBits)
{
    // With the drive at 0 and the volume at 0 dB nothing ramps after preparation, so
    // the first blocks are silent and idle but for the drive stage's first sample, which
    // only the full path gives.
    for (const bool settledAtOnce : { false, true })
        for (const int blockSize : { 32, 512, 4096 })
        {
            SCOPED_TRACE (blockSize);
            SCOPED_TRACE (settledAtOnce ? "drive 0, volume 0 dB" : "defaults");
            EngineRig skipping, full;
            full.skipIdle = false;

            for (auto* rig : { &skipping, &full })
            {
                if (settledAtOnce)
                {
                    rig->set (Params::ID::drive, 0.0f);
                    rig->set (Params::ID::volume, 0.0f);
                }

                rig->prepare (sampleRate);
            }

            const auto total = static_cast<long long> (20.0 * sampleRate);
            const auto a = render (skipping, total, { blockSize }, gaps (true));
            const auto b = render (full, total, { blockSize }, gaps (true));

            EXPECT_TRUE (sameBits (a, b));
            EXPECT_NE (a[0], 0.0f) << "the drive stage's first sample after preparation";
            EXPECT_GT (skipping.idleBlocks, total / blockSize / 3) << "the idle path was taken";
        }
}

namespace
{
    // A line with glide whose notes end while still gliding, each next one on the voice
    // the last one freed, gliding from where that voice stopped.
    void glidingLine (EngineRig& rig, long long start, int length, juce::MidiBuffer& midi)
    {
        if (start == 0)
        {
            rig.set (Params::ID::glide, 0.5f);
            rig.set (Params::ID::release, 0.01f);
        }

        for (int n = 0; n < 12; ++n)
        {
            const auto at = 9000LL * n + 500;
            const int key = 40 + (n * 7) % 24;
            noteAt (at, start, length, midi, juce::MidiMessage::noteOn (1, key, (juce::uint8) 100));
            noteAt (at + 2400, start, length, midi, juce::MidiMessage::noteOff (1, key));
        }
    }
}

TEST (RenderPath, BlockSizeDoesNotChangeABit)
{
    const auto total = static_cast<long long> (12.0 * sampleRate);
    const std::vector<std::vector<int>> uneven { { 2048 }, { 16, 512, 48, 1000, 7, 1 } };

    // Uniform blocks with parameters moving on common block starts; uneven blocks down
    // to one sample with notes alone, and with a gliding line.
    const struct
    {
        const char* name;
        Script script;
        std::vector<std::vector<int>> cuts;
    } cases[] = {
        { "parameters moving", gaps (true), { { 2048 }, { 256 }, { 32 }, { 16 } } },
        { "notes alone", gaps (false), uneven },
        { "a gliding line", glidingLine, uneven },
    };

    for (const auto& c : cases)
    {
        std::vector<float> reference;

        for (const auto& sizes : c.cuts)
        {
            EngineRig rig;
            rig.prepare (sampleRate);
            const auto out = render (rig, total, sizes, c.script);

            if (reference.empty())
                reference = out;
            else
                EXPECT_TRUE (sameBits (out, reference))
                    << "blocks of " << sizes.front() << (sizes.size() > 1 ? " and more" : "") << ", " << c.name;
        }
    }
}

// Hosts are asked to send the synthesiser only the controllers it acts on, so that list
// must be exact: each controller, the pressures and the wheel, sent while a note sounds,
// must change the sound exactly when the list (or, for the wheel, always) says so.
TEST (RenderPath, ActsOnExactlyTheControllersItNames)
{
    const auto total = static_cast<long long> (sampleRate);

    const auto play = [total] (const juce::MidiMessage* message)
    {
        EngineRig rig;
        rig.prepare (sampleRate);

        return render (rig, total, { 512 },
                       [message] (EngineRig&, long long start, int length, juce::MidiBuffer& midi)
                       {
                           noteAt (0, start, length, midi, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
                           if (message != nullptr)
                               noteAt (2400, start, length, midi, *message);
                           noteAt (4800, start, length, midi, juce::MidiMessage::noteOff (1, 60));
                       });
    };

    const auto plain = play (nullptr);

    for (int number = 0; number < 128; ++number)
    {
        const auto message = juce::MidiMessage::controllerEvent (1, number, 127);
        EXPECT_EQ (! sameBits (play (&message), plain), KeloSynth::actsOnController (number))
            << "controller " << number;
    }

    const juce::MidiMessage others[] = { juce::MidiMessage::channelPressureChange (1, 127),
                                         juce::MidiMessage::aftertouchChange (1, 60, 127),
                                         juce::MidiMessage::pitchWheel (1, 16383) };

    for (const auto& message : others)
        EXPECT_EQ (! sameBits (play (&message), plain), message.isPitchWheel()) << message.getDescription();
}

// The wheel, pressure and the controllers the synthesiser ignores no longer cut a block
// into render calls: the voices take them inside their loops. That must give the bits of
// the framework's own loop, which renders up to every event (the plain form, no lanes):
// with events closer together than its smallest sub-block, voices gliding and voices
// ending between events, pedals, the all-offs and notes stolen, in blocks of every size.
TEST (RenderPath, EventsInsideABlockGiveTheFrameworkLoopsBits)
{
    const auto total = static_cast<long long> (6.0 * sampleRate);

    const Script storm = [] (EngineRig&, long long start, int length, juce::MidiBuffer& midi)
    {
        for (long long t = start; t < start + length; ++t)
        {
            // A hash of the sample's position, so that every cut sees the same events.
            auto x = static_cast<std::uint64_t> (t) * 0x9e3779b97f4a7c15ull;
            x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
            x ^= x >> 31;
            const int roll = static_cast<int> (x % 1000);
            const int channel = 1 + static_cast<int> ((x >> 10) % 3);
            const int value = static_cast<int> ((x >> 20) % 128);
            const int at = static_cast<int> (t - start);

            if (roll < 6)
                midi.addEvent (juce::MidiMessage::noteOn (channel, 30 + value % 50, (juce::uint8) (1 + value)), at);
            else if (roll < 12)
                midi.addEvent (juce::MidiMessage::noteOff (channel, 30 + value % 50), at);
            else if (roll < 60)
                midi.addEvent (juce::MidiMessage::pitchWheel (channel, static_cast<int> ((x >> 30) % 16384)), at);
            else if (roll < 62)
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64 + 2 * (value % 2), value), at);
            else if (roll == 62 && value < 10)
                midi.addEvent (juce::MidiMessage::allNotesOff (channel), at);
            else if (roll < 68)
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, value % 8, value), at);
            else if (roll < 71)
                midi.addEvent (juce::MidiMessage::channelPressureChange (channel, value), at);
        }
    };

    for (const auto& sizes : std::vector<std::vector<int>> { { 512 }, { 8192 }, { 16, 512, 48, 1000, 7, 1 } })
    {
        std::vector<float> outputs[2];

        for (const bool lanes : { true, false })
        {
            EngineRig rig;
            rig.set (Params::ID::glide, 0.5f);
            rig.set (Params::ID::attack, 0.001f);
            rig.set (Params::ID::release, 0.03f);
            if (! lanes)
                rig.synth.lanes = KeloSynth::Lanes::none;

            rig.prepare (sampleRate);
            outputs[lanes ? 0 : 1] = render (rig, total, sizes, storm);
        }

        EXPECT_TRUE (sameBits (outputs[0], outputs[1])) << "blocks of " << sizes.front();
    }
}

// A render call marks at most EventMarks::mostMarks samples and EventMarks::mostEvents
// events; past either, the event ends the call as the framework's loop would have cut it
// there, and the bits must not change.
TEST (RenderPath, EventsPastWhatACallMarksGiveTheFrameworkLoopsBits)
{
    const struct
    {
        const char* name;
        int spacing;   // samples between the samples that hold moves of the wheel
        int perSample; // moves at each
    } cases[] = {
        { "more samples with events than a call marks", 32, 1 },
        { "more events than a call marks, at few samples", 1024, EventMarks::mostEvents / 4 },
    };

    static_assert (8192 / 32 > EventMarks::mostMarks
                   && 8192 / 1024 * (EventMarks::mostEvents / 4) > EventMarks::mostEvents);

    for (const auto& c : cases)
    {
        const Script wheel = [&c] (EngineRig&, long long start, int length, juce::MidiBuffer& midi)
        {
            for (int key : { 40, 47, 52, 56 })
                noteAt (0, start, length, midi, juce::MidiMessage::noteOn (1, key, (juce::uint8) 90));

            for (long long t = std::max (start, 1LL); t < start + length; ++t)
                if (t % c.spacing == 16)
                    for (int k = 0; k < c.perSample; ++k)
                        noteAt (t, start, length, midi,
                                juce::MidiMessage::pitchWheel (1, static_cast<int> ((t * 37 + k * 1001) % 16384)));
        };

        std::vector<float> outputs[2];

        for (const bool lanes : { true, false })
        {
            EngineRig rig;
            if (! lanes)
                rig.synth.lanes = KeloSynth::Lanes::none;

            rig.prepare (sampleRate);
            outputs[lanes ? 0 : 1] = render (rig, 4 * 8192, { 8192 }, wheel);
        }

        EXPECT_TRUE (sameBits (outputs[0], outputs[1])) << c.name;
    }
}
