#include "RenderPath.h"

#include <algorithm>

namespace RenderPath
{
    namespace
    {
        constexpr double rampSeconds = 0.02;

        void applyOutputGain (juce::SmoothedValue<float>& outputGain, float* const* channels, int numChannels,
                              int numSamples) noexcept
        {
            // A settled ramp returns its target without moving.
            if (! outputGain.isSmoothing())
            {
                for (int ch = 0; ch < numChannels; ++ch)
                    juce::FloatVectorOperations::multiply (channels[ch], outputGain.getTargetValue(), numSamples);

                return;
            }

            // One gain step per sample frame, the same on every channel; with no channels the
            // ramp still moves on.
            for (int i = 0; i < numSamples; ++i)
            {
                const float gain = outputGain.getNextValue();

                for (int ch = 0; ch < numChannels; ++ch)
                    channels[ch][i] *= gain;
            }
        }
    }

    void setUp (KeloSynth& synth, VoiceParams& params)
    {
        synth.addSound (new KeloSound());

        for (int i = 0; i < numVoices; ++i)
            synth.addVoice (new KeloVoice (params));

        synth.setNoteStealingEnabled (true);
    }

    void prepare (KeloSynth& synth, DriveStage& driveStage, OutputGain& outputGain, double sampleRate)
    {
        synth.setCurrentPlaybackSampleRate (sampleRate);

        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (auto* voice = dynamic_cast<KeloVoice*> (synth.getVoice (i)))
                voice->prepare (sampleRate);

        driveStage.prepare (sampleRate);
        outputGain.reset (sampleRate, rampSeconds);
    }

    float renderBlock (KeloSynth& synth, DriveStage& driveStage, OutputGain& outputGain,
                       juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numOutputs, float drive,
                       float volumeDb, bool skipIdle, bool* idle) noexcept
    {
        const int numSamples = buffer.getNumSamples();
        numOutputs = juce::jmin (numOutputs, buffer.getNumChannels());
        buffer.clear();

        driveStage.setDrive (drive);
        outputGain.setTargetDecibels (volumeDb);

        // Idle: no event, no voice sounding, the drive stage at rest on silence and the
        // volume settled. Rendering would turn zeros into zeros and leave every state
        // as it is, so the cleared block is the result. Only the voices' one channel and
        // its copy are covered: the drive stage shapes more channels with a second history.
        const bool isIdle = midi.isEmpty() && buffer.getNumChannels() <= 2 && ! outputGain.isSmoothing()
                            && driveStage.isAtRestOnSilence() && ! synth.isAnyVoiceActive();

        if (idle != nullptr)
            *idle = isIdle;

        if (isIdle && skipIdle)
            return 0.0f;

        auto* const* channels = buffer.getArrayOfWritePointers();

        if (buffer.getNumChannels() <= 2)
        {
            // The voices write one signal to both channels, and both channels see the same
            // drive and gain, so the second channel is a copy of the first.
            juce::AudioBuffer<float> mono (channels, juce::jmin (1, buffer.getNumChannels()), numSamples);
            synth.render (mono, midi, 0, numSamples);
            driveStage.process (mono, numSamples);

            if (buffer.getNumChannels() == 2 && numOutputs < 2)
                std::copy (channels[0], channels[0] + numSamples, channels[1]);

            applyOutputGain (outputGain, channels, juce::jmin (1, numOutputs), numSamples);

            if (buffer.getNumChannels() == 2 && numOutputs == 2)
                std::copy (channels[0], channels[0] + numSamples, channels[1]);
        }
        else
        {
            synth.render (buffer, midi, 0, numSamples);
            driveStage.process (buffer, numSamples);
            applyOutputGain (outputGain, channels, numOutputs, numSamples);
        }

        return numSamples > 0 ? buffer.getMagnitude (0, numSamples) : 0.0f;
    }
}
