/*
 * Streams rendered audio into a WAV file: open builds a file stream and a WAV writer over it,
 * write appends blocks through the writer, and close flushes both and reports whether the disk
 * took the data. Every error comes back through the string argument and starts by naming the file.
 * Call open first and close last, because close releases the writer that write uses.
 */
#include "WavWriter.h"

namespace kelo::render
{
    namespace
    {
        juce::String diskError (const juce::File& file)
        {
            return "cannot write " + file.getFullPathName() + ": disk full or not writable";
        }
    }

    std::unique_ptr<WavWriter> WavWriter::open (const juce::File& file, double sampleRate, int numChannels,
                                                bool asFloat, juce::String& error)
    {
        // Until a writer exists, the unique_ptr keeps the stream, so both early returns delete it.
        auto stream = std::make_unique<juce::FileOutputStream> (file);

        if (! stream->openedOk())
        {
            error = "cannot write " + file.getFullPathName() + ": " + stream->getStatus().getErrorMessage();
            return nullptr;
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            stream.get(), sampleRate, static_cast<unsigned int> (numChannels), asFloat ? 32 : 24, {}, 0));

        if (writer == nullptr)
        {
            error = "cannot write " + file.getFullPathName() + ": the WAV format refused " + juce::String (numChannels)
                    + " channels at " + juce::String (sampleRate) + " Hz";
            return nullptr;
        }

        // The writer owns the stream now.
        return std::unique_ptr<WavWriter> (new WavWriter (file, stream.release(), std::move (writer)));
    }

    WavWriter::WavWriter (const juce::File& f, juce::FileOutputStream* s, std::unique_ptr<juce::AudioFormatWriter> w)
        : file (f),
          stream (s),
          writer (std::move (w))
    {
    }

    bool WavWriter::write (const juce::AudioBuffer<float>& audio, int startSample, int numSamples, juce::String& error)
    {
        // The format was already accepted at open, so a failed block write is reported as a disk
        // error.
        if (writer->writeFromAudioSampleBuffer (audio, startSample, numSamples))
            return true;

        error = diskError (file);
        return false;
    }

    bool WavWriter::close (juce::String& error)
    {
        // The header goes at the start; the stream's buffer is written out only when
        // flushed, which is when a full disk shows.
        const auto ok = writer->flush() && (stream->flush(), stream->getStatus().wasOk());
        // Resetting the writer deletes the stream, so the raw pointer is cleared straight after.
        writer.reset();
        stream = nullptr;

        if (! ok)
            error = diskError (file);

        return ok;
    }
}
