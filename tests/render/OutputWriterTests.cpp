// kelo-render's output writer: the render as it arrives, block by block, into a WAV,
// a picture and the summary's figures.
#include "Outputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Feeds a two-channel render with one NaN and one infinity through the writer in blocks of uneven
// size. Then it checks the summary figures, that files appear only on finish, and that the WAV
// reads back as the input with the non-finite samples turned to zero.
TEST (OutputWriter, WritesTheBlocksInOrderWithNonFiniteSamplesAsZero)
{
    // A fresh, non-existent directory, so the count of files left at the end is the writer's
    // alone.
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("kelo-output-writer", "", false);
    ASSERT_TRUE (dir.createDirectory().wasOk());
    const auto wavFile = dir.getChildFile ("out.wav");
    const auto pngFile = dir.getChildFile ("out.png");

    constexpr double rate = 48000.0;
    constexpr int length = 5000;
    // Channel 1 runs at twice channel 0's angular step. Both stay within ±0.25.
    juce::AudioBuffer<float> audio (2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            audio.setSample (ch, i, 0.25f * static_cast<float> (std::sin (0.01 * i * (ch + 1))));
    audio.setSample (0, 1234, std::numeric_limits<float>::quiet_NaN());
    audio.setSample (1, 4321, std::numeric_limits<float>::infinity());

    juce::String error;
    auto writer = kelo::render::OutputWriter::open ({ wavFile, pngFile, true }, 2, rate, length, error);
    ASSERT_NE (writer, nullptr) << error;

    // Uneven blocks taken from the middle of the buffer, as the tail cutter passes them on.
    for (int start = 0, size = 1; start < length; start += size, size = size * 3 % 1021 + 1)
        ASSERT_TRUE (writer->write (audio, start, std::min (size, length - start))) << writer->getError();

    // Nothing under the requested names until everything is complete.
    EXPECT_FALSE (wavFile.exists());
    // Only checked after every block has been written, before finish.
    EXPECT_FALSE (pngFile.exists());

    // The summary's figures, over the finite samples.
    float peak = 0.0f;
    // Summed in double so that the RMS can be checked to 1e-12.
    double squares = 0.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < length; ++i)
        {
            const auto x = audio.getSample (ch, i);
            if (std::isfinite (x))
            {
                peak = std::max (peak, std::abs (x));
                squares += static_cast<double> (x) * x;
            }
        }
    }

    const auto stats = writer->getStats();
    EXPECT_EQ (stats.nonFinite, 2);
    EXPECT_DOUBLE_EQ (stats.seconds, length / rate);
    EXPECT_EQ (stats.peak, peak);
    // The divisor counts only the finite samples: 10000 in total, less the two that are not
    // finite.
    EXPECT_NEAR (stats.rms, std::sqrt (squares / (2 * length - 2)), 1.0e-12);

    ASSERT_TRUE (writer->finish ("title", "caption", error)) << error;
    writer.reset();
    // Exactly the WAV and the picture, so any working file was renamed or removed by finish.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2); // no temporary left

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::FileInputStream (wavFile), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, length);
    juce::AudioBuffer<float> read (2, length);
    reader->read (&read, 0, length, 0, true, true);

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < length; ++i)
        {
            const auto expected = std::isfinite (audio.getSample (ch, i)) ? audio.getSample (ch, i) : 0.0f;
            // Exact equality: every finite sample must come back unchanged, and each non-finite
            // one as 0.0.
            ASSERT_EQ (read.getSample (ch, i), expected) << "channel " << ch << ", sample " << i;
        }
    }

    const auto picture = juce::ImageFileFormat::loadFrom (pngFile);
    // The picture's size is fixed and does not depend on the render's length.
    EXPECT_EQ (picture.getWidth(), 1200);
    EXPECT_EQ (picture.getHeight(), 640);

    // Only reached when every ASSERT before it passed.
    dir.deleteRecursively();
}
