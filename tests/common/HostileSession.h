#pragma once

// What a hostile host does to one instance, shared by the engine-level test (the
// processor itself) and the bundle-level test (the built VST3 module): block sizes,
// sample rates, automation and MIDI that a polite host never sends.
#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace hostile
{
    // splitmix64: the same sequence with every standard library, unlike std's distributions.
    class Random
    {
    public:
        explicit Random (std::uint64_t seed)
            : state (seed)
        {
        }

        std::uint64_t next() noexcept
        {
            std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            return z ^ (z >> 31);
        }

        int between (int lo, int hi) noexcept // both ends included
        {
            return lo + static_cast<int> (next() % static_cast<std::uint64_t> (hi - lo + 1));
        }

        float unit() noexcept // [0, 1)
        {
            return static_cast<float> (next() >> 40) / static_cast<float> (1 << 24);
        }

        bool chance (double p) noexcept { return static_cast<double> (next() >> 11) * 0x1.0p-53 < p; }

    private:
        std::uint64_t state;
    };

    constexpr int largestBlock = 4096;
    constexpr double sampleRates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };

    // The drive stage's shaped value is a mean of tanh over the step, inside (-1, 1); less
    // tanh (0.3) for the bias and divided by tanh (g) with the drive gain g >= 1, its
    // magnitude stays below (1 + tanh 0.3) / tanh 1 = 1.6955. The volume adds at most
    // +6 dB (x 1.9953). The last factor covers single-precision rounding on the way.
    inline double outputBound()
    {
        return (1.0 + std::tanh (0.3)) / std::tanh (1.0) * std::pow (10.0, 6.0 / 20.0) * 1.001;
    }

    // Audio seconds per instance before the final release: the given default, or
    // KELO_HOSTILE_SECONDS (the sanitizer run shortens the session with it).
    inline double sessionSeconds (double defaultSeconds)
    {
        if (const char* text = std::getenv ("KELO_HOSTILE_SECONDS"))
        {
            const double seconds = std::atof (text);
            if (seconds > 0.0)
                return seconds;
        }

        return defaultSeconds;
    }

    // Between two threads: the instance's render thread announces the final release
    // with quiet, and waits for the thread that restores states and changes programs to
    // acknowledge, so nothing changes the sound once the tail is being measured.
    struct Control
    {
        std::atomic<bool> quiet { false };
        std::atomic<bool> acknowledged { false };
        std::atomic<bool> finished { false };

        void waitUntilAcknowledged() const
        {
            while (! acknowledged.load())
                std::this_thread::yield();
        }
    };

    struct Session
    {
        juce::AudioProcessor& processor;
        std::vector<juce::AudioProcessorParameter*> parameters; // automated every block
        double seconds = 20.0;                                  // before the final release
        bool blocksBeyondPrepared = true;
        // The host's preparation calls; never made while a block renders.
        std::function<void (double sampleRate, int blockSize)> prepare;
        std::function<void()> releaseResources;
    };

    struct Outcome
    {
        std::int64_t blocks = 0;
        std::int64_t preparations = 0;
        std::int64_t events = 0;
        double seconds = 0.0; // audio rendered, the tail included
        double peak = 0.0;
        juce::String fault; // the first non-finite or out-of-bound sample
        double tailSeconds = 0.0;
        std::int64_t silentSamples = 0; // checked for exact zeros after the tail
        juce::String noise;             // the first non-zero sample after the tail
    };

    inline int pickBlockSize (Random& r, int prepared, bool beyondPrepared)
    {
        const int limit = beyondPrepared ? largestBlock : prepared;

        switch (r.between (0, 7))
        {
            case 0: return 0;
            case 1: return juce::jmin (1, limit);
            case 2: return limit;
            case 3: return r.between (0, juce::jmin (64, limit));
            case 4: return juce::jmin (limit, prepared + r.between (1, 64));
            default: return r.between (0, limit);
        }
    }

    inline int pickPreparedSize (Random& r)
    {
        const int sizes[] = { 1, 32, 64, 256, 512, 1024, 4096 };
        return r.chance (0.7) ? sizes[r.between (0, 6)] : r.between (1, largestBlock);
    }

    // Random values, with both ends of the range often.
    inline float automationValue (Random& r)
    {
        switch (r.between (0, 5))
        {
            case 0: return 0.0f;
            case 1: return 1.0f;
            default: return r.unit();
        }
    }

    // One block's worth of abuse. A block of no samples still carries its events.
    inline void addStorm (Random& r, juce::MidiBuffer& midi, int numSamples)
    {
        auto at = [&r, numSamples] { return numSamples > 0 ? r.between (0, numSamples - 1) : 0; };
        auto channel = [&r] { return r.between (1, 16); };
        auto byte = [&r] (int lo) { return static_cast<juce::uint8> (r.between (lo, 127)); };

        switch (r.between (0, 9))
        {
            case 0: // every note on every channel
                for (int ch = 1; ch <= 16; ++ch)
                    for (int note = 0; note < 128; ++note)
                        midi.addEvent (juce::MidiMessage::noteOn (ch, note, byte (1)), at());
                break;

            case 1: // note-offs, most of them for notes that never started
                for (int i = 0; i < 256; ++i)
                    midi.addEvent (juce::MidiMessage::noteOff (channel(), r.between (0, 127), byte (0)), at());
                break;

            case 2: // pedal storm, with the odd all-notes-off
                for (int i = 0; i < 200; ++i)
                {
                    const int controller = r.chance (0.02) ? (r.chance (0.5) ? 120 : 123) : (r.chance (0.7) ? 64 : 66);
                    midi.addEvent (juce::MidiMessage::controllerEvent (channel(), controller, r.chance (0.5) ? 127 : 0),
                                   at());
                }
                break;

            case 3: // the wheel slammed end to end
                for (int i = 0; i < 64; ++i)
                    midi.addEvent (juce::MidiMessage::pitchWheel (channel(), (i % 2) != 0 ? 16383 : 0), at());
                break;

            case 4:
            case 5: // a few notes, some of them velocity-0 note-offs
                for (int i = r.between (1, 8); --i >= 0;)
                    midi.addEvent (juce::MidiMessage::noteOn (channel(), r.between (0, 127), byte (0)), at());
                break;

            default: break;
        }
    }

    // Eight notes for the release to end: each held by its key, most by the sustain
    // pedal too, and the first two by sostenuto as well, so the note-offs and each pedal
    // are needed to silence them.
    inline void addHeldNotes (Random& r, juce::MidiBuffer& first, juce::MidiBuffer& second)
    {
        auto velocity = [&r] { return static_cast<juce::uint8> (r.between (1, 127)); };

        for (int ch = 1; ch <= 16; ++ch)
            first.addEvent (juce::MidiMessage::controllerEvent (ch, 64, 127), 0);

        for (int ch = 1; ch <= 4; ++ch)
            first.addEvent (juce::MidiMessage::noteOn (ch, r.between (24, 96), velocity()), 0);

        for (int ch = 1; ch <= 2; ++ch)
            second.addEvent (juce::MidiMessage::controllerEvent (ch, 66, 127), 0);

        for (int ch = 5; ch <= 8; ++ch)
            second.addEvent (juce::MidiMessage::noteOn (ch, r.between (24, 96), velocity()), 0);
    }

    // Every note off and both pedals up, on every channel, over two blocks: VST3 hosts
    // pass at most 2048 events a block (Steinberg's host checker), and the framework's
    // hosting drops the rest.
    inline void addReleaseEverything (juce::MidiBuffer& first, juce::MidiBuffer& second, int firstPosition,
                                      int secondPosition)
    {
        for (int ch = 1; ch <= 16; ++ch)
        {
            auto& midi = ch <= 8 ? first : second;
            const int position = ch <= 8 ? firstPosition : secondPosition;

            for (int note = 0; note < 128; ++note)
                midi.addEvent (juce::MidiMessage::noteOff (ch, note), position);

            midi.addEvent (juce::MidiMessage::controllerEvent (ch, 64, 0), position);
            midi.addEvent (juce::MidiMessage::controllerEvent (ch, 66, 0), position);
        }
    }

    class Renderer
    {
    public:
        Renderer (Session& s, Random& r, Outcome& o)
            : session (s),
              random (r),
              outcome (o),
              numChannels (juce::jmax (1, s.processor.getTotalNumOutputChannels())),
              buffer (numChannels, largestBlock)
        {
        }

        void prepare (double rate, int blockSize)
        {
            session.prepare (rate, blockSize);
            sampleRate = rate;
            prepared = blockSize;
            ++outcome.preparations;
        }

        // One block; returns its size. Checks every sample, and with silent, that each is 0.
        int block (int numSamples, juce::MidiBuffer& midi, bool automate, bool silent)
        {
            if (automate)
                for (auto* p : session.parameters)
                    p->setValueNotifyingHost (automationValue (random));

            // Whatever the buffer held is the host's business: the plug-in must not rely on it.
            buffer.setSize (numChannels, numSamples, false, false, true);
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), std::numeric_limits<float>::quiet_NaN(),
                                                   numSamples);

            outcome.events += midi.getNumEvents();
            session.processor.processBlock (buffer, midi);
            check (numSamples, silent);

            ++outcome.blocks;
            outcome.seconds += numSamples / sampleRate;
            return numSamples;
        }

        int randomBlock (bool automate, bool storm, bool silent)
        {
            const int n = pickBlockSize (random, prepared, session.blocksBeyondPrepared);
            juce::MidiBuffer midi;
            if (storm)
                addStorm (random, midi, n);
            return block (n, midi, automate, silent);
        }

        double sampleRate = 44100.0;
        int prepared = 512;

    private:
        void check (int numSamples, bool silent)
        {
            const double bound = outputBound();

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float* x = buffer.getReadPointer (ch);

                for (int i = 0; i < numSamples; ++i)
                {
                    const double v = x[i];

                    if (! std::isfinite (v) || std::abs (v) > bound)
                    {
                        if (outcome.fault.isEmpty())
                            outcome.fault = describe ("sample " + juce::String (v), ch, i, numSamples);
                    }
                    else
                    {
                        outcome.peak = juce::jmax (outcome.peak, std::abs (v));
                    }

                    if (silent && v != 0.0 && outcome.noise.isEmpty())
                        outcome.noise =
                            describe ("sample " + juce::String (v, 10) + " after the tail", ch, i, numSamples);
                }
            }

            if (silent)
                outcome.silentSamples += numSamples;
        }

        juce::String describe (const juce::String& what, int ch, int i, int numSamples) const
        {
            return what + " at channel " + juce::String (ch) + ", index " + juce::String (i) + " of a "
                   + juce::String (numSamples) + "-sample block (block " + juce::String (outcome.blocks) + ", "
                   + juce::String (sampleRate) + " Hz, prepared for " + juce::String (prepared) + ")";
        }

        Session& session;
        Random& random;
        Outcome& outcome;
        const int numChannels;
        juce::AudioBuffer<float> buffer;
    };

    // The whole session on the calling thread: segments at random rates and prepared
    // sizes, every parameter automated and a storm of MIDI in many blocks; then notes
    // held by keys and pedals, every note off and the pedals up, the plug-in's tail, and a
    // stretch that must be exactly silent.
    inline Outcome run (Session& session, Random& random, Control& control)
    {
        Outcome outcome;
        Renderer renderer (session, random, outcome);

        while (outcome.seconds < session.seconds)
        {
            if (outcome.preparations > 0 && random.chance (0.5))
                session.releaseResources();

            renderer.prepare (sampleRates[random.between (0, 4)], pickPreparedSize (random));

            for (int blocks = random.between (4, 60); --blocks >= 0 && outcome.seconds < session.seconds;)
                renderer.randomBlock (true, random.chance (0.6), false);
        }

        control.quiet = true;
        control.waitUntilAcknowledged();

        {
            juce::MidiBuffer first, second;
            addHeldNotes (random, first, second);
            renderer.block (juce::jmax (1, renderer.prepared), first, false, false);
            renderer.block (juce::jmax (1, renderer.prepared), second, false, false);
        }

        {
            const int first = pickBlockSize (random, renderer.prepared, session.blocksBeyondPrepared);
            const int second = pickBlockSize (random, renderer.prepared, session.blocksBeyondPrepared);
            auto anywhereIn = [&random] (int n) { return n > 0 ? random.between (0, n - 1) : 0; };
            juce::MidiBuffer firstMidi, secondMidi;
            addReleaseEverything (firstMidi, secondMidi, anywhereIn (first), anywhereIn (second));
            renderer.block (first, firstMidi, false, false);
            renderer.block (second, secondMidi, false, false);
        }

        // The tail, with the host re-preparing at the same rate half way through.
        outcome.tailSeconds = session.processor.getTailLengthSeconds();
        const auto tailSamples =
            static_cast<std::int64_t> (std::ceil ((outcome.tailSeconds + 0.25) * renderer.sampleRate));

        for (std::int64_t done = 0, half = tailSamples / 2; done < tailSamples;)
        {
            if (done >= half && half >= 0)
            {
                renderer.prepare (renderer.sampleRate, pickPreparedSize (random));
                half = -1;
            }

            done += renderer.randomBlock (false, false, false);
        }

        // A second of exact digital silence.
        for (std::int64_t done = 0; done < static_cast<std::int64_t> (renderer.sampleRate);)
            done += renderer.randomBlock (false, false, true);

        control.finished = true;
        return outcome;
    }
}
