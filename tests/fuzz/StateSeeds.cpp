// Writes the state fuzzer's seeds into the folder given: states the plug-in saved
// itself (defaults, every factory program, a tweaked sound), partial and foreign trees,
// odd values, and truncated blobs.
#include "PluginProcessor.h"

#include <cstdio>
#include <limits>

namespace
{
    // The plug-in's own saved bytes, the same form a host would store.
    juce::MemoryBlock save (KeloProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // The false argument makes the stream write from the block's start rather than append. The
    // flush ensures every byte is in the block before it is returned. The bytes are a bare
    // ValueTree stream, not something the plug-in saved itself.
    juce::MemoryBlock serialise (const juce::ValueTree& tree)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        tree.writeToStream (out);
        out.flush();
        return block;
    }

    // Builds one PARAM child with id and value properties. Because value is any var, callers can
    // give it types and magnitudes the plug-in never writes.
    juce::ValueTree param (const juce::String& id, const juce::var& value)
    {
        return juce::ValueTree ("PARAM", { { "id", id }, { "value", value } });
    }
}

int main (int argc, char** argv)
{
    // Returns 2 on wrong usage, and 1 when the folder or any seed file cannot be written.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }

    // A relative argument resolves against the working directory. An absolute one is used as it
    // stands.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! folder.createDirectory())
        return 1;

    std::vector<std::pair<juce::String, juce::MemoryBlock>> seeds;
    KeloProcessor p;
    const auto defaults = save (p);
    seeds.emplace_back ("default", defaults);

    // Each factory program is selected and saved in turn, which leaves the processor on the last
    // program before the tweak below.
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        p.setCurrentProgram (i);
        seeds.emplace_back ("program-" + juce::String (i), save (p));
    }

    // The same flip across 0.5 the fuzzer uses, but to 0.93 and 0.04, so the tweaked seed differs
    // from the fuzzer's known sound.
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost (parameter->getValue() < 0.5f ? 0.93f : 0.04f);
    seeds.emplace_back ("tweaked", save (p));

    // Covers only some parameters, gives shape as an integer, and adds an id no parameter has.
    juce::ValueTree partial ("PARAMETERS");
    partial.appendChild (param ("cutoff", 440.0), nullptr);
    partial.appendChild (param ("shape", 3), nullptr);
    partial.appendChild (param ("no-such-parameter", 1.0), nullptr);
    seeds.emplace_back ("partial", serialise (partial));

    // A root type other than PARAMETERS, carrying a program property and a parameter.
    juce::ValueTree foreign ("SOMEONE_ELSES_STATE", { { "program", 2 } });
    foreign.appendChild (param ("cutoff", 100.0), nullptr);
    seeds.emplace_back ("foreign", serialise (foreign));

    const auto inf = std::numeric_limits<double>::infinity();
    // Every child stresses a different case: NaN, both infinities, a huge and a negative number,
    // string, bool, void and array values, a duplicated pw, a numeric id, a PARAM without a value
    // nested inside another child, and an out-of-range program property.
    juce::ValueTree odd ("PARAMETERS", { { "program", 77 } });
    odd.appendChild (param ("cutoff", std::numeric_limits<double>::quiet_NaN()), nullptr);
    odd.appendChild (param ("reso", inf), nullptr);
    odd.appendChild (param ("volume", -inf), nullptr);
    odd.appendChild (param ("attack", 1.0e30), nullptr);
    odd.appendChild (param ("release", -5.0), nullptr);
    odd.appendChild (param ("shape", "Pulse"), nullptr);
    odd.appendChild (param ("drive", true), nullptr);
    odd.appendChild (param ("glide", juce::var()), nullptr);
    odd.appendChild (param ("sub", juce::var (juce::Array<juce::var> { 1, 2 })), nullptr);
    odd.appendChild (param ("pw", 0.3), nullptr);
    odd.appendChild (param ("pw", 0.9), nullptr);
    odd.appendChild (juce::ValueTree ("PARAM", { { "id", 5 }, { "value", 0.5 } }), nullptr);
    odd.appendChild (juce::ValueTree ("NESTED", {}, { juce::ValueTree ("PARAM", { { "id", "sustain" } }) }), nullptr);
    seeds.emplace_back ("odd-values", serialise (odd));

    // Cuts the default state short. If it were 200 bytes, the seeds would keep 1, 5, 100 and 199
    // bytes.
    for (size_t length : { size_t { 1 }, size_t { 5 }, defaults.getSize() / 2, defaults.getSize() - 1 })
        seeds.emplace_back ("truncated-" + juce::String ((int) length), juce::MemoryBlock (defaults.getData(), length));

    // Each seed is written to "<name>.state", replacing any file already there.
    for (const auto& [name, block] : seeds)
        if (! folder.getChildFile (name + ".state").replaceWithData (block.getData(), block.getSize()))
            return 1;

    std::printf ("%d seeds in %s\n", (int) seeds.size(), folder.getFullPathName().toRawUTF8());
    return 0;
}
