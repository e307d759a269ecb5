#pragma once

#include "DriveStage.h"
#include "KeloSynth.h"

#include <limits>

// The audio path of one instance: the synthesiser and its eight voices, the drive stage
// and the smoothed output volume. The plug-in's processor owns the parts; whatever
// renders the engine without the plug-in (tests, benchmarks) owns its own.
namespace RenderPath
{
    constexpr int numVoices = 8;

    // The smoothed output volume. The gain for a volume is worked out again only when
    // the volume changes, not in every block.
    struct OutputGain : juce::SmoothedValue<float>
    {
        using juce::SmoothedValue<float>::SmoothedValue;

        void setTargetDecibels (float volumeDb) noexcept
        {
            if (volumeDb != targetDecibels)
            {
                targetDecibels = volumeDb;
                setTargetValue (juce::Decibels::decibelsToGain (volumeDb));
            }
        }

    private:
        float targetDecibels = std::numeric_limits<float>::quiet_NaN();
    };

    // One sound and numVoices voices reading params, note stealing on.
    void setUp (KeloSynth& synth, VoiceParams& params);

    // Every voice, the drive stage and the volume ramp at a sample rate.
    void prepare (KeloSynth& synth, DriveStage& driveStage, OutputGain& outputGain, double sampleRate);

    // One block, once the MIDI for it is complete: clears the buffer, renders the voices,
    // shapes them with the drive (0..1) and scales them by the smoothed volume (dB).
    // Only the first numOutputs channels are written. Returns the block's peak
    // magnitude. A block in which nothing sounds and nothing starts is left as the
    // silence it is, without rendering (and idle, when given, set); skipIdle false
    // renders it anyway, for comparing.
    float renderBlock (KeloSynth& synth, DriveStage& driveStage, OutputGain& outputGain,
                       juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numOutputs, float drive,
                       float volumeDb, bool skipIdle = true, bool* idle = nullptr) noexcept;
}
