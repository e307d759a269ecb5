#include "ReferenceEngine.h"

#include <cmath>

namespace reference
{
    double Oscillator::polyBlep (double t, double dt)
    {
        if (t < dt)
        {
            const double u = t / dt;
            return u + u - u * u - 1.0;
        }
        if (t > 1.0 - dt)
        {
            const double u = (t - 1.0) / dt;
            return u * u + u + u + 1.0;
        }
        return 0.0;
    }

    float Oscillator::next()
    {
        const double p = phase, dt = increment;
        double out;

        if (waveform == 0)
        {
            out = (2.0 * p - 1.0) - polyBlep (p, dt);
        }
        else if (waveform == 1)
        {
            const double w = pulseWidth;
            double t2 = (1.0 - w) + p;
            if (t2 >= 1.0)
                t2 -= 1.0;
            out = (((p < w ? 1.0 : -1.0) + polyBlep (p, dt)) - polyBlep (t2, dt)) - (2.0 * w - 1.0);
        }
        else if (waveform == 2)
        {
            out = std::abs (p - 0.5) * -4.0 + 1.0;
        }
        else
        {
            out = std::sin (6.283185307179586 * p);
        }

        phase = p + dt;
        if (phase >= 1.0)
            phase -= 1.0;
        return (float) out;
    }

    //==============================================================================
    void Voice::prepare (double sampleRate)
    {
        setCurrentPlaybackSampleRate (sampleRate);
        rate = sampleRate;
        subOsc.waveform = 3;
        ic1eq = ic2eq = 0.0f;
        adsr.setSampleRate (sampleRate);
    }

    bool Voice::canPlaySound (juce::SynthesiserSound* sound)
    {
        return dynamic_cast<KeloSound*> (sound) != nullptr;
    }

    void Voice::refreshEnvelope()
    {
        const float release = params.release->load();
        if (! released)
        {
            adsr.setParameters ({ params.attack->load(), params.decay->load(), params.sustain->load(), release });
        }
        else if (release != adsr.getParameters().release)
        {
            // a released note fades from its present level in the release time
            auto p = adsr.getParameters();
            p.release = release;
            p.sustain = envelopeLevel;
            adsr.setParameters (p);
        }
    }

    void Voice::startNote (int note, float velocity, juce::SynthesiserSound*, int wheel)
    {
        noteNumber = note;
        velocityGain = velocity * 0.8f + 0.2f;
        bendSemitones = (wheel - 8192) * (1.0 / 8192.0) * 2.0;
        const double f = 440.0 * std::pow (2.0, (note - 69) / 12.0);
        if (currentFrequency <= 0.0 || params.glide->load() < 0.0001f)
            currentFrequency = f;
        targetFrequency = f;
        osc.phase = subOsc.phase = 0.0;
        released = false;
        refreshEnvelope();
        adsr.noteOn();
    }

    void Voice::stopNote (float, bool allowTailOff)
    {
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

    void Voice::pitchWheelMoved (int wheel)
    {
        bendSemitones = (wheel - 8192) * (1.0 / 8192.0) * 2.0;
    }

    void Voice::renderNextBlock (juce::AudioBuffer<float>& buffer, int start, int num)
    {
        if (! adsr.isActive())
            return;

        refreshEnvelope();
        const int shape = (int) params.shape->load();
        const float pw = params.pw->load(), sub = params.sub->load(), cutoff = params.cutoff->load();
        const float reso = params.reso->load(), envamt = params.envamt->load();
        const float keytrack = params.keytrack->load(), glide = params.glide->load();

        const float tau = glide * glide * 400.0f;
        const double coeff = tau < 0.1f ? 1.0 : 1.0 - std::exp (-1.0 / (getSampleRate() * tau * 0.001));

        const float width = juce::jlimit (0.05f, 0.95f, pw);
        const float keyOffset = keytrack * (float) (noteNumber - 60) / 12.0f;
        const float damping = 1.0f / (reso * reso * 24.0f + 0.5f);

        for (int i = start; i < start + num; ++i)
        {
            currentFrequency = currentFrequency + (targetFrequency - currentFrequency) * coeff;
            const double f = std::pow (2.0, bendSemitones / 12.0) * currentFrequency;
            osc.waveform = shape;
            osc.pulseWidth = width;
            osc.increment = f / rate;
            subOsc.increment = f * 0.5 / rate;

            const float env = adsr.getNextSample();
            envelopeLevel = env;
            const float main = osc.next();
            const float input = subOsc.next() * sub + main;

            float fc = std::exp2 (env * envamt * 5.0f + keyOffset) * cutoff;
            fc = fc < 20.0f ? 20.0f : std::min (fc, 20000.0f);
            const float limit = (float) (0.49 * rate);
            fc = fc < 20.0f ? 20.0f : std::min (fc, limit);

            g = (float) std::tan (fc * 3.141592653589793 / rate);
            k = damping;
            a1 = 1.0f / ((k + g) * g + 1.0f);
            a2 = a1 * g;
            a3 = g * a2;

            const float s1 = ic1eq, s2 = ic2eq;
            const float d = input - s2;
            const float bp = a1 * s1 + a2 * d;
            const float lp = a3 * d + (a2 * s1 + s2);
            ic1eq = 2.0f * bp - s1;
            ic2eq = 2.0f * lp - s2;

            const float out = lp * env * velocityGain;
            buffer.addSample (0, i, out);
            if (buffer.getNumChannels() > 1)
                buffer.addSample (1, i, out);

            // The voice's last sample: it glides no further, so that the next note on it
            // starts from the pitch it last played, however long the call.
            if (! adsr.isActive())
                break;
        }

        if (! adsr.isActive())
        {
            clearCurrentNote();
            ic1eq = ic2eq = 0.0f;
        }
    }

    //==============================================================================
    Engine::Engine (VoiceParams& voiceParams, std::atomic<float>& d, std::atomic<float>& v)
        : driveParam (d),
          volumeParam (v)
    {
        synth.addSound (new KeloSound());
        for (int i = 0; i < 8; ++i)
            synth.addVoice (new Voice (voiceParams));
        synth.setNoteStealingEnabled (true);
    }

    void Engine::prepare (double sampleRate)
    {
        synth.setCurrentPlaybackSampleRate (sampleRate);
        for (int i = 0; i < synth.getNumVoices(); ++i)
            dynamic_cast<Voice*> (synth.getVoice (i))->prepare (sampleRate);
        prevInput[0] = prevInput[1] = prevF[0] = prevF[1] = 0.0;
        drive.reset (sampleRate, 0.02);
        gain.reset (sampleRate, 0.02);
    }

    void Engine::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        juce::ScopedNoDenormals noDenormals;
        const int n = buffer.getNumSamples();
        buffer.clear();
        synth.renderNextBlock (buffer, midi, 0, n);

        drive.setTargetValue (1.0f + 23.0f * ((driveParam.load() * 100.0f) / 100.0f));
        volatile float bias = 0.3f; // evaluated at run time, like every other tanh here
        const double b = bias;

        for (int i = 0; i < n; ++i)
        {
            const float gd = drive.getNextValue(); // once per frame, shared by the channels

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            {
                const int s = ch == 0 ? 0 : 1;
                const double u = (double) buffer.getSample (ch, i) * gd + b;
                const double au = std::abs (u);
                const double f = au + std::log1p (std::exp (-2.0 * au)) - 0.6931471805599453;
                const double delta = u - prevInput[s];
                double y;
                if (std::abs (delta) < 1.0e-6)
                    y = std::tanh ((prevInput[s] + u) * 0.5);
                else if (std::isfinite (delta))
                    y = (f - prevF[s]) / delta;
                else
                    y = std::tanh (u);
                buffer.setSample (ch, i, (float) (1.0 / std::tanh ((double) gd)) * (float) (y - std::tanh (b)));
                prevInput[s] = u;
                prevF[s] = f;
            }
        }

        gain.setTargetValue (juce::Decibels::decibelsToGain (volumeParam.load()));
        for (int i = 0; i < n; ++i)
        {
            const float gi = gain.getNextValue();
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, buffer.getSample (ch, i) * gi);
        }
    }
}
