// Engine costs: the oscillator alone, one voice, and the whole engine with eight
// voices held or playing sixteen short notes a second, in each lane form (0: every
// voice alone, 1: 16-byte lanes, 2: 32-byte lanes with AVX2, 3: 64-byte doubles with
// AVX-512; a form the processor lacks is skipped).
// Run: build/bench/kelo_bench
#include "EngineRig.h"
#include "Phrases.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    const int chord[] = { 36, 43, 48, 52, 55, 59, 62, 64 };

    void oscillator (benchmark::State& state)
    {
        tiv::syn::PolyBlepOsc osc;
        osc.waveform = static_cast<int> (state.range (0));
        osc.increment = 220.0 / sampleRate;
        osc.pulseWidth = 0.3f;
        float sum = 0.0f;

        for (auto _ : state)
        {
            for (int i = 0; i < blockSize; ++i)
                sum += osc.next();
            benchmark::DoNotOptimize (sum);
        }

        state.SetItemsProcessed (state.iterations() * blockSize);
        state.counters["ns/sample"] = benchmark::Counter (static_cast<double> (state.iterations() * blockSize),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    void addCounters (benchmark::State& state, int voices)
    {
        const auto frames = static_cast<double> (state.iterations() * blockSize);
        state.counters["ns/voice-sample"] =
            benchmark::Counter (frames * voices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        // seconds of audio per second of CPU
        state.counters["realtime"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
    }

    void oneVoice (benchmark::State& state)
    {
        EngineRig engine;
        engine.prepare (sampleRate);
        auto* voice = dynamic_cast<KeloVoice*> (engine.synth.getVoice (0));
        voice->startNote (48, 0.8f, engine.synth.getSound (0).get(), 8192);
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (auto _ : state)
        {
            buffer.clear();
            voice->renderNextBlock (buffer, 0, blockSize);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        addCounters (state, 1);
    }

    // A prepared engine in the benchmark's lane form, or null, the run skipped, where the
    // processor lacks that form's instructions.
    std::unique_ptr<EngineRig> prepared (benchmark::State& state)
    {
        const auto form = static_cast<KeloSynth::Lanes> (state.range (0));
        if ((form == KeloSynth::Lanes::wide && ! isAvailable (KeloSynth::Lanes::wide))
            || (form == KeloSynth::Lanes::widest && ! isAvailable (KeloSynth::Lanes::widest)))
        {
            state.SkipWithError ("the processor lacks this lane form's instructions");
            return nullptr;
        }

        auto engine = std::make_unique<EngineRig>();
        engine->synth.lanes = form;
        engine->prepare (sampleRate);
        return engine;
    }

    void fullBlockEightVoices (benchmark::State& state)
    {
        auto engine = prepared (state);
        if (engine == nullptr)
            return;

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int key : chord)
            midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
        engine->render (buffer, midi);

        for (auto _ : state)
        {
            juce::MidiBuffer none;
            engine->render (buffer, none);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        addCounters (state, 8);
    }

    // One note every 3000 samples, each held for eight of those steps, so eight voices
    // sound and their envelopes never rest.
    void shortNotesEightVoices (benchmark::State& state)
    {
        auto engine = prepared (state);
        if (engine == nullptr)
            return;

        juce::AudioBuffer<float> buffer (2, blockSize);
        long long t = 0;

        for (auto _ : state)
        {
            state.PauseTiming();
            juce::MidiBuffer midi;

            for (int i = 0; i < blockSize; ++i, ++t)
            {
                if (t % 3000 != 0)
                    continue;

                const auto step = static_cast<int> (t / 3000);
                if (step >= 8)
                    midi.addEvent (juce::MidiMessage::noteOff (1, chord[(step - 8) % 8]), i);
                midi.addEvent (juce::MidiMessage::noteOn (1, chord[step % 8], (juce::uint8) 100), i);
            }

            state.ResumeTiming();
            engine->render (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        addCounters (state, 8);
    }

    // Each phrase of Phrases.h at each block size, in the widest lane form: what a host's
    // buffer size and the MIDI's density cost per voice-sample (per frame when idle).
    void phraseAtBlockSize (benchmark::State& state)
    {
        const auto phrase = static_cast<bench::Phrase> (state.range (0));
        const auto size = static_cast<int> (state.range (1));
        EngineRig engine;
        engine.prepare (sampleRate);
        juce::AudioBuffer<float> buffer (2, size);
        juce::MidiBuffer midi;
        long long t = 0, voiceSamples = 0, frames = 0;

        for (; t < bench::settling (phrase); t += size)
        {
            midi.clear();
            bench::addEvents (phrase, t, size, midi);
            engine.render (buffer, midi);
        }

        // The phrase's events are made in the timed loop too: pausing the timer every
        // block would cost more than a small block's rendering, and making them costs
        // a few instructions a sample.
        for (auto _ : state)
        {
            midi.clear();
            bench::addEvents (phrase, t, size, midi);
            engine.render (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));

            t += size;
            frames += size;
            for (int v = 0; v < engine.synth.getNumVoices(); ++v)
                voiceSamples += engine.synth.getVoice (v)->isVoiceActive() ? size : 0;
        }

        const auto count = phrase == bench::Phrase::idle ? frames : voiceSamples;
        state.counters[phrase == bench::Phrase::idle ? "ns/frame" : "ns/voice-sample"] =
            benchmark::Counter (static_cast<double> (count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}

BENCHMARK (oscillator)->DenseRange (0, 3)->ArgName ("waveform");
BENCHMARK (oneVoice);
BENCHMARK (fullBlockEightVoices)->DenseRange (0, 3)->ArgName ("lanes");
BENCHMARK (shortNotesEightVoices)->DenseRange (0, 3)->ArgName ("lanes");

BENCHMARK (phraseAtBlockSize)
    ->ArgsProduct ({ { 0, 1, 2, 3 }, { 16, 32, 64, 128, 512 } })
    ->ArgNames ({ "phrase", "block" });

BENCHMARK_MAIN();
