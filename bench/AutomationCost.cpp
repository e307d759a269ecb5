// Plays a phrase through the built bundle's VST3 interfaces at 48 kHz, with the host's
// automation in one of six densities, for callgrind (--instr-atstart=no) to count the
// process calls alone, not the host's filling of the queues (scripts/automation-cost.sh):
//   none   no parameter points;
//   start  a point for each of the fourteen parameters at every block's start, all but
//          the shape moving (as a host that cuts its own cycles at the automation's
//          breakpoints sends it);
//   ramp   each of them moving, a point at every block's start and one at its last
//          sample (as a host that sends each block's stretch of a lane sends it);
//   every  a point for each of the fourteen parameters at every sample;
//   cutoff a point for each at every block's start, the cutoff alone moving (a filter
//          sweep over a held chord leaves the envelopes at rest);
//   alone  the cutoff's queue alone, a point at every block's start (as a host sends one
//          automated parameter).
//   kelo_automation_cost [held|short] [none|start|ramp|every|cutoff|alone] [seconds] [block size] [bundle]
// The moving values stay close to the defaults, so all six sound alike.
#include "DirectHost.h"
#include "Parameters.h"
#include "Phrases.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    struct Moving
    {
        kelo::vst3::ParamID id;
        double centre;
        bool moves;
    };

    double valueAt (const Moving& p, long long t, size_t index)
    {
        if (! p.moves)
            return p.centre;

        const auto swing = 0.03 * std::sin (static_cast<double> (t) * 2.0e-4 + static_cast<double> (index));
        return std::clamp (p.centre + swing, 0.0, 1.0);
    }

    void addNotes (bench::Phrase phrase, long long start, int length, kelo::vst3::EventList& events)
    {
        juce::MidiBuffer midi;
        bench::addEvents (phrase, start, length, midi);

        for (const auto metadata : midi)
        {
            const auto message = metadata.getMessage();

            if (message.isNoteOn())
                events.noteOn (metadata.samplePosition, static_cast<int16_t> (message.getNoteNumber()),
                               message.getFloatVelocity());
            else if (message.isNoteOff())
                events.noteOff (metadata.samplePosition, static_cast<int16_t> (message.getNoteNumber()));
        }
    }
}

int main (int argc, char** argv)
{
    const auto phrase = bench::phraseNamed (argc > 1 ? argv[1] : "held");
    const std::string mode = argc > 2 ? argv[2] : "none";
    const double seconds = argc > 3 ? std::atof (argv[3]) : 2.0;
    const int blockSize = argc > 4 ? std::max (1, std::atoi (argv[4])) : 512;

    if (mode != "none" && mode != "start" && mode != "ramp" && mode != "every" && mode != "cutoff" && mode != "alone")
    {
        std::fprintf (stderr, "automation: none, start, ramp, every, cutoff or alone, not %s\n", mode.c_str());
        return 2;
    }

    std::string error;
    auto plugin = kelo::vst3::Plugin::load (argc > 5 ? argv[5] : KELO_VST3_BUNDLE, error);

    if (plugin == nullptr || ! plugin->prepare (bench::sampleRate, blockSize))
    {
        std::fprintf (stderr, "cannot load the bundle: %s\n", error.c_str());
        return 1;
    }

    std::vector<Moving> parameters;
    for (const auto& definition : Params::all)
    {
        const auto id = plugin->idOf (definition.name);
        const bool cutoffOnly = mode == "cutoff" || mode == "alone";
        const bool moves = cutoffOnly ? std::strcmp (definition.id, Params::ID::cutoff) == 0
                                      : std::strcmp (definition.id, Params::ID::shape) != 0;

        if (moves || mode != "alone")
            parameters.push_back ({ id, plugin->controller->getParamNormalized (id), moves });
    }

    const auto end = static_cast<long long> (seconds * bench::sampleRate);
    long long frames = 0;

    for (long long t = 0; t < end; t += blockSize)
    {
        const auto length = static_cast<int> (std::min<long long> (blockSize, end - t));
        kelo::vst3::EventList events;
        kelo::vst3::ParamChanges changes;
        addNotes (phrase, t, length, events);

        for (size_t p = 0; p < parameters.size() && mode != "none"; ++p)
        {
            const auto step = mode == "every" ? 1 : length;

            for (int i = 0; i < length; i += step)
                changes.add (parameters[p].id, i, valueAt (parameters[p], t + i, p));

            if (mode == "ramp" && length > 1)
                changes.add (parameters[p].id, length - 1, valueAt (parameters[p], t + length - 1, p));
        }

        CALLGRIND_START_INSTRUMENTATION;
        plugin->process (length, &changes, &events);
        CALLGRIND_STOP_INSTRUMENTATION;
        frames += length;
    }

    std::printf ("frames %lld\n", frames);
    return 0;
}
