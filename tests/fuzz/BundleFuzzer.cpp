// Any bytes as a project's stored state, handed to the built bundle the way a host
// restores a project: IComponent::setState, IEditController::setComponentState, then a
// block with a note in it. Nothing may crash, and the block must come out finite.
#include "DirectHost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
    // Never destroyed: the process ends with it loaded, as a host that quits does. Run
    // among the exit handlers, its destructor would reach into the framework's statics
    // inside the module after they were gone.
    kelo::vst3::Plugin* plugin = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    std::string error;
    plugin = kelo::vst3::Plugin::load (KELO_VST3_BUNDLE, error).release();

    if (plugin == nullptr || ! plugin->prepare (48000.0, 512))
    {
        std::fprintf (stderr, "bundle fuzzer: cannot load %s: %s\n", KELO_VST3_BUNDLE, error.c_str());
        std::abort();
    }

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::vector<char> blob (reinterpret_cast<const char*> (data), reinterpret_cast<const char*> (data) + size);
    plugin->setState (blob);
    plugin->setComponentState (blob);

    kelo::vst3::EventList notes;
    notes.noteOn (0, 60, 1.0f);
    notes.noteOff (200, 60);
    plugin->process (256, nullptr, &notes);

    for (const auto& channel : plugin->output)
    {
        if (! std::all_of (channel.begin(), channel.end(), [] (float s) { return std::isfinite (s); }))
        {
            std::fprintf (stderr, "bundle fuzzer: a non-finite sample after restoring this state\n");
            std::abort();
        }
    }

    return 0;
}
