#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kelo::render
{
    // Where rendered audio goes as it is produced, in order, block by block.
    class AudioSink
    {
    public:
        virtual ~AudioSink() = default;

        // Takes the next numSamples of every channel of audio from startSample.
        // Returns false when it cannot take them, which stops the render; the sink
        // says why.
        virtual bool write (const juce::AudioBuffer<float>& audio, int startSample, int numSamples) = 0;
    };
}
