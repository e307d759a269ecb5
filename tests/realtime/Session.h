#pragma once

// What the host plays, in order, at 48 kHz: a timeline of scenes, each aimed at one
// path through the plug-in's audio call. The audio thread asks for each block's events
// and parameter changes; the UI thread reads the same timeline to know when to open
// and close the editor and when to save and restore the state.
#include "DirectHost.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelo::vst3
{
    enum class SceneId
    {
        idle,
        firstNote,
        stolenVoices,
        controllers,
        automation,
        programs,
        onScreenKeys,
        editorReopened,
        bypass,
        release,
        idleAgain,
        end
    };

    struct Scene
    {
        enum class Output
        {
            any,
            audible,
            audibleWithEditor, // played on the editor's keyboard alone
            silent             // exactly zero: the plug-in's idle path
        };

        const char* name;
        double start; // seconds
        Output output;
    };

    class Session
    {
    public:
        static constexpr double sampleRate = 48000.0;

        // Each scene lasts until the next begins; the last, SceneId::end, marks the end.
        static const Scene& scene (SceneId id);
        static int64_t startSample (SceneId id);
        static SceneId sceneAt (int64_t sample);

        // Finds what it automates through the plug-in's controller: every automatable
        // parameter, the program and bypass parameters, and the parameters the controller
        // maps the sustain pedal, the pitch wheel and all-notes-off to. False with error
        // set when one is missing.
        bool prepare (Plugin& plugin, std::string& error);

        // The events and parameter changes of the block that starts at sample start and
        // lasts numSamples; blocks must come in order, without gaps.
        void fillBlock (int64_t start, int32 numSamples, EventList& events, ParamChanges& changes);

    private:
        struct Action
        {
            enum class Kind
            {
                noteOn,
                noteOff,
                parameter
            };

            int64_t time; // sample
            size_t order;
            Kind kind;
            int16_t pitch;
            ParamID id;
            ParamValue value;
        };

        void addNote (double start, double end, int16_t pitch);
        void addParameter (double time, ParamID id, ParamValue value);

        std::vector<ParamID> automated;
        ParamID pitchWheel = 0;
        std::vector<Action> actions; // in time order once prepared
        size_t nextAction = 0;
    };
}
