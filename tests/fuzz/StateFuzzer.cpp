// Any bytes as a saved state. Whatever they hold, every parameter must end finite and
// inside its range, what the plug-in then saves must restore to the same values, and a
// sound saved beforehand must still restore exactly.
#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    // Prints which check failed and its detail to stderr, then aborts. libFuzzer counts the abort
    // as a crash and keeps the input that caused it.
    [[noreturn]] void fail (const char* what, const juce::String& detail = {})
    {
        std::fprintf (stderr, "state fuzzer: %s %s\n", what, detail.toRawUTF8());
        std::abort();
    }

    // Gathers the raw, denormalised value of each ranged parameter from the tree state, in
    // getParameters() order. Two calls on the same processor can then be compared element by
    // element with vector equality. Parameters that are not ranged are skipped here, and
    // checkEveryParameter rejects them.
    std::vector<float> rawValues (KeloProcessor& p)
    {
        std::vector<float> values;

        for (auto* param : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
                values.push_back (p.apvts.getRawParameterValue (ranged->getParameterID())->load());

        return values;
    }

    // A NaN fails every ordered comparison, so the separate isfinite tests are what catch NaN and
    // also reject infinities. Each raw value must lie within [start, end] of its range, and each
    // normalised value within [0, 1]. The current program must be an index from 0 to
    // getNumPrograms() - 1.
    void checkEveryParameter (KeloProcessor& p)
    {
        for (auto* param : p.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
            if (ranged == nullptr)
                fail ("a parameter is not ranged");

            const auto& range = ranged->getNormalisableRange();
            const float raw = p.apvts.getRawParameterValue (ranged->getParameterID())->load();
            const float normalised = ranged->getValue();

            if (! std::isfinite (raw) || raw < range.start || raw > range.end)
                fail ("out of range:", ranged->getParameterID() + " = " + juce::String (raw));

            if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
                fail ("normalised value out of range:", ranged->getParameterID() + " = " + juce::String (normalised));
        }

        if (p.getCurrentProgram() < 0 || p.getCurrentProgram() >= p.getNumPrograms())
            fail ("program index out of range:", juce::String (p.getCurrentProgram()));
    }

    juce::MemoryBlock save (KeloProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    void restore (KeloProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    }

    struct Fixture
    {
        Fixture()
        {
            // Starting from program 3, each parameter is pushed to the far side of 0.5: a value of
            // 0.4 becomes 0.77 and 0.6 becomes 0.21. The known sound therefore differs from both
            // the defaults and the program.
            processor.setCurrentProgram (3);

            for (auto* param : processor.getParameters())
                param->setValueNotifyingHost (param->getValue() < 0.5f ? 0.77f : 0.21f);

            // Captured once. After every fuzzed input, the processor must still restore to these
            // exact bytes and values.
            known = save (processor);
            knownValues = rawValues (processor);
        }

        KeloProcessor processor;
        juce::MemoryBlock known;
        std::vector<float> knownValues;
    };

    // Never destroyed: libFuzzer may end the process from anywhere.
    Fixture& fixture()
    {
        // Built on the first input and shared by every later input in the process.
        static auto* f = new Fixture();
        return *f;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& f = fixture();
    auto& p = f.processor;

    // Each input starts from the known sound, because the previous run ended by restoring it. The
    // first input starts from the known sound because the fixture was just built.
    p.setStateInformation (data, static_cast<int> (size));
    checkEveryParameter (p);

    // Whatever was adopted survives the host's save and restore.
    const auto adopted = rawValues (p);
    // A host-style round trip: save whatever the input left behind, then load it straight back.
    restore (p, save (p));
    if (rawValues (p) != adopted)
        fail ("a saved state did not restore to what was saved");

    // Restoring the known sound after arbitrary input shows nothing from the fuzzed state leaks
    // into a later restore. It also returns the shared processor to the known sound for the next
    // input.
    restore (p, f.known);
    if (rawValues (p) != f.knownValues)
        fail ("a sound saved beforehand no longer restores exactly");

    // Compares MemoryBlocks byte for byte, so the state must serialise identically and not merely
    // give equal values.
    if (save (p) != f.known)
        fail ("a sound saved beforehand no longer saves the same bytes");

    return 0;
}
