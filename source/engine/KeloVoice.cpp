#include "KeloVoice.h"

#include "tiv/syn/FastMath.h"
#include "tiv/syn/VoiceArithmetic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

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
        return static_cast<double> (wheelValue - 8192) * (1.0 / 8192.0) * 2.0;
    }

    // The rest of a render call once glide and envelope have settled: increments,
    // envelope level and filter coefficients hold, so only the oscillators, the
    // filter state and the output move. Same arithmetic as the general loop.
    struct Settled
    {
        tiv::syn::PolyBlepOsc& mainOsc;
        tiv::syn::PolyBlepOsc& sine;
        TptLowpass& lowpass;
        double& sinPhase;
        double& cosPhase;
        const double sinStep, cosStep;
        const float subLevel, level, gain;
        float* const left;
        float* const right;

        template <int shape>
        void render (int from, int to) noexcept
        {
            auto osc = mainOsc;
            auto sub = sine;
            double s = sinPhase, c = cosPhase;
            float ic1eq = lowpass.ic1eq, ic2eq = lowpass.ic2eq;
            const float a1 = lowpass.a1, a2 = lowpass.a2, a3 = lowpass.a3;

            for (int i = from; i < to; ++i)
            {
                const float main = osc.template nextOf<shape>();
                const float subSample = static_cast<float> (s);
                sub.advance();

                tiv::syn::rotate (s, c, sinStep, cosStep);

                const float lp = tiv::syn::tptLowpass (subSample * subLevel + main, ic1eq, ic2eq, a1, a2, a3);
                const float out = lp * level * gain;

                if (left != nullptr)
                    left[i] += out;

                if (right != nullptr)
                    right[i] += out;
            }

            mainOsc = osc;
            sine = sub;
            sinPhase = s;
            cosPhase = c;
            lowpass.ic1eq = ic1eq;
            lowpass.ic2eq = ic2eq;
        }
    };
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
    setupFrom = nullptr;
    ++laneStamp;
    ++planStamp;
}

void KeloVoice::setCurrentPlaybackSampleRate (double newRate)
{
    juce::SynthesiserVoice::setCurrentPlaybackSampleRate (newRate);
    ++planStamp;
}

bool KeloVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<KeloSound*> (sound) != nullptr;
}

void KeloVoice::refreshEnvelope (float attack, float decay, float sustain, float release) noexcept
{
    if (! released)
    {
        const auto& current = adsr.getParameters();

        // The parameters it already has change nothing the envelope does: only new ones
        // are worth its rate arithmetic.
        if (attack != current.attack || decay != current.decay || sustain != current.sustain
            || release != current.release)
        {
            adsr.setParameters ({ attack, decay, sustain, release });
            envelopeAtRest = false;
        }

        return;
    }

    // Once released, the envelope's setParameters would take the release rate from the
    // sustain level (sustain / (release * rate)). Handing it the present level as the
    // sustain yields its own note-off rule, level / (release * rate), instead. That is
    // only done when the release time changes: re-deriving it every call would slow
    // the fade as the level falls.
    if (release != adsr.getParameters().release)
    {
        auto changed = adsr.getParameters();
        changed.release = release;
        changed.sustain = envelopeLevel;
        adsr.setParameters (changed);
        envelopeAtRest = false;
    }
}

void KeloVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition)
{
    noteNumber = midiNoteNumber;
    velocityGain = velocity * 0.8f + 0.2f;
    bendSemitones = bendFromWheel (currentPitchWheelPosition);

    const double frequency = 440.0 * std::exp2 (static_cast<double> (midiNoteNumber - 69) / 12.0);

    if (currentFrequency <= 0.0 || params->glide->load() < 0.0001f)
        currentFrequency = frequency;

    targetFrequency = frequency;
    osc.phase = 0.0;
    subOsc.phase = 0.0;

    released = false;
    refreshEnvelope (params->attack->load(), params->decay->load(), params->sustain->load(), params->release->load());
    adsr.noteOn();
    envelopeAtRest = false;
    setupFrom = nullptr;
    ++laneStamp;
    ++planStamp;
}

void KeloVoice::stopNote (float, bool allowTailOff)
{
    envelopeAtRest = false;
    setupFrom = nullptr;
    ++planStamp;

    if (allowTailOff)
    {
        adsr.noteOff();
        released = true;
        return;
    }

    adsr.reset();
    envelopeLevel = 0.0f;
    clearCurrentNote();
}

void KeloVoice::pitchWheelMoved (int newPitchWheelValue)
{
    bendSemitones = bendFromWheel (newPitchWheelValue);
    ++planStamp;
}

void KeloVoice::controllerMoved (int, int)
{
}

float KeloVoice::clampCutoff (float cutoffHz, double sampleRate) noexcept
{
    return clampCutoff (cutoffHz, static_cast<float> (0.49 * sampleRate));
}

void KeloVoice::Reading::update (const VoiceParams& params, double voiceRate, double filterSampleRate) noexcept
{
    const float values[] = { params.shape->load(),    params.pw->load(),      params.sub->load(),
                             params.cutoff->load(),   params.reso->load(),    params.envamt->load(),
                             params.keytrack->load(), params.attack->load(),  params.decay->load(),
                             params.sustain->load(),  params.release->load(), params.glide->load() };
    float* const fields[] = { &shape,    &pw,     &sub,   &cutoff,  &reso,    &envamt,
                              &keytrack, &attack, &decay, &sustain, &release, &glide };

    const bool sameSource = source == &params && sampleRate == voiceRate && filterRate == filterSampleRate;
    bool same = sameSource, sameEnvelope = true;
    constexpr size_t firstOfEnvelope = 7, endOfEnvelope = 11;

    for (size_t i = 0; i < std::size (values); ++i)
    {
        // Compared bit for bit: a NaN must count as a change, and -0 as one from +0.
        std::uint32_t was = 0, is = 0;
        std::memcpy (&was, fields[i], sizeof (float));
        std::memcpy (&is, values + i, sizeof (float));
        const bool sameValue = was == is;
        same = same && sameValue;

        if (i >= firstOfEnvelope && i < endOfEnvelope)
            sameEnvelope = sameEnvelope && sameValue;

        *fields[i] = values[i];
    }

    if (same)
        return;

    ++generation;

    if (! sameEnvelope || ! sameSource)
        ++envelopeGeneration;

    source = &params;
    sampleRate = voiceRate;
    filterRate = filterSampleRate;

    pulseWidth = juce::jlimit (0.05f, 0.95f, pw);

    common.shape = static_cast<int> (shape);
    common.subLevel = sub;
    common.filter.cutoff = cutoff;
    common.filter.envAmount = envamt;
    common.filter.nyquistLimit = static_cast<float> (0.49 * filterRate);
    common.filter.radiansPerHz = juce::MathConstants<double>::pi / filterRate;
    common.damping = 1.0f / (reso * reso * 24.0f + 0.5f);

    const float glideMs = glide * glide * 400.0f;
    common.glideCoeff =
        glideMs < 0.1f ? 1.0 : 1.0 - std::exp (-1.0 / (sampleRate * static_cast<double> (glideMs) * 0.001));
}

bool KeloVoice::beginRender() noexcept
{
    if (! adsr.isActive())
        return false;

    Reading reading;
    reading.update (*params, getSampleRate(), filter.sampleRate);
    const bool sounding = beginRender (reading);
    setupFrom = nullptr; // another reading may take this one's place
    return sounding;
}

bool KeloVoice::beginRender (const Reading& reading) noexcept
{
    if (! adsr.isActive())
        return false;

    // The same reading as at the last call, with the same note playing, sets up nothing new.
    if (&reading != setupFrom || reading.generation != setupGeneration)
    {
        // The envelope's rate arithmetic only for new envelope values, or a new note.
        if (&reading != setupFrom || reading.envelopeGeneration != envelopeGeneration)
            refreshEnvelope (reading.attack, reading.decay, reading.sustain, reading.release);

        setup = reading.common;
        setup.filter.keyOctaves = reading.keytrack * static_cast<float> (noteNumber - 60) / 12.0f;

        osc.waveform = setup.shape;
        osc.pulseWidth = reading.pulseWidth;
        subOsc.waveform = tiv::syn::PolyBlepOsc::sine;

        setupFrom = &reading;
        setupGeneration = reading.generation;
        envelopeGeneration = reading.envelopeGeneration;
        ++setupStamp;
    }

    setup.gliding = currentFrequency + (targetFrequency - currentFrequency) * setup.glideCoeff != currentFrequency;

    refreshBendRatio();
    return true;
}

void KeloVoice::refreshBendRatio (const KeloVoice* bentAsFar) noexcept
{
    if (bendSemitones == cachedBendSemitones)
        return;

    cachedBendSemitones = bendSemitones;

    if (bentAsFar != nullptr && bentAsFar->cachedBendSemitones == bendSemitones)
        bendRatio = bentAsFar->bendRatio;
    else
        bendRatio = std::exp2 (bendSemitones / 12.0);
}

void KeloVoice::takeMark (const EventMarks& marks, const EventMarks::Mark& mark) noexcept
{
    for (int e = mark.firstEvent; e < mark.firstEvent + mark.numEvents; ++e)
    {
        const auto& event = marks.events[e];

        if (event.wheelChannel > 0 && isPlayingChannel (event.wheelChannel))
            pitchWheelMoved (event.wheelValue);
    }
}

void KeloVoice::endRender() noexcept
{
    if (! adsr.isActive())
    {
        clearCurrentNote();
        filter.clearState();
        ++laneStamp;
        ++planStamp;
    }
}

void KeloVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    if (! beginRender())
        return;

    if (numSamples > 0)
    {
        const int numChannels = outputBuffer.getNumChannels();
        renderSamples (numChannels > 0 ? outputBuffer.getWritePointer (0, startSample) : nullptr,
                       numChannels > 1 ? outputBuffer.getWritePointer (1, startSample) : nullptr, numSamples);
    }

    endRender();
}

void KeloVoice::renderSamples (float* left, float* right, int numSamples, const EventMarks* marks) noexcept
{
    ++laneStamp;
    ++planStamp;
    int done = 0;

    // A mark at the call's end is the next call's business.
    for (int m = 0; marks != nullptr && m < marks->numMarks && marks->marks[m].offset < numSamples; ++m)
    {
        // A mark out of order is taken where the voice is.
        const auto& mark = marks->marks[m];
        const int offset = std::max (done, mark.offset);
        renderRun (left != nullptr ? left + done : nullptr, right != nullptr ? right + done : nullptr, offset - done);

        // A voice whose envelope has ended would be freed here, and glide no further.
        if (! adsr.isActive())
            return;

        takeMark (*marks, mark);
        refreshBendRatio();
        done = offset;
    }

    renderRun (left != nullptr ? left + done : nullptr, right != nullptr ? right + done : nullptr, numSamples - done);
}

void KeloVoice::renderRun (float* const left, float* const right, int numSamples) noexcept
{
    const float keyOctaves = setup.filter.keyOctaves;
    const float damping = setup.damping;
    const float cutoff = setup.filter.cutoff;
    const float envAmount = setup.filter.envAmount;
    const float subLevel = setup.subLevel;
    const double glideCoeff = setup.glideCoeff;
    const int shape = setup.shape;

    // Everything below is evaluated only when its inputs move: the increments while
    // no glide runs, the filter coefficients while the envelope holds its level.
    const double mainPerHz = 1.0 / osc.sampleRate;
    const double subPerHz = 0.5 / subOsc.sampleRate;
    const float nyquistLimit = setup.filter.nyquistLimit;
    const double radiansPerHz = setup.filter.radiansPerHz;

    // Work on local copies: the output buffer could alias any member as far as the
    // compiler knows, which would force every state variable through memory.
    auto mainOsc = osc;
    auto sine = subOsc;
    auto lowpass = filter;
    auto env = adsr;
    const float gain = velocityGain;

    bool gliding = true;
    float lastEnv = -1.0f;
    bool envelopeHeld = false;

    // The sub-oscillator's sine turns by a fixed angle per sample while its
    // increment holds; a rotation replaces the sine evaluation then.
    double sinPhase = 0.0, cosPhase = 1.0, sinStep = 0.0, cosStep = 1.0;

    int i = 0;

    for (; i < numSamples; ++i)
    {
        if (gliding)
        {
            const double previous = currentFrequency;
            currentFrequency += (targetFrequency - currentFrequency) * glideCoeff;
            gliding = currentFrequency != previous;
            const double frequency = bendRatio * currentFrequency;
            mainOsc.increment = frequency * mainPerHz;
            sine.increment = frequency * subPerHz;

            sinPhase = tiv::syn::sinTwoPi (sine.phase);
            cosPhase = tiv::syn::cosTwoPi (sine.phase);

            if (! gliding)
                rotationStep (sine.increment, sinStep, cosStep);
        }

        // Each envelope stage moves its level by a function of the level alone, so a
        // level that repeats holds for the rest of the call (note events fall
        // between calls).
        const float level = env.getNextSample();
        envelopeHeld = level == lastEnv;

        if (! envelopeHeld)
        {
            lastEnv = level;
            const float fc =
                clampCutoff (tiv::syn::exp2Float (level * envAmount * 5.0f + keyOctaves) * cutoff, nyquistLimit);
            lowpass.g = static_cast<float> (tiv::syn::tanBelowHalfPi (static_cast<double> (fc) * radiansPerHz));
            lowpass.k = damping;
            tiv::syn::tptCoefficients (lowpass.g, lowpass.k, lowpass.a1, lowpass.a2, lowpass.a3);
        }

        const float main = mainOsc.next();
        const float sub = static_cast<float> (sinPhase);
        sine.advance();

        if (! gliding)
            tiv::syn::rotate (sinPhase, cosPhase, sinStep, cosStep);

        const float out = lowpass.processLowpass (sub * subLevel + main) * level * gain;

        if (left != nullptr)
            left[i] += out;

        if (right != nullptr)
            right[i] += out;

        if (envelopeHeld && ! gliding)
        {
            ++i;
            break;
        }

        // An envelope that has ended frees the voice with the call: from here it would
        // only add silence, and glide on from a pitch the next note on this voice starts
        // from, which would then depend on where the call ends.
        if (! env.isActive())
        {
            i = numSamples;
            break;
        }
    }

    if (i < numSamples)
    {
        Settled settled { mainOsc, sine,     lowpass, sinPhase, cosPhase, sinStep,
                          cosStep, subLevel, lastEnv, gain,     left,     right };

        switch (shape)
        {
            case tiv::syn::PolyBlepOsc::saw: settled.render<tiv::syn::PolyBlepOsc::saw> (i, numSamples); break;
            case tiv::syn::PolyBlepOsc::pulse: settled.render<tiv::syn::PolyBlepOsc::pulse> (i, numSamples); break;
            case tiv::syn::PolyBlepOsc::triangle:
                settled.render<tiv::syn::PolyBlepOsc::triangle> (i, numSamples);
                break;
            default: settled.render<tiv::syn::PolyBlepOsc::sine> (i, numSamples); break;
        }
    }

    osc = mainOsc;
    subOsc = sine;
    filter = lowpass;
    gLevel = -1.0f; // which level filter.g belongs to is not kept here
    adsr = env;

    envelopeLevel = lastEnv;
    envelopeAtRest = envelopeHeld;
}

void KeloVoice::rotationStep (double subIncrement, double& sinStep, double& cosStep) noexcept
{
    // The step holds as long as the pitch does: worked out again only when it moves.
    if (subIncrement != cachedSubIncrement)
    {
        cachedSubIncrement = subIncrement;
        const double step = 6.283185307179586 * subIncrement;
        cachedSinStep = tiv::syn::sinQuadrant (step);
        cachedCosStep = tiv::syn::cosQuadrant (step);
    }

    sinStep = cachedSinStep;
    cosStep = cachedCosStep;
}
