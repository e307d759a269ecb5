// Renders eight held voices at 48 kHz in 512-sample blocks and, under callgrind with
// --instr-atstart=no, counts instructions inside processBlock only.
//   kelo_render_cost [seconds]
#include "PluginProcessor.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double seconds = argc > 1 ? std::atof (argv[1]) : 2.0;
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    const int blocks = static_cast<int> (seconds * sampleRate / blockSize);

    KeloProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int block = 0; block < blocks; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            for (int key : { 36, 43, 48, 52, 55, 59, 62, 64 })
                midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);

        CALLGRIND_START_INSTRUMENTATION;
        processor.processBlock (buffer, midi);
        CALLGRIND_STOP_INSTRUMENTATION;
    }

    std::printf ("voice-samples %lld\n", 8LL * blocks * blockSize);
    return 0;
}
