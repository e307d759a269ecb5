/*
 * Builds and replays the test host's scripted timeline: a fixed table of scenes, each with a start
 * time in seconds and the output it expects, plus a list of note and parameter actions in samples.
 * prepare must run once before playback. It finds the parameters to drive through the plug-in's
 * controller and its MIDI mapping, writes every action for the scenes, then sorts them. fillBlock
 * is then called per block, in order. It hands out the actions that fall in that block, tracked by
 * nextAction, and adds sweeps of the pitch wheel and of every automatable parameter while their
 * scenes play.
 */
#include "Session.h"

#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <tuple>

namespace kelo::vst3
{
    using namespace Steinberg;
    using Output = Scene::Output;

    namespace
    {
        // In SceneId order.
        const Scene sceneTable[] = {
            { "idle", 0.0, Output::any },
            { "first note", 0.3, Output::audible },
            { "more notes than voices", 0.6, Output::audible },
            { "pedal, wheel, all notes off", 1.1, Output::audible },
            { "every parameter automated", 1.7, Output::audible },
            { "program changes", 2.3, Output::audible },
            { "on-screen keys", 3.2, Output::audibleWithEditor },
            { "editor reopened while playing", 3.8, Output::audible },
            { "bypass", 4.6, Output::any },
            { "release", 4.9, Output::any },
            { "idle again", 5.2, Output::silent },
            { "end", 5.5, Output::any },
        };

        int64_t toSample (double seconds)
        {
            // Rounds to the nearest sample at 48 kHz, e.g. 0.3 s gives 14400.
            return static_cast<int64_t> (std::llround (seconds * Session::sampleRate));
        }

        ParamValue sweep (double seconds, double rate, double phase)
        {
            // A sine with the given rate in cycles per second, shifted from 0..1 into the
            // normalised range 0..1. Phase is in cycles, so 0.25 starts at the top (1.0).
            return 0.5 + 0.5 * std::sin (2.0 * 3.141592653589793 * (seconds * rate + phase));
        }
    }

    const Scene& Session::scene (SceneId id)
    {
        // Indexes the table directly, so the table's rows must follow the enum's order.
        return sceneTable[static_cast<size_t> (id)];
    }

    int64_t Session::startSample (SceneId id)
    {
        return toSample (scene (id).start);
    }

    SceneId Session::sceneAt (int64_t sample)
    {
        // Keeps the last scene whose start is not after the sample, so the table must rise in
        // time. Any sample before 14400 (0.3 s), negative ones included, gives idle.
        auto id = SceneId::idle;

        for (auto next = 1; next <= static_cast<int> (SceneId::end); ++next)
            if (sample >= startSample (static_cast<SceneId> (next)))
                id = static_cast<SceneId> (next);

        return id;
    }

    void Session::addNote (double start, double end, int16_t pitch)
    {
        // The order field is set to 0 here and filled in by prepare just before sorting.
        actions.push_back ({ toSample (start), 0, Action::Kind::noteOn, pitch, 0, 0.0 });
        actions.push_back ({ toSample (end), 0, Action::Kind::noteOff, pitch, 0, 0.0 });
    }

    void Session::addParameter (double time, ParamID id, ParamValue value)
    {
        actions.push_back ({ toSample (time), 0, Action::Kind::parameter, 0, id, value });
    }

    bool Session::prepare (Plugin& plugin, std::string& error)
    {
        using Info = Vst::ParameterInfo;

        ParamID program = Vst::kNoParamId;
        ParamID bypass = Vst::kNoParamId;
        int32 programCount = 0;

        for (const auto& p : plugin.parameters())
        {
            // Program change is tested first, so a parameter flagged both as program and as bypass
            // counts as the program. If several parameters carry the flag, the last one seen wins.
            if ((p.flags & Info::kIsProgramChange) != 0)
            {
                program = p.id;
                // stepCount 7 means eight programs; a stepCount of 0 (continuous) gives 1 and
                // fails the check below.
                programCount = p.stepCount + 1;
            }
            else if ((p.flags & Info::kIsBypass) != 0)
                bypass = p.id;
            else if ((p.flags & Info::kCanAutomate) != 0)
                automated.push_back (p.id);
        }

        ParamID pedal = Vst::kNoParamId;
        ParamID allNotesOff = Vst::kNoParamId;
        Vst::IMidiMapping* mapping = nullptr;

        // queryInterface adds a reference on success, which is why release follows the lookups.
        if (plugin.controller->queryInterface (Vst::IMidiMapping::iid, reinterpret_cast<void**> (&mapping))
            == kResultOk)
        {
            // Assignments are looked up on bus 0, channel 0 only.
            mapping->getMidiControllerAssignment (0, 0, Vst::kCtrlSustainOnOff, pedal);
            mapping->getMidiControllerAssignment (0, 0, Vst::kPitchBend, pitchWheel);
            mapping->getMidiControllerAssignment (0, 0, Vst::kCtrlAllNotesOff, allNotesOff);
            mapping->release();
        }

        if (automated.empty() || program == Vst::kNoParamId || programCount < 2 || bypass == Vst::kNoParamId
            || pedal == Vst::kNoParamId || pitchWheel == Vst::kNoParamId || allNotesOff == Vst::kNoParamId)
        {
            error = "the controller lacks automatable, program, bypass or MIDI controller parameters";
            return false;
        }

        // Scene starts stay in seconds here; addNote and addParameter convert them to samples.
        const auto at = [] (SceneId id) { return scene (id).start; };

        // One note, the first of the session; with the editor open, the first one its
        // keyboard hears.
        addNote (at (SceneId::firstNote), at (SceneId::firstNote) + 0.25, 60);

        // Twelve notes for eight voices: the last four steal.
        for (int16_t i = 0; i < 12; ++i)
            addNote (at (SceneId::stolenVoices) + 0.02 * i, at (SceneId::controllers) - 0.05,
                     static_cast<int16_t> (48 + 2 * i));

        // Notes released under the pedal, the pedal lifted, held notes cut by
        // all-notes-off; the wheel moves within blocks meanwhile (fillBlock).
        const auto controllers = at (SceneId::controllers);
        // Pedal down at 1.1 s. The three notes end at 1.2 s, before the pedal lifts at 1.5 s, so
        // they should ring on until then.
        addParameter (controllers, pedal, 1.0);
        for (int16_t pitch : std::initializer_list<int16_t> { 48, 52, 55 })
            addNote (controllers + 0.02, controllers + 0.1, pitch);
        // The wheel is swept by fillBlock until 1.55 s, then centred at 1.6 s.
        addParameter (controllers + 0.4, pedal, 0.0);
        addParameter (controllers + 0.5, pitchWheel, 0.5);
        // Held from 1.55 s into the automation scene, so the all-notes-off at 1.65 s is what ends
        // them.
        for (int16_t pitch : std::initializer_list<int16_t> { 60, 64 })
            addNote (controllers + 0.45, at (SceneId::automation) + 0.1, pitch);
        // Sent as a change to the mapped parameter; the value written is 0.0.
        addParameter (controllers + 0.55, allNotesOff, 0.0);

        // A chord under automation of every parameter (fillBlock).
        for (int16_t pitch : std::initializer_list<int16_t> { 45, 52, 57, 64 })
            addNote (at (SceneId::automation) + 0.01, at (SceneId::programs) + 0.3, pitch);

        // Each program in turn while notes sound, and time for the longest release
        // among them before the editor's keyboard plays alone.
        for (int k = 0; k < 5; ++k)
            addParameter (at (SceneId::programs) + 0.1 * k, program,
                          static_cast<ParamValue> ((k + 1) % programCount) / (programCount - 1));

        // A line of short notes while the editor comes and goes, through the bypass.
        for (int k = 0; at (SceneId::editorReopened) + 0.05 * k < at (SceneId::release); ++k)
        {
            // Notes begin every 0.05 s but last 0.08 s, so each one overlaps the next.
            const auto start = at (SceneId::editorReopened) + 0.05 * k;
            // Pitches step by fifths and fold back into one octave: 60, 67, 62, 69, and so on. The
            // last note is cut at the start of the release scene.
            addNote (start, std::min (start + 0.08, at (SceneId::release)), static_cast<int16_t> (60 + (k * 7) % 12));
        }

        // Bypass on at 4.6 s and off at 4.8 s, while the line of notes is still playing.
        addParameter (at (SceneId::bypass), bypass, 1.0);
        addParameter (at (SceneId::bypass) + 0.2, bypass, 0.0);

        // Every parameter to its lowest, the shortest release among them, so that every
        // voice comes to rest before the end and the plug-in goes idle.
        for (auto id : automated)
            addParameter (at (SceneId::release), id, 0.0);

        // In time order; at the same time, in the order written above.
        for (size_t i = 0; i < actions.size(); ++i)
            actions[i].order = i;

        // std::sort is not stable, so the order stamp is what keeps actions at the same sample in
        // the order they were written.
        std::sort (actions.begin(), actions.end(),
                   [] (const Action& a, const Action& b)
                   { return std::tie (a.time, a.order) < std::tie (b.time, b.order); });
        return true;
    }

    void Session::fillBlock (int64_t start, int32 numSamples, EventList& events, ParamChanges& changes)
    {
        // Both outputs are emptied first, so the caller may reuse them from block to block.
        events.events.clear();
        changes.clear();

        const auto end = start + numSamples;

        // nextAction carries over between calls. A block that jumps back never sees earlier
        // actions again. Anything whose time falls before this block is still delivered, at offset
        // 0.
        for (; nextAction < actions.size() && actions[nextAction].time < end; ++nextAction)
        {
            const auto& action = actions[nextAction];
            // For a block starting at 1024, an action at sample 1100 lands at offset 76.
            const auto offset = static_cast<int32> (std::max (action.time - start, int64_t { 0 }));

            switch (action.kind)
            {
                case Action::Kind::noteOn: events.noteOn (offset, action.pitch, 0.8f); break;
                case Action::Kind::noteOff: events.noteOff (offset, action.pitch); break;
                case Action::Kind::parameter: changes.add (action.id, offset, action.value); break;
            }
        }

        // The scene is judged from the block's first sample only, so a block straddling a scene
        // boundary is treated as the earlier scene.
        const auto sceneNow = sceneAt (start);
        const auto seconds = static_cast<double> (start) / sampleRate;

        // The wheel, twice a block, until shortly before it is centred again.
        if (sceneNow == SceneId::controllers && seconds < scene (SceneId::controllers).start + 0.45)
            for (auto offset : { numSamples / 4, 3 * numSamples / 4 })
                changes.add (pitchWheel, offset, sweep (seconds, 3.0, 0.0));

        // Every parameter at three points within each block.
        if (sceneNow == SceneId::automation)
            for (size_t i = 0; i < automated.size(); ++i)
                for (auto offset : { 0, numSamples / 3, 2 * numSamples / 3 })
                    changes.add (automated[i], offset,
                                 sweep (seconds + offset / sampleRate, 2.0,
                                        static_cast<double> (i) / static_cast<double> (automated.size())));
    }
}
