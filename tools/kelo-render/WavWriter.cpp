#include "WavWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace kelo::render
{
    bool writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, bool asFloat,
                   const juce::File& file, juce::String& error)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file);

        if (! stream->openedOk())
        {
            error = "cannot write " + file.getFullPathName() + ": " + stream->getStatus().getErrorMessage();
            return false;
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                              static_cast<unsigned int> (audio.getNumChannels()),
                                                                              asFloat ? 32 : 24, {}, 0));

        if (writer == nullptr)
        {
            error = "cannot write " + file.getFullPathName() + ": the WAV format refused "
                    + juce::String (audio.getNumChannels()) + " channels at " + juce::String (sampleRate) + " Hz";
            return false;
        }

        stream.release(); // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) || ! writer->flush())
        {
            error = "cannot write " + file.getFullPathName() + ": disk full or not writable";
            return false;
        }

        return true;
    }
}
