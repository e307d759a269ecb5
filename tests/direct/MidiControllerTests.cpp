// The MIDI controllers as a VST3 host sees them: the format carries them as parameters
// that the host finds through IMidiMapping. Only the ones KELO acts on are announced,
// each with the ID the wrapper has always given it, and they still reach the synth.
#include "LoadBundle.h"

#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace kelo::vst3;
using Steinberg::Vst::kNoParamId;

namespace
{
    namespace Vst = Steinberg::Vst;

    // Sustain, sostenuto, all sound off, all notes off and the pitch wheel.
    const std::set<int> used { Vst::kCtrlSustainOnOff, Vst::kCtrlSustenutoOnOff, Vst::kCtrlAllSoundsOff,
                               Vst::kCtrlAllNotesOff, Vst::kPitchBend };

    // The wrapper numbers controller i of channel c from 'mdm\0' on, all 130 of each channel.
    ParamID idOf (int channel, int controller)
    {
        return 0x6d636d00 + static_cast<ParamID> (channel * Vst::kCountCtrlNumber + controller);
    }

    // The controller's IMidiMapping, released before the plug-in goes, however the test ends.
    struct Release
    {
        void operator() (Steinberg::FUnknown* object) const { object->release(); }
    };

    std::unique_ptr<Vst::IMidiMapping, Release> midiMapping (Plugin& plugin)
    {
        void* mapping = nullptr;
        plugin.controller->queryInterface (Vst::IMidiMapping::iid, &mapping);
        return std::unique_ptr<Vst::IMidiMapping, Release> (static_cast<Vst::IMidiMapping*> (mapping));
    }

    // Upward zero crossings per second of one channel.
    double crossingsPerSecond (const std::vector<float>& samples, double sampleRate)
    {
        int crossings = 0;

        for (size_t i = 1; i < samples.size(); ++i)
            crossings += samples[i - 1] < 0.0f && samples[i] >= 0.0f;

        return crossings * sampleRate / static_cast<double> (samples.size());
    }

    double rms (const std::vector<float>& samples)
    {
        double sum = 0.0;

        for (auto s : samples)
            sum += static_cast<double> (s) * s;

        return std::sqrt (sum / static_cast<double> (samples.size()));
    }
}

TEST (MidiControllers, HostSeesOnlyTheControllersKeloActsOn)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    // The fourteen, the program and the bypass, and the controllers of sixteen channels.
    std::set<ParamID> listed;
    for (const auto& p : plugin->parameters())
        listed.insert (p.id);

    EXPECT_EQ (listed.size(), 16 + 16 * used.size());

    const auto mapping = midiMapping (*plugin);
    ASSERT_NE (mapping, nullptr);

    for (int channel = 0; channel < 16; ++channel)
        for (int controller = 0; controller < Vst::kCountCtrlNumber; ++controller)
        {
            ParamID id = kNoParamId;
            const auto result = mapping->getMidiControllerAssignment (
                0, static_cast<Steinberg::int16> (channel), static_cast<Steinberg::Vst::CtrlNumber> (controller), id);
            const bool isUsed = used.count (controller) != 0;

            ASSERT_EQ (result == Steinberg::kResultTrue, isUsed)
                << "channel " << channel << ", controller " << controller;
            EXPECT_EQ (listed.count (idOf (channel, controller)), isUsed ? 1u : 0u);

            if (isUsed)
            {
                EXPECT_EQ (id, idOf (channel, controller));
            }
        }

    // Outside the table: another bus, a seventeenth channel, a controller past the last.
    ParamID id = kNoParamId;
    EXPECT_EQ (mapping->getMidiControllerAssignment (1, 0, Vst::kPitchBend, id), Steinberg::kResultFalse);
    EXPECT_EQ (mapping->getMidiControllerAssignment (0, 16, Vst::kPitchBend, id), Steinberg::kResultFalse);
    EXPECT_EQ (mapping->getMidiControllerAssignment (0, 0, Vst::kCountCtrlNumber, id), Steinberg::kResultFalse);
    EXPECT_EQ (mapping->getMidiControllerAssignment (0, -1, Vst::kPitchBend, id), Steinberg::kResultFalse);
}

// The wheel fully down, sent as its parameter on channel 3, bends the note on channel 3
// two semitones down.
TEST (MidiControllers, PitchWheelReachesTheSynthAsAParameter)
{
    const double sampleRate = 48000.0;

    const auto play = [sampleRate] (bool bend)
    {
        auto plugin = loadPlugin();
        EXPECT_NE (plugin, nullptr);
        if (plugin == nullptr)
            return 0.0;

        ParamChanges changes;
        changes.add (plugin->idOf ("Shape"), 0, 1.0); // sine
        changes.add (plugin->idOf ("Sub"), 0, 0.0);
        if (bend)
            changes.add (idOf (2, Vst::kPitchBend), 0, 0.0);

        EventList events;
        events.noteOn (0, 69, 1.0f, 2);
        std::vector<float> left;

        for (int block = 0; block < 94; ++block)
        {
            plugin->process (512, block == 0 ? &changes : nullptr, block == 0 ? &events : nullptr);
            if (block >= 10) // past the attack and the filter's settling
                left.insert (left.end(), plugin->output[0].begin(), plugin->output[0].begin() + 512);
        }

        return crossingsPerSecond (left, sampleRate);
    };

    EXPECT_NEAR (play (false), 440.0, 2.0);
    EXPECT_NEAR (play (true), 440.0 * std::pow (2.0, -2.0 / 12.0), 2.0);
}

// A note held by the pedals sounds on after its note-off; all sound off and all notes off
// release a note that is still held. Each controller arrives as its parameter at the
// start of the second block; the note starts in the first.
TEST (MidiControllers, PedalsAndAllOffReachTheSynthAsParameters)
{
    struct Case
    {
        int controller; // -1: none
        bool noteOff;
        bool soundsAfterOneSecond;
    };

    const Case cases[] = {
        { -1, true, false },                      // released, and faded after 0.3 s
        { -1, false, true },                      // held
        { Vst::kCtrlSustainOnOff, true, true },   // the sustain pedal holds it
        { Vst::kCtrlSustenutoOnOff, true, true }, // so does the sostenuto pedal
        { Vst::kCtrlAllSoundsOff, false, false }, // released although held
        { Vst::kCtrlAllNotesOff, false, false },  // released although held
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.controller);
        auto plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr);

        EventList on, off;
        on.noteOn (0, 60, 0.8f);
        off.noteOff (100, 60);
        ParamChanges pedal;
        if (c.controller >= 0)
            pedal.add (idOf (0, c.controller), 0, 1.0);

        for (int block = 0; block < 94; ++block)
            plugin->process (512, block == 1 ? &pedal : nullptr,
                             block == 0 ? &on : (block == 1 && c.noteOff ? &off : nullptr));

        EXPECT_EQ (rms (plugin->output[0]) > 1.0e-3, c.soundsAfterOneSecond) << rms (plugin->output[0]);
    }
}
