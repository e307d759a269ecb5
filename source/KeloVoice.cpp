/*
 * Plays one synth note per voice, while KeloSound accepts every note and channel. prepare must run
 * before any note, since it gives the oscillators, filter and envelope their sample rate.
 * startNote sets the pitch, velocity gain and bend, restarts both oscillator phases and opens the
 * envelope. renderNextBlock reads the parameters once per block, then for each sample glides the
 * frequency, mixes the main oscillator with a sine an octave below, and filters the mix through a
 * lowpass whose cutoff follows the envelope. It adds the result to both channels. envelopeLevel is
 * written on every sample so that refreshEnvelope can reuse it after release.
 */
#include "KeloVoice.h"

#include <algorithm>
#include <cmath>

bool KeloSound::appliesToNote (int)
{
    return true;
}

bool KeloSound::appliesToChannel (int)
{
    return true;
}

//==============================================================================
namespace
{
    double bendFromWheel (int wheelValue) noexcept
    {
        // Maps the wheel's range around 8192 to plus or minus two semitones: 0 gives -2, 8192
        // gives 0 and 16383 gives about 1.9998.
        return static_cast<double> (wheelValue - 8192) * (1.0 / 8192.0) * 2.0;
    }
}

KeloVoice::KeloVoice (VoiceParams& voiceParams)
    : params (&voiceParams)
{
}

void KeloVoice::prepare (double sampleRate)
{
    setCurrentPlaybackSampleRate (sampleRate);
    osc.sampleRate = sampleRate;
    subOsc.sampleRate = sampleRate;
    subOsc.waveform = tiv::syn::PolyBlepOsc::sine;
    filter.sampleRate = sampleRate;
    filter.clearState();
    adsr.setSampleRate (sampleRate);
}

bool KeloVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<KeloSound*> (sound) != nullptr;
}

void KeloVoice::refreshEnvelope() noexcept
{
    const float release = params->release->load();

    if (! released)
    {
        adsr.setParameters ({ params->attack->load(), params->decay->load(),
                              params->sustain->load(), release });
        return;
    }

    // Once released, juce::ADSR::setParameters would take the release rate from the
    // sustain level (sustain / (release * rate)). Handing it the present level as the
    // sustain yields its own note-off rule, level / (release * rate), instead. That is
    // only done when the release time changes: re-deriving it every call would slow
    // the fade as the level falls.
    auto current = adsr.getParameters();

    if (release != current.release)
    {
        current.release = release;
        current.sustain = envelopeLevel;
        adsr.setParameters (current);
    }
}

void KeloVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*,
                           int currentPitchWheelPosition)
{
    noteNumber = midiNoteNumber;
    // Velocity 0..1 maps to a gain of 0.2..1.0, so a quiet note is never silent; 0.5 gives 0.6.
    velocityGain = velocity * 0.8f + 0.2f;
    bendSemitones = bendFromWheel (currentPitchWheelPosition);

    // Equal temperament with note 69 at 440 Hz; note 81 gives 880 Hz.
    const double frequency = 440.0 * std::exp2 (static_cast<double> (midiNoteNumber - 69) / 12.0);

    // Glide needs an earlier pitch to start from, so the voice's first note, or a glide setting
    // near zero, jumps straight to the target.
    if (currentFrequency <= 0.0 || params->glide->load() < 0.0001f)
        currentFrequency = frequency;

    targetFrequency = frequency;
    osc.phase = 0.0;
    subOsc.phase = 0.0;

    // Cleared before refreshEnvelope, so the full attack, decay, sustain and release set is
    // applied rather than the release-only path.
    released = false;
    refreshEnvelope();
    adsr.noteOn();
}

void KeloVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        adsr.noteOff();
        released = true;
        return;
    }

    // A hard stop zeroes envelopeLevel, so no stale level can become the sustain of a later
    // release.
    adsr.reset();
    envelopeLevel = 0.0f;
    clearCurrentNote();
}

void KeloVoice::pitchWheelMoved (int newPitchWheelValue)
{
    bendSemitones = bendFromWheel (newPitchWheelValue);
}

void KeloVoice::controllerMoved (int, int)
{
}

float KeloVoice::clampCutoff (float cutoffHz, double sampleRate) noexcept
{
    // Limited first to 20 Hz..20 kHz, then to 0.49 of the sample rate: at 44.1 kHz the limit of
    // 21609 Hz leaves 20 kHz in force, while at 32 kHz the cutoff stops at 15680 Hz.
    float fc = cutoffHz < 20.0f ? 20.0f : std::min (cutoffHz, 20000.0f);
    const auto limit = static_cast<float> (0.49 * sampleRate);
    return fc < 20.0f ? 20.0f : std::min (fc, limit);
}

void KeloVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    if (! adsr.isActive())
        return;

    refreshEnvelope();

    const int shape = static_cast<int> (params->shape->load());
    const float pw = params->pw->load();
    const float subLevel = params->sub->load();
    const float cutoff = params->cutoff->load();
    const float reso = params->reso->load();
    const float envAmount = params->envamt->load();
    const float keyTrack = params->keytrack->load();
    const float glide = params->glide->load();

    // The glide setting is squared, so 0.5 gives 100 ms. That time becomes a per-sample one-pole
    // coefficient, and a coefficient of 1.0 makes the glide instant.
    const float glideMs = glide * glide * 400.0f;
    const double glideCoeff = glideMs < 0.1f
                                ? 1.0
                                : 1.0 - std::exp (-1.0 / (getSampleRate() * static_cast<double> (glideMs) * 0.001));

    if (numSamples > 0)
    {
        const float pulseWidth = juce::jlimit (0.05f, 0.95f, pw);
        const float keyOctaves = keyTrack * static_cast<float> (noteNumber - 60) / 12.0f;
        const float damping = 1.0f / (reso * reso * 24.0f + 0.5f);

        const int numChannels = outputBuffer.getNumChannels();
        float* const left = numChannels > 0 ? outputBuffer.getWritePointer (0, startSample) : nullptr;
        float* const right = numChannels > 1 ? outputBuffer.getWritePointer (1, startSample) : nullptr;

        osc.waveform = shape;
        osc.pulseWidth = pulseWidth;

        for (int i = 0; i < numSamples; ++i)
        {
            currentFrequency += (targetFrequency - currentFrequency) * glideCoeff;
            const double frequency = std::exp2 (bendSemitones / 12.0) * currentFrequency;
            osc.increment = frequency / osc.sampleRate;
            subOsc.increment = frequency * 0.5 / subOsc.sampleRate;

            const float env = adsr.getNextSample();
            envelopeLevel = env;

            const float main = osc.next();
            const float input = subOsc.next() * subLevel + main;

            const float fc = std::exp2 (env * envAmount * 5.0f + keyOctaves) * cutoff;
            // Recomputed on every sample because the envelope moves the cutoff sample by sample.
            filter.setCoefficients (clampCutoff (fc, filter.sampleRate), damping);

            const float sample = filter.processLowpass (input) * env * velocityGain;

            if (left != nullptr)
                left[i] += sample;

            if (right != nullptr)
                right[i] += sample;
        }
    }

    // Once the envelope has ended, the voice is freed and the filter history cleared, so the next
    // note starts from silence.
    if (! adsr.isActive())
    {
        clearCurrentNote();
        filter.clearState();
    }
}
