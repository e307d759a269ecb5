#include "KeloSynth.h"

#include "tiv/syn/Lanes.h"

#include <algorithm>

#if defined (__x86_64__) && defined (__GNUC__) && ! defined (__clang__)
 #define KELO_AVX2_LANES 1
#else
 #define KELO_AVX2_LANES 0
#endif

#if defined (__GNUC__) && ! defined (__clang__)
 #pragma GCC diagnostic ignored "-Wpsabi"   // 32-byte vectors only ever travel inside AVX2 code
#endif

namespace
{
    using namespace tiv::syn::lanes;
    using Osc = tiv::syn::PolyBlepOsc;

    // Frames per pass: the envelopes of the pass are computed first, voice by voice,
    // by the framework's envelope; then all lanes run through the pass together.
    constexpr int passLength = 64;

    // The lanes' state between passes, one element per lane.
    struct LaneData
    {
        alignas (32) double phase[width], increment[width], subPhase[width], subIncrement[width];
        alignas (32) double sinPhase[width], cosPhase[width], sinStep[width], cosStep[width];
        alignas (32) double pulseWidth[width], radiansPerHz[width];
        Float ic1eq, ic2eq, g, a1, a2, a3, lastLevel;
        Float gain, subLevel, cutoff, envAmount, keyOctaves, damping, nyquistLimit;
    };

    template <typename D, int shape>
    TIV_LANES_INLINE D mainOscillator (D p, D dt, D w) noexcept
    {
        if constexpr (shape == Osc::saw)
        {
            const D naive = 2.0 * p - 1.0;
            return nearEdge (p, dt) ? naive - polyBlep (p, dt) : naive;
        }
        else if constexpr (shape == Osc::pulse)
        {
            const D naive = select (p < w, splat<D> (1.0), splat<D> (-1.0));
            D t2 = (1.0 - w) + p;
            t2 = select (t2 >= splat<D> (1.0), t2 - 1.0, t2);
            const D dc = 2.0 * w - 1.0;

            // Where both residuals are zero, adding and removing them changes nothing.
            if (nearEdge (p, dt) || nearEdge (t2, dt))
                return ((naive + polyBlep (p, dt)) - polyBlep (t2, dt)) - dc;

            return naive - dc;
        }
        else if constexpr (shape == Osc::triangle)
        {
            return abs (p - 0.5) * -4.0 + 1.0;
        }
        else
        {
            return sinTwoPi (p);
        }
    }

    // One pass of frames for all lanes; each frame's outputs go to one vector.
    template <typename D, int shape>
    TIV_LANES_INLINE void renderPass (LaneData& data, const Float* levels, Float* outputs, int numFrames) noexcept
    {
        D phase, increment, subPhase, subIncrement, sinPhase, cosPhase, sinStep, cosStep, pulseWidth, radiansPerHz;
        load (data.phase, phase);
        load (data.increment, increment);
        load (data.subPhase, subPhase);
        load (data.subIncrement, subIncrement);
        load (data.sinPhase, sinPhase);
        load (data.cosPhase, cosPhase);
        load (data.sinStep, sinStep);
        load (data.cosStep, cosStep);
        load (data.pulseWidth, pulseWidth);
        load (data.radiansPerHz, radiansPerHz);

        Float ic1eq = data.ic1eq, ic2eq = data.ic2eq, lastLevel = data.lastLevel;
        Float g = data.g, a1 = data.a1, a2 = data.a2, a3 = data.a3;
        const Float gain = data.gain, subLevel = data.subLevel, cutoff = data.cutoff, envAmount = data.envAmount;
        const Float keyOctaves = data.keyOctaves, damping = data.damping, nyquistLimit = data.nyquistLimit;

        // The filter coefficients first, for the whole pass, in three loops. They follow
        // the envelope alone, so the frames do not depend on each other; split in
        // stages, each loop's chain of dependent operations is short enough for the
        // processor to overlap many frames. Recomputing a coefficient for a level that
        // has not moved gives the same value, so only a pass in which no level moves
        // is skipped.
        Float a1s[passLength], a2s[passLength], a3s[passLength];
        Mask32 moved {};

        for (int i = 0; i < numFrames; ++i)
            moved |= levels[i] != lastLevel;

        if (any (moved))
        {
            Float cutoffs[passLength], gs[passLength];

            for (int i = 0; i < numFrames; ++i)
            {
                const Float fc = exp2Float<D> (levels[i] * envAmount * 5.0f + keyOctaves) * cutoff;
                const Float audible = select (fc < splat (20.0f), splat (20.0f), min (fc, splat (20000.0f)));
                cutoffs[i] = select (audible < splat (20.0f), splat (20.0f), min (audible, nyquistLimit));
            }

            for (int i = 0; i < numFrames; ++i)
                gs[i] = toFloat (tanBelowHalfPi (toDouble<D> (cutoffs[i]) * radiansPerHz));

            for (int i = 0; i < numFrames; ++i)
            {
                a1s[i] = 1.0f / ((damping + gs[i]) * gs[i] + 1.0f);
                a2s[i] = a1s[i] * gs[i];
                a3s[i] = gs[i] * a2s[i];
            }

            lastLevel = levels[numFrames - 1];
            g = gs[numFrames - 1];
            a1 = a1s[numFrames - 1];
            a2 = a2s[numFrames - 1];
            a3 = a3s[numFrames - 1];
        }
        else
        {
            std::fill (a1s, a1s + numFrames, a1);
            std::fill (a2s, a2s + numFrames, a2);
            std::fill (a3s, a3s + numFrames, a3);
        }

        for (int i = 0; i < numFrames; ++i)
        {
            const Float level = levels[i];
            const Float main = toFloat (mainOscillator<D, shape> (phase, increment, pulseWidth));
            phase = advance (phase, increment);

            const Float sub = toFloat (sinPhase);
            subPhase = advance (subPhase, subIncrement);

            const D nextSin = sinPhase * cosStep + cosPhase * sinStep;
            cosPhase = cosPhase * cosStep - sinPhase * sinStep;
            sinPhase = nextSin;

            const Float s1 = ic1eq;
            const Float s2 = ic2eq;
            const Float d = (sub * subLevel + main) - s2;
            const Float bp = a1s[i] * s1 + a2s[i] * d;
            const Float lp = a3s[i] * d + (a2s[i] * s1 + s2);
            ic1eq = 2.0f * bp - s1;
            ic2eq = 2.0f * lp - s2;

            outputs[i] = lp * level * gain;
        }

        store (phase, data.phase);
        store (subPhase, data.subPhase);
        store (sinPhase, data.sinPhase);
        store (cosPhase, data.cosPhase);
        data.ic1eq = ic1eq;
        data.ic2eq = ic2eq;
        data.lastLevel = lastLevel;
        data.g = g;
        data.a1 = a1;
        data.a2 = a2;
        data.a3 = a3;
    }

    template <typename D>
    TIV_LANES_INLINE void renderPassOf (int shape, LaneData& data, const Float* levels, Float* outputs, int numFrames) noexcept
    {
        switch (shape)
        {
            case Osc::saw:      renderPass<D, Osc::saw> (data, levels, outputs, numFrames); break;
            case Osc::pulse:    renderPass<D, Osc::pulse> (data, levels, outputs, numFrames); break;
            case Osc::triangle: renderPass<D, Osc::triangle> (data, levels, outputs, numFrames); break;
            default:            renderPass<D, Osc::sine> (data, levels, outputs, numFrames); break;
        }
    }

    void renderPassBaseline (int shape, LaneData& data, const Float* levels, Float* outputs, int numFrames) noexcept
    {
        renderPassOf<DoublePair> (shape, data, levels, outputs, numFrames);
    }

   #if KELO_AVX2_LANES
    // The same arithmetic on 32-byte vectors; chosen at run time where the processor
    // has AVX2 (see cpuHasAvx2). FMA stays off, so results are identical.
    __attribute__ ((target ("avx2")))
    void renderPassAvx2 (int shape, LaneData& data, const Float* levels, Float* outputs, int numFrames) noexcept
    {
        renderPassOf<Double4> (shape, data, levels, outputs, numFrames);
    }
   #endif

    // Steps the first count envelopes through a pass, frame by frame. Each envelope is
    // a chain of dependent steps; written out lane by lane, the chains overlap in the
    // processor and each lane's stage switch keeps a branch of its own to predict.
    template <int count>
    void stepEnvelopes (juce::ADSR* envelopes, Float* levels, int numFrames) noexcept
    {
        juce::ADSR e0 = envelopes[0], e1, e2, e3;

        if constexpr (count > 1) e1 = envelopes[1];
        if constexpr (count > 2) e2 = envelopes[2];
        if constexpr (count > 3) e3 = envelopes[3];

        for (int i = 0; i < numFrames; ++i)
        {
            Float frame {};
            frame[0] = e0.getNextSample();
            if constexpr (count > 1) frame[1] = e1.getNextSample();
            if constexpr (count > 2) frame[2] = e2.getNextSample();
            if constexpr (count > 3) frame[3] = e3.getNextSample();
            levels[i] = frame;
        }

        envelopes[0] = e0;
        if constexpr (count > 1) envelopes[1] = e1;
        if constexpr (count > 2) envelopes[2] = e2;
        if constexpr (count > 3) envelopes[3] = e3;
    }

    // Adds the first count lanes of each frame to a channel, lane after lane, which is
    // the order in which voice after voice would have added them.
    void addLanes (float* channel, const Float* outputs, int count, int numFrames) noexcept
    {
        int i = 0;

       #if defined (__SSE2__)
        // Four frames at a time: transposed, each row holds one lane of four frames.
        for (; i + 4 <= numFrames; i += 4)
        {
            __m128 lane0 = outputs[i], lane1 = outputs[i + 1], lane2 = outputs[i + 2], lane3 = outputs[i + 3];
            _MM_TRANSPOSE4_PS (lane0, lane1, lane2, lane3);
            __m128 sum = _mm_add_ps (_mm_loadu_ps (channel + i), lane0);

            if (count > 1)
                sum = _mm_add_ps (sum, lane1);

            if (count > 2)
                sum = _mm_add_ps (sum, lane2);

            if (count > 3)
                sum = _mm_add_ps (sum, lane3);

            _mm_storeu_ps (channel + i, sum);
        }
       #endif

        for (; i < numFrames; ++i)
        {
            float sum = channel[i];

            for (int j = 0; j < count; ++j)
                sum += outputs[i][j];

            channel[i] = sum;
        }
    }
}

void renderVoiceLanes (KeloVoice* const* voices, int count, float* left, float* right, int numSamples, bool wide) noexcept
{
   #if ! KELO_AVX2_LANES
    juce::ignoreUnused (wide);
   #endif

    jassert (count >= 1 && count <= width);
    LaneData lane {};

    // Unused lanes repeat the last voice; their results are dropped.
    for (int j = 0; j < width; ++j)
    {
        const KeloVoice& v = *voices[std::min (j, count - 1)];
        const auto& setup = v.setup;

        // As the scalar loop's first sample: the increments from the settled pitch, the
        // sub-oscillator's sine seeded from its phase, and the step of its rotation.
        const double frequency = v.bendRatio * v.currentFrequency;
        const double increment = frequency * (1.0 / v.osc.sampleRate);
        const double subIncrement = frequency * (0.5 / v.subOsc.sampleRate);
        const double step = 6.283185307179586 * subIncrement;

        lane.phase[j] = v.osc.phase;
        lane.increment[j] = increment;
        lane.subPhase[j] = v.subOsc.phase;
        lane.subIncrement[j] = subIncrement;
        lane.sinPhase[j] = tiv::syn::sinTwoPi (v.subOsc.phase);
        lane.cosPhase[j] = tiv::syn::cosTwoPi (v.subOsc.phase);
        lane.sinStep[j] = tiv::syn::sinQuadrant (step);
        lane.cosStep[j] = tiv::syn::cosQuadrant (step);
        lane.pulseWidth[j] = static_cast<double> (v.osc.pulseWidth);
        lane.radiansPerHz[j] = setup.radiansPerHz;
        lane.ic1eq[j] = v.filter.ic1eq;
        lane.ic2eq[j] = v.filter.ic2eq;
        lane.lastLevel[j] = -1.0f;
        lane.gain[j] = v.velocityGain;
        lane.subLevel[j] = setup.subLevel;
        lane.cutoff[j] = setup.cutoff;
        lane.envAmount[j] = setup.envAmount;
        lane.keyOctaves[j] = setup.keyOctaves;
        lane.damping[j] = setup.damping;
        lane.nyquistLimit[j] = setup.nyquistLimit;
    }

    // The envelopes run ahead of the lanes, one pass at a time. A level that repeats is
    // a fixed point of the envelope (sustain, idle, or a step too small to move it):
    // every later step returns it unchanged. So where the voice alone stops stepping
    // its envelope at the first repeat, stepping on gives the same levels and leaves
    // the same envelope behind; and once every lane repeats, the steps are skipped.
    juce::ADSR envelopes[width];

    for (int j = 0; j < count; ++j)
        envelopes[j] = voices[j]->adsr;

    Float lastLevel {}, levelBefore {};
    bool allHeld = false;
    const int shape = voices[0]->setup.shape;

    for (int start = 0; start < numSamples; start += passLength)
    {
        const int numFrames = std::min (passLength, numSamples - start);
        Float levels[passLength];
        Float outputs[passLength];

        if (allHeld)
        {
            std::fill (levels, levels + numFrames, lastLevel);
        }
        else
        {
            switch (count)
            {
                case 4:  stepEnvelopes<4> (envelopes, levels, numFrames); break;
                case 3:  stepEnvelopes<3> (envelopes, levels, numFrames); break;
                case 2:  stepEnvelopes<2> (envelopes, levels, numFrames); break;
                default: stepEnvelopes<1> (envelopes, levels, numFrames); break;
            }

            levelBefore = numFrames > 1 ? levels[numFrames - 2] : lastLevel;
            lastLevel = levels[numFrames - 1];
            allHeld = start > 0 || numFrames > 1 ? ! any (lastLevel != levelBefore) : false;
        }

       #if KELO_AVX2_LANES
        if (wide)
            renderPassAvx2 (shape, lane, levels, outputs, numFrames);
        else
       #endif
            renderPassBaseline (shape, lane, levels, outputs, numFrames);

        if (left != nullptr)
            addLanes (left + start, outputs, count, numFrames);

        if (right != nullptr)
            addLanes (right + start, outputs, count, numFrames);
    }

    for (int j = 0; j < count; ++j)
    {
        KeloVoice& v = *voices[j];
        v.osc.phase = lane.phase[j];
        v.osc.increment = lane.increment[j];
        v.subOsc.phase = lane.subPhase[j];
        v.subOsc.increment = lane.subIncrement[j];
        v.filter.ic1eq = lane.ic1eq[j];
        v.filter.ic2eq = lane.ic2eq[j];
        v.filter.g = lane.g[j];
        v.filter.k = lane.damping[j];
        v.filter.a1 = lane.a1[j];
        v.filter.a2 = lane.a2[j];
        v.filter.a3 = lane.a3[j];
        v.adsr = envelopes[j];
        v.envelopeLevel = lastLevel[j];
    }
}

bool KeloSynth::cpuHasAvx2() noexcept
{
   #if KELO_AVX2_LANES
    // Read once at load time, before any audio thread runs.
    static const bool hasAvx2 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    return hasAvx2;
   #else
    return false;
   #endif
}

void KeloSynth::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (numSamples <= 0 || lanes == Lanes::none)
    {
        juce::Synthesiser::renderVoices (buffer, startSample, numSamples);
        return;
    }

    const int numChannels = buffer.getNumChannels();
    float* const left = numChannels > 0 ? buffer.getWritePointer (0, startSample) : nullptr;
    float* const right = numChannels > 1 ? buffer.getWritePointer (1, startSample) : nullptr;

    KeloVoice* group[width] {};
    int count = 0;

    const auto flush = [&]
    {
        if (count == 0)
            return;

        renderVoiceLanes (group, count, left, right, numSamples, lanes == Lanes::wide);

        for (int j = 0; j < count; ++j)
            group[j]->endRender();

        count = 0;
    };

    for (auto* base : voices)
    {
        auto* voice = dynamic_cast<KeloVoice*> (base);

        if (voice == nullptr)
        {
            flush();
            base->renderNextBlock (buffer, startSample, numSamples);
            continue;
        }

        if (! voice->beginRender())
            continue;

        if (voice->setup.gliding)
        {
            flush();
            voice->renderSamples (left, right, numSamples);
            voice->endRender();
            continue;
        }

        if (count > 0 && voice->setup.shape != group[0]->setup.shape)
            flush();

        group[count++] = voice;

        if (count == width)
            flush();
    }

    flush();
}
