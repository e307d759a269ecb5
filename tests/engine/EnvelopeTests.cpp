// The voice's envelope against the framework's juce::ADSR: the same calls in the same
// order must give the same levels to the bit and the same activity.
#include "tiv/syn/Envelope.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
    bool sameBits (float a, float b)
    {
        return std::memcmp (&a, &b, sizeof (float)) == 0;
    }
}

TEST (Envelope, StepsAsTheFrameworksEnvelopeDoesToTheBit)
{
    // Times from none (the stage is skipped) through a sample's worth to seconds; sustain
    // at both ends and between.
    const float times[] = { 0.0f, 1.0e-5f, 0.001f, 0.003f, 0.05f, 0.3f, 2.0f };
    const float sustains[] = { 0.0f, 1.0e-7f, 0.25f, 0.6f, 0.999f, 1.0f };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };

    std::mt19937 random (20261214);
    const auto pick = [&random] (const auto& values)
    { return values[std::uniform_int_distribution<size_t> (0, std::size (values) - 1) (random)]; };

    for (const double rate : rates)
    {
        juce::ADSR theirs;
        tiv::syn::Envelope ours;
        theirs.setSampleRate (rate);
        ours.setSampleRate (rate);
        int differing = 0, steps = 0;

        // Notes start and stop, parameters change at any stage, the envelope is reset,
        // with runs of steps between.
        for (int action = 0; action < 4000; ++action)
        {
            switch (std::uniform_int_distribution<int> (0, 5) (random))
            {
                case 0:
                    theirs.noteOn();
                    ours.noteOn();
                    break;
                case 1:
                    theirs.noteOff();
                    ours.noteOff();
                    break;
                case 2:
                {
                    const float a = pick (times), d = pick (times), s = pick (sustains), r = pick (times);
                    theirs.setParameters ({ a, d, s, r });
                    ours.setParameters ({ a, d, s, r });
                    break;
                }
                case 3:
                    if (action % 7 == 0)
                    {
                        theirs.reset();
                        ours.reset();
                    }
                    break;
                default: break;
            }

            differing += theirs.isActive() != ours.isActive();

            for (int i = std::uniform_int_distribution<int> (0, 3000) (random); i > 0; --i, ++steps)
                differing += ! sameBits (theirs.getNextSample(), ours.getNextSample());
        }

        EXPECT_EQ (differing, 0) << "at " << rate << " Hz, over " << steps << " steps";
        EXPECT_GT (steps, 1000000);
    }
}
