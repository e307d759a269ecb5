#include "DriveStage.h"
#include "KeloVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

namespace
{
    const double bias = static_cast<double> (0.3f);

    double gainOf (float drive)
    {
        return 1.0 + 23.0 * static_cast<double> (drive);
    }

    DriveStage makeStage (float drive, double rate = 48000.0)
    {
        DriveStage stage;
        stage.setDrive (drive);
        stage.prepare (rate);
        return stage;
    }

    juce::AudioBuffer<float> constantBuffer (int channels, int samples, float value)
    {
        juce::AudioBuffer<float> buffer (channels, samples);

        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, samples);

        return buffer;
    }

    // Settled output for a constant input x: the saturator itself, with the bias removed
    // and the gain normalised.
    double steadyOutput (double x, float drive)
    {
        const double g = gainOf (drive);
        return (std::tanh (g * x + bias) - std::tanh (bias)) / std::tanh (g);
    }

    float settle (float drive, float x)
    {
        auto stage = makeStage (drive);
        auto buffer = constantBuffer (1, 16, x);
        stage.process (buffer, 16);
        return buffer.getSample (0, 15);
    }
}

TEST (DriveStage, DriveParameterMapsToGainOneToTwentyFour)
{
    for (float d : { 0.0f, 0.15f, 0.5f, 1.0f })
    {
        DriveStage stage;
        stage.setDrive (d);
        EXPECT_FLOAT_EQ (stage.drive.getTargetValue(), static_cast<float> (gainOf (d))) << "drive " << d;
    }
}

// Every float gain from 0.5 to 32, a margin around the drive's reach of 1 to 24.
TEST (DriveStage, NormalisationIsTheLibraryTanhsToTheBitAtEveryGain)
{
    long differ = 0;

    for (float gain = 0.5f; gain <= 32.0f; gain = std::nextafter (gain, 64.0f))
    {
        const auto library = static_cast<float> (1.0 / std::tanh (static_cast<double> (gain)));

        if (DriveStage::normalisation (gain) != library && ++differ <= 5)
            ADD_FAILURE() << "gain " << gain << ": " << DriveStage::normalisation (gain) << " against " << library;
    }

    EXPECT_EQ (differ, 0);
}

TEST (DriveStage, SmallSignalGain)
{
    // The slope at silence: g (1 - tanh^2 b) / tanh g.
    struct Case
    {
        float drive;
        double rounded;
    };
    const Case cases[] = { { 0.0f, 1.20 }, { 0.15f, 4.07 }, { 1.0f, 21.96 } };

    for (const auto& c : cases)
    {
        const double g = gainOf (c.drive);
        const double slope = g * (1.0 - std::tanh (bias) * std::tanh (bias)) / std::tanh (g);
        constexpr float x = 1.0e-4f;
        const double measured = (static_cast<double> (settle (c.drive, x)) - settle (c.drive, -x)) / (2.0 * x);

        EXPECT_NEAR (measured / slope, 1.0, 1.0e-4) << "drive " << c.drive;
        EXPECT_NEAR (measured, c.rounded, 0.006) << "drive " << c.drive;
    }
}

TEST (DriveStage, LargeInputsApproachAsymmetricLimits)
{
    struct Case
    {
        float drive;
        double high, low;
    };
    const Case cases[] = { { 0.0f, 0.93, -1.70 }, { 1.0f, 0.709, -1.291 } };

    for (const auto& c : cases)
    {
        const double norm = std::tanh (gainOf (c.drive));
        const double high = settle (c.drive, 1000.0f);
        const double low = settle (c.drive, -1000.0f);

        EXPECT_NEAR (high, (1.0 - std::tanh (bias)) / norm, 1.0e-6) << "drive " << c.drive;
        EXPECT_NEAR (low, -(1.0 + std::tanh (bias)) / norm, 1.0e-6) << "drive " << c.drive;
        EXPECT_NEAR (high, c.high, 0.006) << "drive " << c.drive;
        EXPECT_NEAR (low, c.low, 0.006) << "drive " << c.drive;
    }
}

TEST (DriveStage, SlowInputFollowsTheTransferCurve)
{
    for (float drive : { 0.0f, 0.15f, 1.0f })
        for (float x : { -0.5f, -0.05f, 0.02f, 0.3f, 2.0f })
            EXPECT_NEAR (settle (drive, x), steadyOutput (x, drive), 1.0e-6) << "drive " << drive << ", x " << x;
}

TEST (DriveStage, SilenceGivesOneTransientSampleThenExactZeros)
{
    // The history starts at 0, not at the bias, so the first sample is the average
    // slope from 0 to b: (ln cosh b / b - tanh b) / tanh gd.
    struct Case
    {
        float drive;
        double rounded;
    };
    const Case cases[] = { { 0.0f, -0.188 }, { 0.15f, -0.1435 }, { 1.0f, -0.14351 } };

    for (const auto& c : cases)
    {
        for (int channels : { 1, 2 })
        {
            // Whatever ran before, prepare clears the history and settles the drive.
            DriveStage stage;
            auto noise = constantBuffer (channels, 64, 0.7f);
            stage.setDrive (0.5f);
            stage.process (noise, 64);

            stage.setDrive (c.drive);
            stage.prepare (48000.0);

            auto buffer = constantBuffer (channels, 256, 0.0f);
            stage.process (buffer, 256);

            const double expected =
                (std::log (std::cosh (bias)) / bias - std::tanh (bias)) / std::tanh (gainOf (c.drive));

            for (int ch = 0; ch < channels; ++ch)
            {
                EXPECT_NEAR (buffer.getSample (ch, 0), expected, 1.0e-6) << "drive " << c.drive;
                EXPECT_NEAR (buffer.getSample (ch, 0), c.rounded, 0.0005) << "drive " << c.drive;

                for (int i = 1; i < 256; ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), 0.0f)
                        << "drive " << c.drive << ", channel " << ch << ", sample " << i;
            }
        }
    }
}

TEST (DriveStage, RampLastsTwentyMillisecondsOfFramesOnEveryChannel)
{
    struct Case
    {
        double rate;
        int channels;
        int frames;
    };
    const Case cases[] = { { 48000.0, 1, 960 }, { 48000.0, 2, 960 }, { 44100.0, 2, 882 }, { 96000.0, 2, 1920 } };

    for (const auto& c : cases)
    {
        auto stage = makeStage (0.0f, c.rate);
        stage.setDrive (1.0f);

        constexpr float x = 0.01f;
        auto buffer = constantBuffer (c.channels, 4096, x);
        stage.process (buffer, 4096);

        // While the gain ramps every frame differs from the one before; once it has
        // arrived the input to the shaper stops moving and the output holds.
        int lastChange = 0;

        for (int i = 1; i < 4096; ++i)
            if (buffer.getSample (0, i) != buffer.getSample (0, i - 1))
                lastChange = i;

        EXPECT_EQ (lastChange, c.frames) << c.rate << " Hz, " << c.channels << " channels";
        EXPECT_NEAR (buffer.getSample (0, 4095), steadyOutput (x, 1.0f), 1.0e-6);

        for (int ch = 1; ch < c.channels; ++ch)
            for (int i = 0; i < 4096; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), buffer.getSample (0, i)) << "frame " << i;
    }
}

TEST (DriveStage, DifferentChannelsAreShapedAsIfAlone)
{
    // Each channel keeps its own history but shares the frame's drive value: a stereo
    // stage equals two mono stages fed one channel each, even while the drive ramps.
    constexpr int n = 2048;
    juce::AudioBuffer<float> stereo (2, n), left (1, n), right (1, n);

    for (int i = 0; i < n; ++i)
    {
        const float a = 0.8f * std::sin (0.05f * static_cast<float> (i));
        const float b = 1.5f * std::sin (0.31f * static_cast<float> (i)) - 0.2f;
        stereo.setSample (0, i, a);
        stereo.setSample (1, i, b);
        left.setSample (0, i, a);
        right.setSample (0, i, b);
    }

    DriveStage both = makeStage (0.1f), one = makeStage (0.1f), other = makeStage (0.1f);

    for (auto* stage : { &both, &one, &other })
        stage->setDrive (0.9f);

    for (int start = 0; start < n; start += 512)
    {
        juce::AudioBuffer<float> s (stereo.getArrayOfWritePointers(), 2, start, 512);
        juce::AudioBuffer<float> l (left.getArrayOfWritePointers(), 1, start, 512);
        juce::AudioBuffer<float> r (right.getArrayOfWritePointers(), 1, start, 512);
        both.process (s, 512);
        one.process (l, 512);
        other.process (r, 512);
    }

    for (int i = 0; i < n; ++i)
    {
        ASSERT_EQ (stereo.getSample (0, i), left.getSample (0, i)) << "frame " << i;
        ASSERT_EQ (stereo.getSample (1, i), right.getSample (0, i)) << "frame " << i;
    }
}

TEST (DriveStage, StereoAfterMonoBlocksStartsWithEqualChannels)
{
    auto stage = makeStage (0.15f);
    auto mono = constantBuffer (1, 256, 0.4f);
    stage.process (mono, 256);

    auto stereo = constantBuffer (2, 256, 0.0f);

    for (int i = 0; i < 256; ++i)
        for (int ch = 0; ch < 2; ++ch)
            stereo.setSample (ch, i, 0.4f - 0.003f * static_cast<float> (i));

    stage.process (stereo, 256);

    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (stereo.getSample (1, i), stereo.getSample (0, i)) << "frame " << i;
}

TEST (DriveStage, LogCoshAgreesWithTheLibraryFormWhereThatIsFinite)
{
    for (double u : { 0.0, 1.0e-9, -1.0e-3, 0.3, -0.3, 1.0, 5.0, -17.5, 20.0, 100.0, 700.0, -709.0 })
    {
        const double reference = std::log (std::cosh (u));
        EXPECT_NEAR (DriveStage::logCosh (u), reference,
                     4.0 * std::numeric_limits<double>::epsilon() * std::max (1.0, reference))
            << "u " << u;
    }

    // Beyond the library form's overflow it carries on as |u| - ln 2.
    for (double u : { 711.0, -1.0e6, 1.0e30, -1.0e300 })
    {
        const double value = DriveStage::logCosh (u);
        ASSERT_TRUE (std::isfinite (value)) << "u " << u;
        EXPECT_DOUBLE_EQ (value, std::abs (u) - std::log (2.0)) << "u " << u;
    }
}

TEST (DriveStage, HugeAndInfiniteInputsGiveBoundedOutput)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float big = std::numeric_limits<float>::max();
    const float inputs[] = { 0.0f, 40.0f, 1.0e6f, -1.0e6f, 1.0e30f, 1.0e30f, -1.0e30f, big,  -big, big, inf,
                             inf,  -inf,  0.5f,   inf,     -3.0e4f, -inf,    -inf,     0.0f, 0.0f, 0.0f };
    constexpr int n = static_cast<int> (std::size (inputs));

    for (float drive : { 0.0f, 0.15f, 1.0f })
    {
        auto stage = makeStage (drive);
        juce::AudioBuffer<float> buffer (2, n);

        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, ch == 0 ? inputs[i] : -inputs[i]);

        stage.process (buffer, n);

        // The shaped value is an average of tanh, so it stays between the limits.
        const double norm = std::tanh (gainOf (drive));
        const double high = (1.0 - std::tanh (bias)) / norm + 1.0e-6;
        const double low = -(1.0 + std::tanh (bias)) / norm - 1.0e-6;

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < n; ++i)
            {
                const float v = buffer.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (v)) << "drive " << drive << ", channel " << ch << ", sample " << i;
                ASSERT_LE (v, high) << "drive " << drive << ", sample " << i;
                ASSERT_GE (v, low) << "drive " << drive << ", sample " << i;
            }

            // No trace of the extremes outlives the sample after they end.
            EXPECT_EQ (buffer.getSample (ch, n - 1), 0.0f) << "drive " << drive;
        }
    }
}

TEST (DriveStage, EightResonantVoicesSummedStayFinite)
{
    // Eight voices on one pitch (one per MIDI channel) with the filter resonating on the
    // sub-oscillator: each rings at about 24 times full scale, and their sum at full
    // drive takes the shaper's input far past where ln (cosh u) overflows.
    const float subHz = static_cast<float> (440.0 * std::pow (2.0, -9.0 / 12.0) * 0.5);
    std::atomic<float> shape { 0.0f }, pw { 0.5f }, sub { 1.0f }, cutoff { subHz }, reso { 1.0f }, envamt { 0.0f },
        keytrack { 0.0f }, attack { 0.001f }, decay { 5.0f }, sustain { 1.0f }, release { 8.0f }, glide { 0.0f };
    VoiceParams params { &shape,    &pw,     &sub,   &cutoff,  &reso,    &envamt,
                         &keytrack, &attack, &decay, &sustain, &release, &glide };

    juce::Synthesiser synth;
    synth.addSound (new KeloSound());

    for (int i = 0; i < 8; ++i)
        synth.addVoice (new KeloVoice (params));

    synth.setCurrentPlaybackSampleRate (48000.0);

    for (int i = 0; i < 8; ++i)
        dynamic_cast<KeloVoice*> (synth.getVoice (i))->prepare (48000.0);

    for (int channel = 1; channel <= 8; ++channel)
        synth.noteOn (channel, 60, 1.0f);

    auto stage = makeStage (1.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer noMidi;
    float inputPeak = 0.0f;

    for (int block = 0; block < 94; ++block)
    {
        buffer.clear();
        synth.renderNextBlock (buffer, noMidi, 0, 512);
        inputPeak = juce::jmax (inputPeak, buffer.getMagnitude (0, 512));
        stage.process (buffer, 512);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "block " << block << ", sample " << i;
    }

    EXPECT_GT (inputPeak * 24.0f, 710.0f);
}

namespace
{
    // The stage as a plain per-sample loop on the library's exp and log1p: what the
    // block form must reproduce.
    struct PlainDriveStage
    {
        double prevU[2] { 0.0, 0.0 };
        double prevF[2] { 0.0, 0.0 };
        juce::SmoothedValue<float> drive { 1.0f };

        void setDrive (float driveParam) { drive.setTargetValue (1.0f + 23.0f * ((driveParam * 100.0f) / 100.0f)); }

        void process (juce::AudioBuffer<float>& buffer, int numSamples)
        {
            volatile float runTimeBias = DriveStage::bias;
            const double b = static_cast<double> (runTimeBias);

            for (int i = 0; i < numSamples; ++i)
            {
                const float gd = drive.getNextValue();
                const float norm = static_cast<float> (1.0 / std::tanh (static_cast<double> (gd)));

                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                {
                    const int s = ch == 0 ? 0 : 1;
                    const double u = static_cast<double> (buffer.getSample (ch, i)) * static_cast<double> (gd) + b;
                    const double a = std::abs (u);
                    const double f = a + std::log1p (std::exp (-2.0 * a)) - 0.69314718055994530942;
                    const double delta = u - prevU[s];
                    double y;

                    if (std::abs (delta) < 1.0e-6)
                        y = std::tanh ((prevU[s] + u) * 0.5);
                    else if (std::isfinite (delta))
                        y = (f - prevF[s]) / delta;
                    else
                        y = std::tanh (u);

                    prevU[s] = u;
                    prevF[s] = f;
                    buffer.setSample (ch, i, norm * static_cast<float> (y - std::tanh (b)));
                }
            }
        }
    };
}

TEST (DriveStage, BlockFormMatchesThePlainPerSampleForm)
{
    constexpr int frames = 48000;
    constexpr float inf = std::numeric_limits<float>::infinity();

    // Each signal is a function of the frame and a generator; the drive moves at the
    // start of every fourth block, so the ramps overlap signal of every kind.
    using Signal = std::function<float (int, juce::Random&)>;
    struct Case
    {
        const char* name;
        Signal signal;
    };

    // A random walk of steps about the quotient's 1e-6 threshold at unit gain, across
    // levels deep into both saturations, where the output's float spacing is coarsest.
    float walk = 0.0f;
    const Case cases[] = {
        { "random", [] (int, juce::Random& r) { return 2.0f * r.nextFloat() - 1.0f; } },
        { "loud", [] (int, juce::Random& r) { return 100.0f * (2.0f * r.nextFloat() - 1.0f); } },
        { "extremes",
          [] (int i, juce::Random& r)
          {
              const float extremes[] = { inf,
                                         -inf,
                                         1.0e30f,
                                         -1.0e30f,
                                         3.0e4f,
                                         std::numeric_limits<float>::max(),
                                         std::numeric_limits<float>::quiet_NaN() };
              return i % 97 < 3 ? extremes[r.nextInt (7)] : 4.0f * (2.0f * r.nextFloat() - 1.0f);
          } },
        { "steps near the threshold",
          [&walk] (int i, juce::Random& r)
          {
              if (i % 4000 == 0)
                  walk = -3.0f + 0.5f * static_cast<float> (i / 4000);

              walk += (r.nextBool() ? 1.0f : -1.0f) * (0.6e-6f + 1.0e-6f * r.nextFloat()) / (i % 3 == 0 ? 1.0f : 24.0f);
              return walk;
          } },
        { "slow sine", [] (int i, juce::Random&) { return 1.5f * std::sin (0.0003f * static_cast<float> (i)); } },
        { "silence", [] (int, juce::Random&) { return 0.0f; } },
    };

    const int blockSizes[] = { 512, 1, 37, 128, 129, 300 };
    float worst = 0.0f;

    for (const auto& c : cases)
    {
        for (int channels : { 1, 2 })
        {
            for (bool equalChannels : { false, true })
            {
                if (channels == 1 && equalChannels)
                    continue;

                juce::Random random (1234);
                juce::AudioBuffer<float> input (channels, frames);

                for (int i = 0; i < frames; ++i)
                {
                    const float first = c.signal (i, random);
                    input.setSample (0, i, first);

                    if (channels == 2)
                        input.setSample (1, i, equalChannels ? first : 0.5f * first + 0.1f * random.nextFloat());
                }

                DriveStage stage = makeStage (0.3f);
                PlainDriveStage plain;
                plain.setDrive (0.3f);
                plain.drive.reset (48000.0, 0.02);

                auto blockOut = input, plainOut = input;

                for (int start = 0, block = 0; start < frames; ++block)
                {
                    const int n = juce::jmin (blockSizes[block % (int) std::size (blockSizes)], frames - start);

                    if (block % 4 == 0)
                    {
                        const float driveParam = static_cast<float> ((block / 4) % 5) / 4.0f;
                        stage.setDrive (driveParam);
                        plain.setDrive (driveParam);
                    }

                    juce::AudioBuffer<float> a (blockOut.getArrayOfWritePointers(), channels, start, n);
                    juce::AudioBuffer<float> b (plainOut.getArrayOfWritePointers(), channels, start, n);
                    stage.process (a, n);
                    plain.process (b, n);
                    start += n;
                }

                float caseWorst = 0.0f;

                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < frames; ++i)
                    {
                        const float expected = plainOut.getSample (ch, i);
                        const float actual = blockOut.getSample (ch, i);
                        // A NaN input gives NaN for its own frame in both forms, and no further.
                        ASSERT_EQ (std::isnan (actual), std::isnan (expected)) << c.name << ", frame " << i;

                        if (! std::isnan (expected))
                            caseWorst = std::max (caseWorst, std::abs (actual - expected));
                    }

                EXPECT_LT (caseWorst, 1.0e-7f)
                    << c.name << ", " << channels << " channels" << (equalChannels ? ", equal" : "");
                worst = std::max (worst, caseWorst);
            }
        }
    }

    ::testing::Test::RecordProperty ("worst difference", juce::String (worst, 12).toStdString());
}
