#pragma once

#include "AudioSink.h"
#include "Interruption.h"
#include "Picture.h"
#include "Summary.h"
#include "WavWriter.h"

#include <memory>
#include <optional>

namespace kelo::render
{
    struct OutputRequest
    {
        juce::File wavFile; // empty: none
        juce::File pngFile; // empty: none
        bool floatWav = false;
    };

    // Makes sure each requested file's folder exists and can be written to, so that
    // a bad destination stops the run before anything is rendered.
    bool checkDestinations (const OutputRequest& request, juce::String& error);

    // Takes a render as it is produced: measures it, streams the WAV to disk and
    // gathers what the picture shows, holding no more than a block of the audio.
    // Every requested file is written under a temporary name in its own folder and
    // renamed only once all are complete; on failure, when the writer is dropped
    // unfinished or when the process is interrupted, none is left behind.
    class OutputWriter final : public AudioSink
    {
    public:
        // lengthHint: samples the render will have at least (where its input ends).
        // Null, with a message, when a file cannot be created.
        static std::unique_ptr<OutputWriter> open (const OutputRequest& request, int numChannels, double sampleRate,
                                                   juce::int64 lengthHint, juce::String& error);

        ~OutputWriter() override;

        // Non-finite samples are counted, then written as 0. False with getError()
        // set when the WAV cannot take them.
        bool write (const juce::AudioBuffer<float>& audio, int startSample, int numSamples) override;

        const juce::String& getError() const noexcept { return error; }

        AudioStats getStats() const { return meter.getStats (sampleRate); }

        // Completes the WAV, draws and writes the picture, then renames every file to
        // its target. Call once, after the render.
        bool finish (const juce::String& title, const juce::String& caption, juce::String& message);

    private:
        OutputWriter (int numChannels, double sampleRate);

        double sampleRate;
        StatsMeter meter;
        juce::AudioBuffer<float> cleaned; // a block with its non-finite samples zeroed

        // A temporary file deletes itself unless it has replaced its target. The
        // members go in reverse order: the writer closes its file before the file is
        // deleted, and a signal removes the files until then.
        std::unique_ptr<RemovalOnInterruption> removal;
        std::unique_ptr<juce::TemporaryFile> wavTemporary, pngTemporary;
        std::unique_ptr<WavWriter> wav;
        std::optional<Picture> picture;

        juce::String error;

        JUCE_DECLARE_NON_COPYABLE (OutputWriter)
    };
}
