// Where kelo-render's output ends: at its last sample above -90 dBFS, never before the
// input ends, with only the quiet run at the end held back while rendering.
#include "TailCut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
    // Appends everything the cutter passes on, per channel and in order, so the output can be
    // compared with the front of the input.
    struct Recorder final : kelo::render::AudioSink
    {
        std::vector<float> channels[2];

        bool write (const juce::AudioBuffer<float>& audio, int startSample, int numSamples) override
        {
            for (int ch = 0; ch < 2; ++ch)
                channels[ch].insert (channels[ch].end(), audio.getReadPointer (ch, startSample),
                                     audio.getReadPointer (ch, startSample) + numSamples);
            // Every write reports success, so a false from add can only come from the cutter
            // itself.
            return true;
        }
    };

    bool sameSample (float a, float b)
    {
        // NaN never equals itself, so the case with a NaN sample needs this to match its own
        // passed-through sample.
        return a == b || (std::isnan (a) && std::isnan (b));
    }
}

TEST (TailCut, EndsAtTheLastLoudSampleNeverBeforeTheInputEnds)
{
    constexpr float loud = 0.5f;
    constexpr float quiet = 1.0e-5f; // below -90 dBFS, yet not 0: a kept quiet sample shows
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Run
    {
        int samples;
        float left;
        float right;
    };
    struct Case
    {
        const char* what;
        std::vector<Run> runs;
        // Samples of input. The output is never cut shorter than this.
        juce::int64 inputEnd;
        // Expected output length: whichever is larger, inputEnd or one past the last sample that
        // is loud in either channel. For example, 1000 loud, 700 quiet and then 5 loud give 1705.
        juce::int64 kept;
    };
    const Case cases[] = {
        { "loud past the input's end", { { 3000, loud, loud }, { 500, quiet, quiet } }, 1000, 3000 },
        { "quiet for long before the input ends", { { 200, loud, loud }, { 2000, quiet, quiet } }, 1500, 1500 },
        { "quiet, then loud again after the input",
          { { 1000, loud, loud }, { 700, quiet, quiet }, { 5, -loud, loud }, { 900, quiet, quiet } },
          1000,
          1705 },
        { "loud in one channel only", { { 100, loud, loud }, { 300, quiet, loud }, { 600, quiet, quiet } }, 100, 400 },
        { "a non-finite sample is not silence",
          { { 100, loud, loud }, { 300, quiet, quiet }, { 1, quiet, nan }, { 300, quiet, quiet } },
          100,
          401 },
        { "nothing loud and no input", { { 600, quiet, quiet } }, 0, 0 },
    };

    for (const auto& c : cases)
    {
        std::vector<float> input[2];
        for (const auto& run : c.runs)
        {
            input[0].insert (input[0].end(), static_cast<size_t> (run.samples), run.left);
            input[1].insert (input[1].end(), static_cast<size_t> (run.samples), run.right);
        }

        // The same cases run at block sizes 1, 64 and 512, so the cut must not depend on where
        // blocks begin and end.
        for (const int blockSize : { 1, 64, 512 })
        {
            Recorder sink;
            kelo::render::TailCutter cutter (sink, 2, c.inputEnd, 1024 + blockSize);
            juce::AudioBuffer<float> block (2, blockSize);

            for (size_t done = 0; done < input[0].size(); done += static_cast<size_t> (blockSize))
            {
                // The last block holds only what is left, so it is shorter when the input length
                // is not a multiple of the block size.
                const auto n = static_cast<int> (std::min (input[0].size() - done, static_cast<size_t> (blockSize)));
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, input[ch].data() + done, n);
                ASSERT_TRUE (cutter.add (block, n));
            }

            for (int ch = 0; ch < 2; ++ch)
            {
                // No call follows the last add, so the sink must already hold exactly the kept
                // length, with the trailing quiet run left out.
                ASSERT_EQ (sink.channels[ch].size(), static_cast<size_t> (c.kept))
                    << c.what << ", blocks of " << blockSize;
                // Each kept sample must be the input's own, unchanged, including a NaN.
                for (size_t i = 0; i < sink.channels[ch].size(); ++i)
                    ASSERT_TRUE (sameSample (sink.channels[ch][i], input[ch][i]))
                        << c.what << ", blocks of " << blockSize << ", sample " << i;
            }
        }
    }
}
