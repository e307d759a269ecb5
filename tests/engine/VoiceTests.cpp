#include "KeloVoice.h"
#include "VoiceLanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    // The voice parameters' raw values, at their defaults.
    struct ParamValues
    {
        std::atomic<float> shape { 0.0f }, pw { 0.5f }, sub { 0.3f }, cutoff { 3000.0f }, reso { 0.2f },
            envamt { 0.5f }, keytrack { 0.3f }, attack { 0.005f }, decay { 0.3f }, sustain { 0.7f }, release { 0.3f },
            glide { 0.0f };

        VoiceParams pointers()
        {
            return {
                &shape, &pw, &sub, &cutoff, &reso, &envamt, &keytrack, &attack, &decay, &sustain, &release, &glide
            };
        }
    };

    // A synthesiser with one sound and a few prepared voices, as the processor sets them up.
    struct Rig
    {
        explicit Rig (double rate = 44100.0, int numVoices = 1)
            : sampleRate (rate)
        {
            params = values.pointers();
            synth.addSound (new KeloSound());

            for (int i = 0; i < numVoices; ++i)
                synth.addVoice (new KeloVoice (params));

            synth.setCurrentPlaybackSampleRate (rate);

            for (int i = 0; i < synth.getNumVoices(); ++i)
                voice (i).prepare (rate);
        }

        KeloVoice& voice (int index = 0) { return *dynamic_cast<KeloVoice*> (synth.getVoice (index)); }

        void noteOn (int note, float velocity = 1.0f) { synth.noteOn (1, note, velocity); }
        void noteOff (int note, bool tailOff = true) { synth.noteOff (1, note, 0.0f, tailOff); }

        // Adds numSamples of the synthesiser's output to the buffer, in blocks.
        void render (juce::AudioBuffer<float>& buffer, int blockSize = 64)
        {
            juce::MidiBuffer noMidi;

            for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
                synth.renderNextBlock (buffer, noMidi, start, juce::jmin (blockSize, buffer.getNumSamples() - start));
        }

        std::vector<float> renderMono (int numSamples, int blockSize = 64)
        {
            juce::AudioBuffer<float> buffer (1, numSamples);
            buffer.clear();
            render (buffer, blockSize);
            return { buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples };
        }

        void skip (double seconds) { renderMono (static_cast<int> (std::lround (seconds * sampleRate))); }

        // Renders block by block until the voice frees itself; returns the samples
        // rendered, or -1 if it still sounds after maxSeconds.
        int renderUntilFree (double maxSeconds, int blockSize = 64)
        {
            juce::AudioBuffer<float> buffer (1, blockSize);
            juce::MidiBuffer noMidi;

            for (int rendered = 0; rendered < maxSeconds * sampleRate; rendered += blockSize)
            {
                synth.renderNextBlock (buffer, noMidi, 0, blockSize);

                if (! voice().isVoiceActive())
                    return rendered + blockSize;
            }

            return -1;
        }

        // A clean sine straight through the open filter, full level after 1 ms.
        void setPlainSine()
        {
            values.shape = 3.0f;
            values.sub = 0.0f;
            values.cutoff = 20000.0f;
            values.reso = 0.0f;
            values.envamt = 0.0f;
            values.keytrack = 0.0f;
            values.attack = 0.001f;
            values.sustain = 1.0f;
        }

        double sampleRate;
        juce::AudioBuffer<float> block { 2, 64 };
        ParamValues values;
        VoiceParams params;
        juce::Synthesiser synth;
    };

    double noteFrequency (int note)
    {
        return 440.0 * std::pow (2.0, (note - 69) / 12.0);
    }

    // Fundamental from the rising zero crossings, interpolated between samples.
    double measureFrequency (const std::vector<float>& x, double sampleRate)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (size_t i = 1; i < x.size(); ++i)
        {
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                const double t = static_cast<double> (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
                first = crossings == 0 ? t : first;
                last = t;
                ++crossings;
            }
        }

        return (crossings - 1) / (last - first) * sampleRate;
    }

    // The filter's cutoff, recovered from its stored coefficient g = tan (pi fc / fs).
    double cutoffOf (const TptLowpass& filter)
    {
        return std::atan (static_cast<double> (filter.g)) * filter.sampleRate / juce::MathConstants<double>::pi;
    }

    struct OtherSound : juce::SynthesiserSound
    {
        bool appliesToNote (int) override { return true; }
        bool appliesToChannel (int) override { return true; }
    };
}

TEST (KeloVoice, PlaysOnlyItsOwnSound)
{
    ParamValues values;
    auto params = values.pointers();
    KeloVoice voice (params);
    KeloSound kelo;
    OtherSound other;

    EXPECT_TRUE (voice.canPlaySound (&kelo));
    EXPECT_FALSE (voice.canPlaySound (&other));
    EXPECT_FALSE (voice.canPlaySound (nullptr));
    EXPECT_TRUE (kelo.appliesToNote (0) && kelo.appliesToNote (127));
    EXPECT_TRUE (kelo.appliesToChannel (1) && kelo.appliesToChannel (16));
}

TEST (KeloVoice, PrepareSetsEveryRate)
{
    Rig rig (48000.0);
    auto& voice = rig.voice();

    EXPECT_EQ (voice.getSampleRate(), 48000.0);
    EXPECT_EQ (voice.osc.sampleRate, 48000.0);
    EXPECT_EQ (voice.subOsc.sampleRate, 48000.0);
    EXPECT_EQ (voice.filter.sampleRate, 48000.0);
    EXPECT_EQ (voice.subOsc.waveform, tiv::syn::PolyBlepOsc::sine);
    EXPECT_EQ (voice.osc.waveform, tiv::syn::PolyBlepOsc::saw);
}

TEST (KeloVoice, NoteHasThePitchOfItsMidiNote)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int note : { 45, 69, 93 })
        {
            Rig rig (rate);
            rig.setPlainSine();
            rig.noteOn (note);
            rig.skip (0.01);

            const double measured = measureFrequency (rig.renderMono (static_cast<int> (rate)), rate);
            EXPECT_NEAR (measured / noteFrequency (note), 1.0, 1.0e-5) << "note " << note << " at " << rate << " Hz";
            EXPECT_DOUBLE_EQ (rig.voice().subOsc.increment * 2.0, rig.voice().osc.increment);
        }
    }
}

TEST (KeloVoice, VelocityScalesTheLevelFromAFloorOfOneFifth)
{
    struct Case
    {
        float velocity;
        float gain;
    };
    const Case cases[] = { { 1.0f / 127.0f, 0.2063f }, { 0.5f, 0.6f }, { 1.0f, 1.0f } };

    Rig reference;
    reference.noteOn (60, 1.0f);
    const auto full = reference.renderMono (2048);

    for (const auto& c : cases)
    {
        Rig rig;
        rig.noteOn (60, c.velocity);
        EXPECT_NEAR (rig.voice().velocityGain, c.gain, 1.0e-4) << "velocity " << c.velocity;

        const auto out = rig.renderMono (2048);

        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR (out[i], full[i] * c.gain, 1.0e-4) << "velocity " << c.velocity << ", sample " << i;
    }
}

TEST (KeloVoice, PitchWheelBendsTwoSemitonesEitherWay)
{
    struct Case
    {
        int wheel;
        double semitones;
    };
    const Case cases[] = { { 0, -2.0 }, { 8192, 0.0 }, { 16383, 1.999755859375 }, { 12288, 1.0 } };

    for (const auto& c : cases)
    {
        for (bool beforeNoteOn : { true, false })
        {
            Rig rig;
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::pitchWheel (1, c.wheel), 0);

            if (beforeNoteOn)
            {
                rig.synth.renderNextBlock (rig.block, midi, 0, 1);
                rig.noteOn (69);
            }
            else
            {
                rig.noteOn (69);
                rig.renderMono (100);
                rig.synth.renderNextBlock (rig.block, midi, 0, 1);
            }

            EXPECT_EQ (rig.voice().bendSemitones, c.semitones) << "wheel " << c.wheel;

            // The first sample after the wheel moved already plays the bent pitch.
            if (beforeNoteOn)
                rig.renderMono (1);

            EXPECT_NEAR (rig.voice().osc.increment * rig.sampleRate / 440.0, std::pow (2.0, c.semitones / 12.0),
                         1.0e-12)
                << "wheel " << c.wheel << (beforeNoteOn ? " before" : " after") << " note-on";
        }
    }
}

TEST (KeloVoice, GlideStartsFromTheVoicesLastNote)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        Rig rig (rate);
        rig.values.glide = 1.0f;
        auto& voice = rig.voice();

        // A fresh voice has nothing to glide from.
        rig.noteOn (48);
        EXPECT_DOUBLE_EQ (voice.currentFrequency, noteFrequency (48));
        rig.noteOff (48);
        ASSERT_GT (rig.renderUntilFree (2.0), 0);

        // The next note on the same voice starts at the old pitch; the time constant
        // at full glide is 400 ms.
        rig.noteOn (60);
        EXPECT_DOUBLE_EQ (voice.currentFrequency, noteFrequency (48));
        EXPECT_DOUBLE_EQ (voice.targetFrequency, noteFrequency (60));

        rig.skip (0.4);
        const double covered =
            (voice.currentFrequency - noteFrequency (48)) / (noteFrequency (60) - noteFrequency (48));
        EXPECT_NEAR (covered, 1.0 - std::exp (-1.0), 1.0e-4) << rate << " Hz";
    }
}

TEST (KeloVoice, TinyGlideJumpsAtStartOrOnTheFirstSample)
{
    // Below 0.0001 there is no glide at all; below about 0.0158 the time constant is
    // under 0.1 ms and the first sample reaches the note; above that it glides.
    struct Case
    {
        float glide;
        bool startsAtNote;
        bool atNoteAfterOneSample;
    };
    const Case cases[] = { { 0.00005f, true, true }, { 0.01f, false, true }, { 0.02f, false, false } };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.values.glide = c.glide;
        auto atNote = [&rig] { return std::abs (rig.voice().currentFrequency / noteFrequency (60) - 1.0) < 1.0e-12; };

        rig.noteOn (48);
        rig.noteOff (48, false);
        rig.noteOn (60);
        EXPECT_EQ (atNote(), c.startsAtNote) << "glide " << c.glide;

        rig.renderMono (1);
        EXPECT_EQ (atNote(), c.atNoteAfterOneSample) << "glide " << c.glide;
    }
}

TEST (KeloVoice, CutoffFollowsKeyEnvelopeAndClamps)
{
    struct Case
    {
        double rate;
        float cutoff, keytrack, envamt;
        int note;
        double expected;
    };
    const Case cases[] = {
        { 44100.0, 1000.0f, 1.0f, 0.0f, 60, 1000.0 },
        { 44100.0, 1000.0f, 1.0f, 0.0f, 72, 2000.0 },
        { 44100.0, 1000.0f, 1.0f, 0.0f, 48, 500.0 },
        { 44100.0, 1000.0f, 0.5f, 0.0f, 84, 2000.0 },
        { 44100.0, 1000.0f, 0.0f, 0.0f, 84, 1000.0 },
        { 44100.0, 100.0f, 0.0f, 1.0f, 60, 3200.0 },    // the envelope at 1 opens five octaves
        { 44100.0, 20000.0f, 0.0f, 0.0f, 60, 20000.0 }, // 0.49 fs is above the audible limit
        { 32000.0, 20000.0f, 0.0f, 0.0f, 60, 15680.0 }, // 0.49 fs
        { 96000.0, 3000.0f, 1.0f, 0.0f, 108, 20000.0 }, // four octaves up, held at 20 kHz
        { 44100.0, 20.0f, 1.0f, 0.0f, 36, 20.0 },       // two octaves down, held at 20 Hz
    };

    for (const auto& c : cases)
    {
        Rig rig (c.rate);
        rig.values.cutoff = c.cutoff;
        rig.values.keytrack = c.keytrack;
        rig.values.envamt = c.envamt;
        rig.values.attack = 0.001f;
        rig.values.sustain = 1.0f;
        rig.noteOn (c.note);
        rig.skip (0.01);

        EXPECT_NEAR (cutoffOf (rig.voice().filter) / c.expected, 1.0, 1.0e-4)
            << c.cutoff << " Hz, keytrack " << c.keytrack << ", envamt " << c.envamt << ", note " << c.note << " at "
            << c.rate << " Hz";
    }
}

TEST (KeloVoice, ResonanceSetsTheDamping)
{
    struct Case
    {
        float reso;
        float damping;
    };
    const Case cases[] = { { 0.0f, 2.0f }, { 0.5f, 1.0f / 6.5f }, { 1.0f, 1.0f / 24.5f } };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.values.reso = c.reso;
        rig.noteOn (60);
        rig.renderMono (8);
        EXPECT_FLOAT_EQ (rig.voice().filter.k, c.damping) << "reso " << c.reso;
    }
}

TEST (KeloVoice, EnvelopeTakesItsTimesAndLevel)
{
    struct Case
    {
        float attack, decay, sustain;
        double at;
        float level;
    };
    const Case cases[] = {
        { 0.001f, 5.0f, 1.0f, 1.0, 1.0f }, // sustain 1: no decay after the attack
        { 0.001f, 0.1f, 0.5f, 0.2, 0.5f },
        { 0.001f, 0.4f, 0.0f, 0.201, 0.5f }, // halfway down the decay
        { 0.2f, 5.0f, 1.0f, 0.1, 0.5f },     // halfway up the attack
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.values.attack = c.attack;
        rig.values.decay = c.decay;
        rig.values.sustain = c.sustain;
        rig.noteOn (60);
        rig.skip (c.at);

        EXPECT_NEAR (rig.voice().envelopeLevel, c.level, 2.0e-3)
            << "attack " << c.attack << ", decay " << c.decay << ", sustain " << c.sustain << " at " << c.at << " s";
    }
}

TEST (KeloVoice, ReleaseRunsFromTheNoteOffLevelInTheReleaseTime)
{
    // Released mid-decay towards sustain 0, at the attack peak, and while sustaining:
    // each fades linearly from where it was to zero in exactly the release time.
    struct Case
    {
        float attack, decay, sustain, release;
        double hold;
    };
    const Case cases[] = {
        { 0.001f, 1.0f, 0.0f, 0.3f, 0.5 },
        { 0.01f, 5.0f, 0.5f, 0.3f, 0.0105 },
        { 0.001f, 0.01f, 0.7f, 0.3f, 0.1 },
        { 0.001f, 1.0f, 0.0f, 2.0f, 0.25 },
    };

    for (double rate : { 44100.0, 48000.0 })
    {
        for (const auto& c : cases)
        {
            Rig rig (rate);
            rig.values.attack = c.attack;
            rig.values.decay = c.decay;
            rig.values.sustain = c.sustain;
            rig.values.release = c.release;

            rig.noteOn (60);
            rig.skip (c.hold);
            const float level = rig.voice().envelopeLevel;
            ASSERT_GT (level, 0.1f);
            rig.noteOff (60);

            constexpr int block = 64;
            const double releaseSamples = c.release * rate;
            int rendered = 0;

            while (rig.voice().isVoiceActive() && rendered < 10 * releaseSamples)
            {
                rig.renderMono (block, block);
                rendered += block;

                if (rig.voice().isVoiceActive())
                {
                    ASSERT_NEAR (rig.voice().envelopeLevel, level * (1.0 - rendered / releaseSamples), 2.0e-3)
                        << "sustain " << c.sustain << ", " << rendered << " samples into the release";
                }
            }

            // juce::ADSR steps its level in single precision, which may drift by a few
            // hundredths of a percent over a long release.
            EXPECT_NEAR (rendered, releaseSamples, block + 0.002 * releaseSamples)
                << "sustain " << c.sustain << ", release " << c.release << " at " << rate << " Hz";
        }
    }
}

TEST (KeloVoice, ReleaseChangeTakesEffectFromThePresentLevel)
{
    Rig rig;
    rig.values.attack = 0.001f;
    rig.values.sustain = 0.8f;
    rig.values.release = 1.0f;
    rig.noteOn (60);
    rig.skip (0.5);
    rig.noteOff (60);

    rig.skip (0.25);
    const float level = rig.voice().envelopeLevel;
    EXPECT_NEAR (level, 0.6f, 2.0e-3);

    // From here the remaining 0.6 fades in the new release time.
    rig.values.release = 0.1f;
    const int rendered = rig.renderUntilFree (1.0);
    EXPECT_NEAR (rendered, 0.1 * rig.sampleRate, 64);
}

TEST (KeloVoice, FinishedReleaseFreesTheVoiceAndClearsTheFilter)
{
    Rig rig;
    rig.noteOn (60);
    rig.skip (0.1);
    rig.noteOff (60);

    const auto tail = rig.renderMono (256);
    EXPECT_GT (juce::FloatVectorOperations::findMaximum (tail.data(), 256), 0.01f);

    ASSERT_GT (rig.renderUntilFree (1.0), 0);
    EXPECT_EQ (rig.voice().getCurrentlyPlayingNote(), -1);
    EXPECT_EQ (rig.voice().filter.ic1eq, 0.0f);
    EXPECT_EQ (rig.voice().filter.ic2eq, 0.0f);

    for (float v : rig.renderMono (256))
        ASSERT_EQ (v, 0.0f);
}

TEST (KeloVoice, StopWithoutTailOffFreesAtOnceAndKeepsTheFilter)
{
    Rig rig;
    auto& voice = rig.voice();
    rig.noteOn (60);
    rig.skip (0.05);

    const float s1 = voice.filter.ic1eq, s2 = voice.filter.ic2eq;
    ASSERT_NE (s1, 0.0f);
    rig.noteOff (60, false);

    EXPECT_FALSE (voice.isVoiceActive());

    for (float v : rig.renderMono (256))
        ASSERT_EQ (v, 0.0f);

    // The next note restarts both oscillators but inherits the filter state.
    rig.noteOn (64);
    EXPECT_EQ (voice.osc.phase, 0.0);
    EXPECT_EQ (voice.subOsc.phase, 0.0);
    EXPECT_EQ (voice.filter.ic1eq, s1);
    EXPECT_EQ (voice.filter.ic2eq, s2);
}

TEST (KeloVoice, IdleVoiceLeavesBufferAndStateAlone)
{
    Rig rig;
    juce::AudioBuffer<float> buffer (2, 512);

    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, 512);

    rig.voice().renderNextBlock (buffer, 0, 512);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), 0.25f);

    EXPECT_EQ (rig.voice().currentFrequency, 0.0);
    EXPECT_EQ (rig.voice().osc.phase, 0.0);
}

TEST (KeloVoice, WritesChannelZeroAndOneOnlyWithinItsRange)
{
    constexpr float fill = 0.125f;
    constexpr int start = 100, length = 300;

    for (int channels : { 1, 2, 3 })
    {
        Rig rig;
        juce::AudioBuffer<float> buffer (channels, 512);

        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), fill, 512);

        rig.noteOn (60);
        rig.voice().renderNextBlock (buffer, start, length);

        bool sounded = false;

        for (int i = 0; i < 512; ++i)
        {
            const bool inRange = i >= start && i < start + length;
            const float left = buffer.getSample (0, i);
            sounded = sounded || left != fill;

            if (! inRange)
            {
                ASSERT_EQ (left, fill) << "sample " << i;
            }

            if (channels > 1)
            {
                ASSERT_EQ (buffer.getSample (1, i), left) << channels << " channels, sample " << i;
            }

            if (channels > 2)
            {
                ASSERT_EQ (buffer.getSample (2, i), fill) << "sample " << i;
            }
        }

        EXPECT_TRUE (sounded) << channels << " channels";
    }
}

TEST (KeloVoice, EightHeldVoicesStayFiniteAtTheParameterExtremes)
{
    struct Case
    {
        float shape, pw, sub, cutoff, reso, envamt, keytrack;
    };
    const Case cases[] = {
        { 0.0f, 0.05f, 1.0f, 20000.0f, 1.0f, 1.0f, 1.0f }, { 1.0f, 0.95f, 1.0f, 20.0f, 1.0f, 1.0f, 1.0f },
        { 1.0f, 0.05f, 0.0f, 20.0f, 0.0f, 0.0f, 0.0f },    { 2.0f, 0.5f, 1.0f, 500.0f, 1.0f, 0.0f, 1.0f },
        { 3.0f, 0.5f, 1.0f, 20000.0f, 1.0f, 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        Rig rig (44100.0, 8);
        rig.values.shape = c.shape;
        rig.values.pw = c.pw;
        rig.values.sub = c.sub;
        rig.values.cutoff = c.cutoff;
        rig.values.reso = c.reso;
        rig.values.envamt = c.envamt;
        rig.values.keytrack = c.keytrack;
        rig.values.attack = 0.001f;
        rig.values.sustain = 1.0f;

        for (int note : { 0, 24, 36, 60, 72, 96, 120, 127 })
            rig.noteOn (note);

        juce::AudioBuffer<float> buffer (2, 44100);
        buffer.clear();
        rig.render (buffer, 512);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i))) << "shape " << c.shape << ", sample " << i;
        // Held at full sustain, every case sounds to the end.
        EXPECT_GT (buffer.getMagnitude (0, 22050, 22050), 0.1f) << "shape " << c.shape;
    }
}

// Marks out of order, twice at one sample, or past the end of the call: the lanes take a
// mark at or before where they are there, leave one past the end to the next call, and
// give the bits of each voice rendered alone, writing nothing past the call.
TEST (KeloVoice, LanesTakeBrokenMarksAsTheVoiceAloneDoes)
{
    constexpr int numSamples = 200, guard = 64, numVoices = 3;

    const struct
    {
        const char* name;
        std::vector<int> offsets;
    } cases[] = {
        { "twice at one sample", { 50, 50, 120 } },
        { "out of order", { 80, 30, 150 } },
        { "past the end", { 60, numSamples + 60 } },
    };

    std::vector<LaneForm> forms { LaneForm::narrow };
    for (auto form : { LaneForm::wide, LaneForm::widest })
        if (isAvailable (form))
            forms.push_back (form);

    for (const auto form : forms)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + ", lane form " + std::to_string (static_cast<int> (form)));

            EventMarks marks;
            for (int k = 0; k < (int) c.offsets.size(); ++k)
            {
                marks.marks[marks.numMarks++] = { c.offsets[(size_t) k], marks.numEvents, 1 };
                auto& event = marks.events[marks.numEvents++];
                event.wheelChannel = 1;
                event.wheelValue = 2000 + 5000 * k;
            }

            std::vector<float> out[2];

            for (const bool lanes : { true, false })
            {
                Rig rig (44100.0, numVoices);
                for (int note : { 48, 55, 64 })
                    rig.noteOn (note);
                rig.skip (0.01);

                KeloVoice* voices[numVoices];
                for (int i = 0; i < numVoices; ++i)
                {
                    voices[i] = &rig.voice (i);
                    ASSERT_TRUE (voices[i]->beginRender());
                }

                auto& samples = out[lanes ? 0 : 1];
                samples.assign (numSamples + guard, 0.0f);

                if (lanes)
                    renderVoiceLanes (voices, numVoices, samples.data(), nullptr, numSamples, form, &marks);
                else
                    for (auto* voice : voices)
                        voice->renderSamples (samples.data(), nullptr, numSamples, &marks);

                for (auto* voice : voices)
                    voice->endRender();

                for (int i = numSamples; i < numSamples + guard; ++i)
                    ASSERT_EQ (samples[(size_t) i], 0.0f) << (lanes ? "lanes" : "alone") << " wrote sample " << i;
            }

            EXPECT_EQ (out[0], out[1]);
        }
}
