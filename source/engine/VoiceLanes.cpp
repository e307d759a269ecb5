#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic ignored "-Wpsabi" // wide vectors only ever travel inside AVX2 or AVX-512 code
#endif

#include "VoiceLanes.h"

#include "tiv/syn/CpuFeatures.h"
#include "tiv/syn/Lanes.h"
#include "tiv/syn/VoiceArithmetic.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

// The wide forms are built for x86-64 with GCC, which inlines the lane templates into
// the AVX2 and AVX-512 functions below.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
 #define KELO_WIDE_LANES 1
#else
 #define KELO_WIDE_LANES 0
#endif

namespace
{
    using namespace tiv::syn::lanes;
    using Osc = tiv::syn::PolyBlepOsc;

    // Frames per pass: the envelopes of the pass are stepped first, by the framework's
    // envelope; then all lanes run through the pass together.
    constexpr int passLength = 64;

    // A lane form: the vector types that hold its singles and its doubles.
    template <typename FloatType, typename DoubleType>
    struct Form
    {
        using F = FloatType;
        using D = DoubleType;
    };

    using Narrow = Form<Float, DoublePair>; // four lanes, SSE2 or NEON
    using Wide = Form<Float, Double4>;      // four lanes, AVX2
    using Wide8 = Form<Float8, Double8>;    // eight lanes, AVX2
    using Widest = Form<Float8, Double8z>;  // eight lanes, AVX-512

    // Per frame, one row of lanes.
    using Rows = float[passLength][maxWidth];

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

    template <typename V, typename Array>
    TIV_LANES_INLINE V get (const Array& from) noexcept
    {
        V v;
        load (from, v);
        return v;
    }

    // What a pass is told besides the lanes' state: its length, whether the
    // sub-oscillators' sines are to be seeded from their phases first (the first pass
    // of a call), and whether every lane's level holds, so that the last row of levels
    // stands for every frame.
    struct Pass
    {
        int numFrames = 0;
        bool seed = false;
        bool levelsHeld = false;
    };

    // The frames of a pass once the filter's g of each is known: gs[i] for frame i when
    // it moves, else the one g whose coefficients a1, a2 and a3 already hold. Taken in
    // three loops over the pass (the main oscillator, then the sub-oscillator's sine
    // added in, then the filter and the gains), each with few enough values live that
    // eight lanes of doubles stay in registers; the outputs' rows carry each frame's
    // sum from one loop to the next. Every lane does the same operations in the same
    // order as in one loop.
    template <typename Lanes, int shape, bool gMoves>
    TIV_LANES_INLINE void renderFrames (typename Lanes::D& phase, typename Lanes::D& subPhase,
                                        typename Lanes::D& sinPhase, typename Lanes::D& cosPhase,
                                        typename Lanes::F& ic1eq, typename Lanes::F& ic2eq, typename Lanes::F& a1,
                                        typename Lanes::F& a2, typename Lanes::F& a3, const LaneData& data,
                                        const typename Lanes::F* gs, const float* levelRow, int levelStep,
                                        Rows& outputs, int numFrames) noexcept
    {
        using F = typename Lanes::F;
        using D = typename Lanes::D;

        {
            const D increment = get<D> (data.increment), pulseWidth = get<D> (data.pulseWidth);

            for (int i = 0; i < numFrames; ++i)
            {
                store (toFloat (mainOscillator<D, shape> (phase, increment, pulseWidth)), outputs[i]);
                phase = advance (phase, increment);
            }
        }

        {
            const D subIncrement = get<D> (data.subIncrement);
            const D sinStep = get<D> (data.sinStep), cosStep = get<D> (data.cosStep);
            const F subLevel = get<F> (data.subLevel);

            for (int i = 0; i < numFrames; ++i)
            {
                const F sub = toFloat (sinPhase);
                subPhase = advance (subPhase, subIncrement);
                tiv::syn::rotate (sinPhase, cosPhase, sinStep, cosStep);
                store (sub * subLevel + get<F> (outputs[i]), outputs[i]);
            }
        }

        const F gain = get<F> (data.gain), damping = get<F> (data.damping);

        for (int i = 0; i < numFrames; ++i, levelRow += levelStep)
        {
            if constexpr (gMoves)
                tiv::syn::tptCoefficients (gs[i], damping, a1, a2, a3);

            const F lp = tiv::syn::tptLowpass (get<F> (outputs[i]), ic1eq, ic2eq, a1, a2, a3);
            store (lp * get<F> (levelRow) * gain, outputs[i]);
        }
    }

    // One pass of frames for all lanes of a form; returns whether it worked the filter's g
    // out anew.
    template <typename Lanes, int shape>
    TIV_LANES_INLINE bool renderPass (LaneData& data, const Rows& levels, Rows& outputs, Pass pass) noexcept
    {
        using F = typename Lanes::F;
        using D = typename Lanes::D;

        // renderVoiceLanes makes no empty pass; were one asked for, it leaves the lanes be.
        const int numFrames = pass.numFrames;
        if (numFrames < 1)
            return false;

        D phase = get<D> (data.phase), subPhase = get<D> (data.subPhase);
        D sinPhase, cosPhase;

        if (pass.seed)
        {
            sinPhase = sinTwoPi (subPhase);
            cosPhase = cosTwoPi (subPhase);
        }
        else
        {
            sinPhase = get<D> (data.sinPhase);
            cosPhase = get<D> (data.cosPhase);
        }

        F ic1eq = get<F> (data.ic1eq), ic2eq = get<F> (data.ic2eq), lastLevel = get<F> (data.lastLevel);
        F g = get<F> (data.g), a1 = get<F> (data.a1), a2 = get<F> (data.a2), a3 = get<F> (data.a3);
        const D radiansPerHz = get<D> (data.radiansPerHz);
        const F cutoff = get<F> (data.cutoff), envAmount = get<F> (data.envAmount);
        const F keyOctaves = get<F> (data.keyOctaves), damping = get<F> (data.damping);
        const F nyquistLimit = get<F> (data.nyquistLimit);

        // Held levels are all in the last row; otherwise frame i's are in row i.
        const float* const levelRow = pass.levelsHeld ? levels[passLength - 1] : levels[0];
        const int levelStep = pass.levelsHeld ? 0 : maxWidth;

        // The filter's g first, for the whole pass, in two loops (the cutoff with its
        // exp2, then the tangent). It follows the envelope alone, so the frames do not
        // depend on each other; split in stages, each loop's chain of dependent
        // operations is short enough for the processor to overlap many frames. The
        // remaining coefficients come in the sample loop, whose pace the filter's
        // recursion sets, leaving room for them. Recomputing g for a level that has not
        // moved gives the same value, so only a pass in which no level moves skips it,
        // and works the coefficients out once.
        bool moved = false;

        for (int i = 0; i < (pass.levelsHeld ? 1 : numFrames) && ! moved; ++i)
            moved = any (get<F> (levelRow + i * levelStep) != lastLevel);

        // With held levels every frame has the same g (only the filter's other inputs
        // moved since it was worked out), so it is worked out once and the frames go on
        // as in a pass in which no level moves.
        const int gFrames = pass.levelsHeld ? 1 : numFrames;
        F gs[passLength];

        if (moved)
        {
            F cutoffs[passLength];
            const F low = fill<F> (20.0f), high = fill<F> (20000.0f);

            for (int i = 0; i < gFrames; ++i)
            {
                const F fc = exp2Float<D> (get<F> (levelRow + i * levelStep) * envAmount * 5.0f + keyOctaves) * cutoff;
                const F audible = select (fc < low, low, min (fc, high));
                cutoffs[i] = select (audible < low, low, min (audible, nyquistLimit));
            }

            for (int i = 0; i < gFrames; ++i)
                gs[i] = toFloat (tanBelowHalfPi (toDouble<D> (cutoffs[i]) * radiansPerHz));

            lastLevel = get<F> (levelRow + (gFrames - 1) * levelStep);
            g = gs[gFrames - 1];
        }

        if (moved && gFrames > 1)
        {
            renderFrames<Lanes, shape, true> (phase, subPhase, sinPhase, cosPhase, ic1eq, ic2eq, a1, a2, a3, data, gs,
                                              levelRow, levelStep, outputs, numFrames);
        }
        else
        {
            tiv::syn::tptCoefficients (g, damping, a1, a2, a3);
            renderFrames<Lanes, shape, false> (phase, subPhase, sinPhase, cosPhase, ic1eq, ic2eq, a1, a2, a3, data,
                                               nullptr, levelRow, levelStep, outputs, numFrames);
        }

        store (phase, data.phase);
        store (subPhase, data.subPhase);
        store (sinPhase, data.sinPhase);
        store (cosPhase, data.cosPhase);
        store (ic1eq, data.ic1eq);
        store (ic2eq, data.ic2eq);
        store (lastLevel, data.lastLevel);
        store (g, data.g);
        store (a1, data.a1);
        store (a2, data.a2);
        store (a3, data.a3);
        return moved;
    }

    template <typename Lanes>
    TIV_LANES_INLINE bool renderPassOf (int shape, LaneData& data, const Rows& levels, Rows& outputs,
                                        Pass pass) noexcept
    {
        switch (shape)
        {
            case Osc::saw: return renderPass<Lanes, Osc::saw> (data, levels, outputs, pass);
            case Osc::pulse: return renderPass<Lanes, Osc::pulse> (data, levels, outputs, pass);
            case Osc::triangle: return renderPass<Lanes, Osc::triangle> (data, levels, outputs, pass);
            default: return renderPass<Lanes, Osc::sine> (data, levels, outputs, pass);
        }
    }

    bool renderPassNarrow (int shape, LaneData& data, const Rows& levels, Rows& outputs, Pass pass) noexcept
    {
        return renderPassOf<Narrow> (shape, data, levels, outputs, pass);
    }

#if KELO_WIDE_LANES
    // The same arithmetic on 32-byte vectors; chosen at run time where the processor
    // has AVX2 (see isAvailable). FMA stays off, so results are identical.
    __attribute__ ((target ("avx2"))) bool renderPassWide (int shape, LaneData& data, const Rows& levels, Rows& outputs,
                                                           Pass pass) noexcept
    {
        return renderPassOf<Wide> (shape, data, levels, outputs, pass);
    }

    __attribute__ ((target ("avx2"))) bool renderPassWide8 (int shape, LaneData& data, const Rows& levels,
                                                            Rows& outputs, Pass pass) noexcept
    {
        return renderPassOf<Wide8> (shape, data, levels, outputs, pass);
    }

    // Eight lanes with the doubles in 64-byte vectors, where the processor has AVX-512.
    __attribute__ ((target ("avx512f"))) bool renderPassWidest (int shape, LaneData& data, const Rows& levels,
                                                                Rows& outputs, Pass pass) noexcept
    {
        return renderPassOf<Widest> (shape, data, levels, outputs, pass);
    }
#endif

    // Steps the envelopes of count voices through a pass, four lanes to a vector, each
    // into its lane's column; unused lanes read zeros. Every lane adds its stage's step
    // (minus the rate where the level falls: the same operation), a sustaining lane
    // takes its sustain level, as Envelope::getNextSample does; a step that reaches its
    // stage's limit is taken again by getNextSample itself, which ends the stage.
    void stepEnvelopes (KeloVoice* const* voices, int count, Rows& levels, int numFrames) noexcept
    {
        using Stage = tiv::syn::Envelope::Stage;
        const float never = std::numeric_limits<float>::quiet_NaN(); // no level compares with it

        for (int first = 0; first < count; first += width)
        {
            alignas (16) float level[width], step[width], high[width], low[width], sustain[width];
            alignas (16) std::int32_t sustaining[width];

            // What a lane's stage adds and where it ends; unused lanes stay at zero.
            const auto setUp = [&] (int j)
            {
                const tiv::syn::Envelope* e = first + j < count ? &voices[first + j]->adsr : nullptr;
                const Stage stage = e != nullptr ? e->stage : Stage::idle;
                level[j] = stage == Stage::idle ? 0.0f : e->level;
                step[j] = stage == Stage::attack    ? e->attackRate
                          : stage == Stage::decay   ? -e->decayRate
                          : stage == Stage::release ? -e->releaseRate
                                                    : -0.0f; // adds nothing, even to -0
                high[j] = stage == Stage::attack ? 1.0f : never;
                low[j] = stage == Stage::decay ? e->parameters.sustain : stage == Stage::release ? 0.0f : never;
                sustain[j] = stage == Stage::sustain ? e->parameters.sustain : 0.0f;
                sustaining[j] = stage == Stage::sustain ? -1 : 0;
            };

            for (int j = 0; j < width; ++j)
                setUp (j);

            Float v, add, top, bottom, held;
            Mask32 holds;

            // The lanes' levels and stages, from the arrays setUp fills.
            const auto take = [&]
            {
                v = get<Float> (level);
                add = get<Float> (step);
                top = get<Float> (high);
                bottom = get<Float> (low);
                held = get<Float> (sustain);
                std::memcpy (&holds, sustaining, sizeof (holds));
            };

            const auto stepped = [&] (Float x) { return select (holds, held, x + add); };
            const auto pastALimit = [&] (Float x) { return any ((x >= top) | (x <= bottom)); };

            take();

            // A lane's level only moves towards its stage's limit, so a run of frames that
            // ends short of every limit reached none inside: such a run is stepped
            // without looking. A run that ends past one is stepped again frame by frame.
            constexpr int runLength = 8;

            for (int start = 0; start < numFrames; start += runLength)
            {
                const int end = std::min (numFrames, start + runLength);
                Float w = v;

                for (int i = start; i < end; ++i)
                {
                    w = stepped (w);
                    store (w, &levels[i][first]);
                }

                if (! pastALimit (w))
                {
                    v = w;
                    continue;
                }

                for (int i = start; i < end; ++i)
                {
                    const Float before = v;
                    v = stepped (v);

                    if (pastALimit (v))
                    {
                        // The lanes that reached a limit take this step again in their envelope.
                        alignas (16) float was[width];
                        store (before, was);
                        store (v, level);

                        for (int j = 0; j < width && first + j < count; ++j)
                        {
                            if (! (level[j] >= high[j] || level[j] <= low[j]))
                                continue;

                            auto& e = voices[first + j]->adsr;
                            e.level = was[j];
                            const float next = e.getNextSample();
                            setUp (j);
                            level[j] = next;
                        }

                        take();
                    }

                    store (v, &levels[i][first]);
                }
            }

            store (v, level);

            for (int j = 0; j < width && first + j < count; ++j)
                voices[first + j]->adsr.level = level[j];
        }
    }

    // Adds the first count lanes of each frame to each channel given (either may be null),
    // lane after lane, which is the order in which voice after voice would have added them.
    template <int count>
    void addLanesOf (float* left, float* right, const Rows& outputs, int numFrames) noexcept
    {
        int i = 0;

#if defined(__SSE2__)
        // Four frames at a time: transposed, each row holds one lane of four frames. The
        // rows serve both channels, each summed from its own samples.
        for (; i + 4 <= numFrames; i += 4)
        {
            const __m128 zero = _mm_setzero_ps();
            __m128 sumLeft = left != nullptr ? _mm_loadu_ps (left + i) : zero;
            __m128 sumRight = right != nullptr ? _mm_loadu_ps (right + i) : zero;

            for (int first = 0; first < count; first += 4)
            {
                __m128 lane0 = _mm_load_ps (&outputs[i][first]), lane1 = _mm_load_ps (&outputs[i + 1][first]);
                __m128 lane2 = _mm_load_ps (&outputs[i + 2][first]), lane3 = _mm_load_ps (&outputs[i + 3][first]);
                _MM_TRANSPOSE4_PS (lane0, lane1, lane2, lane3);
                const __m128 rows[] = { lane0, lane1, lane2, lane3 };

                for (int r = 0; r < 4 && first + r < count; ++r)
                {
                    sumLeft = _mm_add_ps (sumLeft, rows[r]);
                    sumRight = _mm_add_ps (sumRight, rows[r]);
                }
            }

            if (left != nullptr)
                _mm_storeu_ps (left + i, sumLeft);

            if (right != nullptr)
                _mm_storeu_ps (right + i, sumRight);
        }
#endif

        for (float* channel : { left, right })
        {
            if (channel == nullptr)
                continue;

            for (int frame = i; frame < numFrames; ++frame)
            {
                float sum = channel[frame];

                for (int j = 0; j < count; ++j)
                    sum += outputs[frame][j];

                channel[frame] = sum;
            }
        }
    }

    using AddLanes = void (*) (float*, float*, const Rows&, int) noexcept;

    // The adding loop for a number of voices, its lane checks resolved when compiled.
    AddLanes addLanesFor (int count) noexcept
    {
        static constexpr AddLanes forms[] = { addLanesOf<1>, addLanesOf<2>, addLanesOf<3>, addLanesOf<4>,
                                              addLanesOf<5>, addLanesOf<6>, addLanesOf<7>, addLanesOf<8> };
        static_assert (std::size (forms) == maxWidth);
        return forms[count - 1];
    }
}

static_assert (mostLanes == maxWidth);

int maxLanes (LaneForm form) noexcept
{
    return form == LaneForm::narrow ? width : maxWidth;
}

void renderVoiceLanes (KeloVoice* const* voices, int count, float* left, float* right, int numSamples, LaneForm form,
                       const EventMarks* marks, LaneCache* cache, LaneStart laneStart) noexcept
{
    jassert (count >= 1 && count <= maxLanes (form));
    juce::ignoreUnused (form); // the wide forms exist only in x86-64 builds
    const int lanes = count > width ? maxWidth : width;
    LaneData uncached; // every lane the form reads is seeded below or by the first pass
    LaneData& lane = cache != nullptr ? cache->data : uncached;
    const bool cacheFits = cache != nullptr && cache->form == form && cache->lanes == lanes;

    // Every lane as the last call left it, its pitch too, and its set-up unless the
    // voices were set up again.
    const bool keptAll = laneStart != LaneStart::check && cacheFits;
    const bool whole = keptAll && laneStart == LaneStart::asLeft;

    // The lanes that hold their voice's state from the last call.
    bool kept[maxWidth] = {};

    for (int j = 0; j < count && cacheFits; ++j)
        kept[j] = keptAll || (cache->voices[j] == voices[j] && cache->stamps[j] == voices[j]->laneStamp);

    // As the scalar loop's first sample: the increments from the settled pitch and the
    // step of the sub-oscillator's rotation. Its sine is seeded from its phase by the
    // pass that follows, all lanes at once. Unused lanes repeat the last voice; their
    // results are dropped. A kept lane seeded from the same frequency already holds them.
    const auto seedPitch = [&] (bool keptLanesHold)
    {
        for (int j = 0; j < lanes; ++j)
        {
            KeloVoice& v = *voices[std::min (j, count - 1)];
            const double frequency = v.bendRatio * v.currentFrequency;

            if (keptLanesHold && kept[j] && lane.frequency[j] == frequency)
                continue;

            lane.frequency[j] = frequency;
            lane.increment[j] = frequency * (1.0 / v.osc.sampleRate);
            lane.subIncrement[j] = frequency * (0.5 / v.subOsc.sampleRate);
            v.rotationStep (lane.subIncrement[j], lane.sinStep[j], lane.cosStep[j]);
        }
    };

    if (! keptAll)
        seedPitch (true);

    for (int j = 0; j < lanes && ! whole; ++j)
    {
        KeloVoice& v = *voices[std::min (j, count - 1)];
        const auto& setup = v.setup;

        if (kept[j] && cache->setupStamps[j] == v.setupStamp)
            continue;

        if (! kept[j])
        {
            lane.phase[j] = v.osc.phase;
            lane.subPhase[j] = v.subOsc.phase;
            lane.ic1eq[j] = v.filter.ic1eq;
            lane.ic2eq[j] = v.filter.ic2eq;
            lane.g[j] = v.filter.g;
            lane.a1[j] = v.filter.a1;
            lane.a2[j] = v.filter.a2;
            lane.a3[j] = v.filter.a3;
            lane.gain[j] = v.velocityGain;
        }

        // The filter's g from the last call still holds for the same level and the same
        // inputs; the first pass then works it out only where the level has moved.
        const bool gHolds = std::memcmp (&v.gInputs, &setup.filter, sizeof (setup.filter)) == 0;
        // An unused lane's levels stay at zero: matching them, it never counts as moved.
        lane.lastLevel[j] = j >= count ? 0.0f : gHolds ? v.gLevel : -1.0f;
        lane.pulseWidth[j] = static_cast<double> (v.osc.pulseWidth);
        lane.radiansPerHz[j] = setup.filter.radiansPerHz;
        lane.subLevel[j] = setup.subLevel;
        lane.cutoff[j] = setup.filter.cutoff;
        lane.envAmount[j] = setup.filter.envAmount;
        lane.keyOctaves[j] = setup.filter.keyOctaves;
        lane.damping[j] = setup.damping;
        lane.nyquistLimit[j] = setup.filter.nyquistLimit;
    }

    // The envelopes run ahead of the lanes, one pass at a time, each stepped where the
    // voice keeps it. A level that repeats is a fixed point of the envelope (sustain,
    // idle, or a step too small to move it): every later step returns it unchanged. So
    // where the voice alone stops stepping its envelope at the first repeat, stepping
    // on gives the same levels and leaves the same envelope behind; and a lane whose
    // last pass ended on a repeat is not stepped at all.
    bool held[maxWidth] = {};
    alignas (32) Rows levels;

    // An envelope that ended the last call at its fixed point starts this one held.
    for (int j = 0; j < count; ++j)
    {
        held[j] = voices[j]->envelopeAtRest;
        levels[passLength - 1][j] = voices[j]->envelopeLevel;
    }

    // The unused lanes read zeros: the stepping writes them in the rows it fills, and
    // the last row stands for a pass whose levels hold.
    std::fill (levels[passLength - 1] + count, levels[passLength - 1] + maxWidth, 0.0f);

    alignas (32) Rows outputs;
    const int shape = voices[0]->setup.shape;
    const auto addLanes = addLanesFor (count);

    // A pass ends at the next mark, where the voices take the wheel's moves and the
    // lanes go on as a new call would: from new increments, the sines seeded again.
    int nextMark = 0;
    const int numMarks = marks != nullptr ? marks->numMarks : 0;

    // Whether a mark seeded the pitch again, or a pass worked out g, for the store.
    bool seeded = false, gWorked = false;

    for (int start = 0, numFrames = 0; start < numSamples; start += numFrames)
    {
        // Marks come in order of their offsets; one at or before where the lanes are
        // (out of order, or a second at one sample) is taken here, as the voice alone
        // takes it, and one past the call's end is left to the next call. So every
        // pass has a frame, and none runs past the end.
        bool atMark = false;

        for (; nextMark < numMarks && marks->marks[nextMark].offset <= start; ++nextMark)
        {
            for (int j = 0; j < count; ++j)
            {
                voices[j]->takeMark (*marks, marks->marks[nextMark]);
                voices[j]->refreshBendRatio (j > 0 ? voices[j - 1] : nullptr);
            }

            atMark = true;
        }

        if (atMark)
            seedPitch (false);

        seeded = seeded || atMark;

        const int end = nextMark < numMarks ? std::min (marks->marks[nextMark].offset, numSamples) : numSamples;
        Pass pass;
        pass.numFrames = numFrames = std::min (passLength, end - start);
        pass.seed = start == 0 || atMark;
        pass.levelsHeld = std::all_of (held, held + count, [] (bool h) { return h; });

        // With every level held, the last row stands for all frames and nothing moves.
        // Otherwise every lane is stepped, a held one too: at its fixed point, a step
        // returns its level and leaves its envelope as it was.
        if (! pass.levelsHeld)
        {
            stepEnvelopes (voices, count, levels, numFrames);

            for (int j = 0; j < count; ++j)
            {
                const float before = numFrames > 1 ? levels[numFrames - 2][j] : levels[passLength - 1][j];
                held[j] = start + numFrames > 1 && levels[numFrames - 1][j] == before;
            }

            // Kept where the next pass and the voices' write-back look for it.
            std::copy (levels[numFrames - 1], levels[numFrames - 1] + maxWidth, levels[passLength - 1]);
        }

#if KELO_WIDE_LANES
        if (form == LaneForm::widest && lanes == maxWidth)
            gWorked |= renderPassWidest (shape, lane, levels, outputs, pass);
        else if (form != LaneForm::narrow && lanes == maxWidth)
            gWorked |= renderPassWide8 (shape, lane, levels, outputs, pass);
        else if (form != LaneForm::narrow)
            gWorked |= renderPassWide (shape, lane, levels, outputs, pass);
        else
#endif
            gWorked |= renderPassNarrow (shape, lane, levels, outputs, pass);

        addLanes (left != nullptr ? left + start : nullptr, right != nullptr ? right + start : nullptr, outputs,
                  numFrames);
    }

    // The voices take back what moved. Their increments, filter coefficients and g came
    // from the last store, as these lanes did, and move only with a new pitch, set-up or g.
    const bool coefficientsMoved = ! whole || seeded || gWorked;

    for (int j = 0; j < count; ++j)
    {
        KeloVoice& v = *voices[j];
        v.osc.phase = lane.phase[j];
        v.subOsc.phase = lane.subPhase[j];
        v.filter.ic1eq = lane.ic1eq[j];
        v.filter.ic2eq = lane.ic2eq[j];
        v.envelopeLevel = levels[passLength - 1][j];
        v.envelopeAtRest = held[j];

        if (coefficientsMoved)
        {
            v.osc.increment = lane.increment[j];
            v.subOsc.increment = lane.subIncrement[j];
            v.filter.g = lane.g[j];
            v.gInputs = v.setup.filter;
            v.gLevel = lane.lastLevel[j];
            v.filter.k = lane.damping[j];
            v.filter.a1 = lane.a1[j];
            v.filter.a2 = lane.a2[j];
            v.filter.a3 = lane.a3[j];
        }

        // Rendered in other lanes meanwhile, the voice would not be what these hold.
        ++v.laneStamp;
    }

    if (cache == nullptr)
        return;

    // The same voices in the same lanes: only their stamps moved.
    if (keptAll)
    {
        for (int j = 0; j < count; ++j)
        {
            cache->stamps[j] = voices[j]->laneStamp;
            cache->setupStamps[j] = voices[j]->setupStamp;
        }

        return;
    }

    // An unused lane has followed its voice with levels of zero: it holds no voice's state.
    for (int j = 0; j < maxWidth; ++j)
    {
        cache->voices[j] = j < count ? voices[j] : nullptr;
        cache->stamps[j] = j < count ? voices[j]->laneStamp : 0;
        cache->setupStamps[j] = j < count ? voices[j]->setupStamp : 0;
    }

    cache->form = form;
    cache->lanes = lanes;
}

bool isAvailable (LaneForm form) noexcept
{
    switch (form)
    {
        case LaneForm::wide: return KELO_WIDE_LANES && tiv::syn::cpu::hasAvx2();
        case LaneForm::widest: return KELO_WIDE_LANES && tiv::syn::cpu::hasQuickAvx512();
        default: return true;
    }
}

LaneForm widestAvailable() noexcept
{
    return isAvailable (LaneForm::widest) ? LaneForm::widest
           : isAvailable (LaneForm::wide) ? LaneForm::wide
                                          : LaneForm::narrow;
}
