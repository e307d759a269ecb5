#include "AllocationCounter.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>

namespace
{
    void setPlain (KeloProcessor& p, const juce::String& id, float plain)
    {
        auto* param = p.apvts.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    // Renders numSamples in blocks, appending channel 0 (and checking finiteness of all).
    std::vector<float> render (KeloProcessor& p, int numSamples, juce::MidiBuffer firstBlockMidi = {},
                               int blockSize = 512, int channels = 2)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (channels, blockSize);

        for (int done = 0; done < numSamples; done += blockSize)
        {
            const int n = std::min (blockSize, numSamples - done);
            buffer.setSize (channels, n, false, false, true);
            juce::MidiBuffer midi;
            if (done == 0)
                midi = firstBlockMidi;
            p.processBlock (buffer, midi);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    EXPECT_TRUE (std::isfinite (buffer.getSample (ch, i)));

            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        }

        return out;
    }

    juce::MidiBuffer notes (std::initializer_list<int> keys, float velocity = 0.8f)
    {
        juce::MidiBuffer midi;
        for (int key : keys)
            midi.addEvent (juce::MidiMessage::noteOn (1, key, velocity), 0);
        return midi;
    }

    int activeVoices (KeloProcessor& p)
    {
        int count = 0;
        for (int i = 0; i < p.synth.getNumVoices(); ++i)
            count += p.synth.getVoice (i)->isVoiceActive() ? 1 : 0;
        return count;
    }

    // Fundamental from rising crossings of the mean, interpolated between samples.
    double measureFrequency (const std::vector<float>& x, double sampleRate)
    {
        double mean = 0.0;
        for (float v : x)
            mean += v;
        mean /= (double) x.size();

        double first = -1.0, last = -1.0;
        int crossings = 0;
        for (size_t i = 1; i < x.size(); ++i)
        {
            const double a = x[i - 1] - mean, b = x[i] - mean;
            if (a < 0.0 && b >= 0.0)
            {
                const double t = (double) (i - 1) + a / (a - b);
                if (first < 0.0)
                    first = t;
                last = t;
                ++crossings;
            }
        }
        return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
    }
}

TEST (Render, SilenceSettlesToExactZerosAfterTheFirstSample)
{
    KeloProcessor p;
    setPlain (p, "volume", 0.0f);
    p.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    // The history starts at zero, not at the bias, so the first sample is a small step.
    const double b = (double) 0.3f;
    const float gd = 1.0f + (4.45f - 1.0f) / 960.0f;
    const float expected =
        (float) (1.0 / std::tanh ((double) gd)) * (float) (std::log (std::cosh (b)) / b - std::tanh (b));

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NEAR (buffer.getSample (ch, 0), expected, 2.0e-5f);
        EXPECT_NEAR (buffer.getSample (ch, 0), -0.14351f / std::tanh (gd), 1.0e-4f);
        for (int i = 1; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), 0.0f) << ch << " " << i;
    }

    p.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (p.meterLevels.peak.load(), 0.0f);
}

TEST (Render, NoteHasThePitchOfItsKeyAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        KeloProcessor p;
        setPlain (p, "shape", 3.0f);
        setPlain (p, "sub", 0.0f);
        setPlain (p, "envamt", 0.0f);
        setPlain (p, "keytrack", 0.0f);
        setPlain (p, "cutoff", 20000.0f);
        setPlain (p, "drive", 0.0f);
        setPlain (p, "sustain", 1.0f);
        p.prepareToPlay (rate, 512);

        auto out = render (p, (int) rate, notes ({ 69 }));
        out.erase (out.begin(), out.begin() + (int) (rate * 0.1)); // past the attack and ramps
        EXPECT_NEAR (measureFrequency (out, rate), 440.0, 0.05) << rate;
    }
}

TEST (Render, StereoChannelsAreIdenticalAndMonoIsRendered)
{
    KeloProcessor stereo;
    stereo.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    auto midi = notes ({ 48, 55, 60 });

    for (int block = 0; block < 40; ++block)
    {
        if (block == 10)
            setPlain (stereo, "drive", 1.0f); // a drive ramp runs through the next blocks
        stereo.processBlock (buffer, midi);
        midi.clear();
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i)) << block << " " << i;
    }
    EXPECT_GT (buffer.getMagnitude (0, 0, 256), 0.01f);

    KeloProcessor mono;
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (mono.setBusesLayout (layout));
    mono.prepareToPlay (48000.0, 256);
    const auto out = render (mono, 48000, notes ({ 60 }), 256, 1);
    EXPECT_GT (*std::max_element (out.begin(), out.end()), 0.01f);
}

TEST (Render, DriveRampTakesTwentyMillisecondsOfFrames)
{
    KeloProcessor p;
    p.prepareToPlay (48000.0, 480);
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi); // drive ramps from 1 to its default
    EXPECT_NEAR (p.driveStage.drive.getCurrentValue(), 1.0f + 3.45f * 0.5f, 1.0e-3f);
    p.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (p.driveStage.drive.getCurrentValue(), 4.45f);
}

TEST (Render, VolumeRampsOverTwentyMilliseconds)
{
    struct Case
    {
        double rate;
        int steps;
    };
    for (const auto& c : { Case { 44100.0, 882 }, Case { 48000.0, 960 }, Case { 96000.0, 1920 } })
    {
        KeloProcessor p;
        p.prepareToPlay (c.rate, 512);
        render (p, c.steps - 1);
        EXPECT_GT (p.outputGain.getCurrentValue(), 0.3982f) << c.rate;
        render (p, 1);
        EXPECT_NEAR (p.outputGain.getCurrentValue(), std::pow (10.0f, -8.0f / 20.0f), 1.0e-6f) << c.rate;
        EXPECT_FALSE (p.outputGain.isSmoothing());
    }
}

TEST (Render, MeterHoldsTheBlockPeak)
{
    KeloProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    auto midi = notes ({ 40, 52, 64 }, 1.0f);
    for (int block = 0; block < 20; ++block)
    {
        p.processBlock (buffer, midi);
        midi.clear();
        EXPECT_EQ (p.meterLevels.peak.load(), buffer.getMagnitude (0, 512));
    }
    EXPECT_GT (p.meterLevels.peak.load(), 0.05f);

    juce::AudioBuffer<float> empty (2, 0);
    p.processBlock (empty, midi);
    EXPECT_EQ (p.meterLevels.peak.load(), 0.0f);
}

TEST (Render, OnScreenKeyboardNoteSoundsInTheNextBlock)
{
    KeloProcessor p;
    p.prepareToPlay (48000.0, 512);
    render (p, 2048);

    p.keyboardState.noteOn (1, 60, 0.9f);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    EXPECT_EQ (activeVoices (p), 1);
    EXPECT_GT (buffer.getMagnitude (0, 512), 0.001f);
    bool merged = false;
    for (const auto meta : midi)
        merged |= meta.getMessage().isNoteOn() && meta.getMessage().getNoteNumber() == 60;
    EXPECT_TRUE (merged);

    // Host notes light the on-screen keys once the message thread shows them; the audio
    // thread never touches the keyboard state itself.
    auto hostNote = notes ({ 64 });
    p.processBlock (buffer, hostNote);
    EXPECT_FALSE (p.keyboardState.isNoteOn (1, 64));
    p.keyboardLink.showHostNotes();
    EXPECT_TRUE (p.keyboardState.isNoteOn (1, 64));
}

TEST (Render, VoicesAreFreedAndOutputReturnsToSilenceAfterRelease)
{
    KeloProcessor p;
    p.prepareToPlay (48000.0, 512);
    render (p, 24000, notes ({ 36, 43, 48, 52, 55, 59, 62, 64 }));
    EXPECT_EQ (activeVoices (p), 8);

    juce::MidiBuffer offs;
    for (int key : { 36, 43, 48, 52, 55, 59, 62, 64 })
        offs.addEvent (juce::MidiMessage::noteOff (1, key), 0);
    render (p, 24000, offs); // release is 0.3 s
    EXPECT_EQ (activeVoices (p), 0);

    const auto tail = render (p, 2048);
    for (float v : tail)
        ASSERT_EQ (v, 0.0f);
}

TEST (Render, OutputStaysFiniteAtEveryParameterExtreme)
{
    std::vector<juce::String> ids;
    {
        KeloProcessor probe;
        for (auto* param : probe.getParameters())
            ids.push_back (dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID());
    }

    // All at one end, all at the other, and each parameter alone at each end with the
    // loudest settings for the rest.
    std::vector<std::vector<float>> cases { std::vector<float> (ids.size(), 0.0f),
                                            std::vector<float> (ids.size(), 1.0f) };
    for (size_t i = 0; i < ids.size(); ++i)
        for (float end : { 0.0f, 1.0f })
        {
            std::vector<float> c (ids.size(), 1.0f);
            c[i] = end;
            cases.push_back (c);
        }

    // The case's settings, prepared, rendering midi for half a second.
    const auto play = [&ids] (const std::vector<float>& c, const juce::MidiBuffer& midi)
    {
        KeloProcessor p;
        for (size_t i = 0; i < ids.size(); ++i)
            p.apvts.getParameter (ids[i])->setValueNotifyingHost (c[i]);
        p.prepareToPlay (44100.0, 256);
        return render (p, 22050, midi, 256);
    };

    for (const auto& c : cases)
    {
        auto midi = notes ({ 21, 36, 60, 72, 96, 100, 108, 127 }, 1.0f);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 10);
        const auto out = play (c, midi);
        const auto withoutNotes = play (c, {});

        float peak = 0.0f, notesAdd = 0.0f;
        for (size_t i = 0; i < out.size(); ++i)
        {
            peak = std::max (peak, std::abs (out[i]));
            notesAdd = std::max (notesAdd, std::abs (out[i] - withoutNotes[i]));
        }

        // bounded by the drive stage's limit (below 1.3 / tanh (1)) times +6 dB
        EXPECT_LT (peak, 2.0f * 1.3f / std::tanh (1.0f));
        // The notes sound in every case, beyond the drive stage's first step out of
        // silence that the same settings give without them.
        EXPECT_GT (notesAdd, 0.01f);
        if (::testing::Test::HasFailure())
            return;
    }
}

namespace juce::detail
{
    // One step of the framework's message loop, which a plug-in's build does not offer as
    // a public call: dispatches the next message posted to the message thread, if any.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    // A host's audio thread: runs each task it is given on a thread of its own, one at a
    // time, while the caller waits.
    class AudioThread
    {
    public:
        AudioThread()
            : thread ([this] { run(); })
        {
        }

        ~AudioThread()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                quit = true;
            }
            wake.notify_all();
            thread.join();
        }

        void call (const std::function<void()>& task)
        {
            std::unique_lock<std::mutex> lock (mutex);
            pending = &task;
            wake.notify_all();
            wake.wait (lock, [this] { return pending == nullptr; });
        }

    private:
        void run()
        {
            std::unique_lock<std::mutex> lock (mutex);

            for (;;)
            {
                wake.wait (lock, [this] { return pending != nullptr || quit; });
                if (quit)
                    return;

                (*pending)();
                pending = nullptr;
                wake.notify_all();
            }
        }

        std::mutex mutex;
        std::condition_variable wake;
        const std::function<void()>* pending = nullptr;
        bool quit = false;
        std::thread thread;
    };

    bool voicePlays (KeloProcessor& p, int note)
    {
        for (int i = 0; i < p.synth.getNumVoices(); ++i)
            if (p.synth.getVoice (i)->getCurrentlyPlayingNote() == note)
                return true;
        return false;
    }
}

// What the audio thread runs, counted at the C allocator (operator new reaches it too),
// on a thread of its own while the message thread keeps the editor open and ticks it
// between blocks: the first host note, voices stolen by host notes and by a key played
// on screen, the sustain pedal, the wheel, all-notes-off, and every parameter automated
// from the audio thread, as a host's automation arrives.
TEST (Render, AudioThreadDoesNotAllocate)
{
    AudioThread audio;

    // The counter sees each of the allocator's calls.
    {
        void* volatile kept = nullptr;
        std::vector<std::pair<const char*, std::function<void()>>> calls {
            { "malloc", [&] { kept = std::malloc (24); } },
            { "realloc", [&] { kept = std::realloc (kept, 4096); } },
            { "free", [&] { std::free (kept); } },
            { "calloc", [&] { kept = std::calloc (3, 8); } },
            { "free", [&] { std::free (kept); } },
            { "new", [&] { kept = new int (1); } },
            { "delete", [&] { delete static_cast<int*> (kept); } },
        };

        for (const auto& [what, call] : calls)
        {
            allocations::Calls counted;
            audio.call ([&] { counted = allocations::countedIn (call); });
            EXPECT_GE (counted.total(), 1) << what;
        }
    }

    KeloProcessor p;
    p.setCurrentProgram (1); // glide on
    p.prepareToPlay (48000.0, 512);
    const std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    auto& editorTimer = dynamic_cast<juce::Timer&> (*editor);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    float automated = 0.25f;

    // One block of the host's events on the audio thread, counted, then the editor's tick.
    const auto block = [&] (const std::string& what, const std::vector<juce::MidiMessage>& events, bool automate)
    {
        midi.clear();
        for (size_t i = 0; i < events.size(); ++i)
            midi.addEvent (events[i], (int) (i * 37 % 512));

        automated = 1.0f - automated;
        allocations::Calls counted;
        audio.call (
            [&]
            {
                counted = allocations::countedIn (
                    [&]
                    {
                        // Changed and notified, as the host's automation arrives.
                        if (automate)
                            for (auto* param : p.getParameters())
                                param->setValueNotifyingHost (automated);

                        p.processBlock (buffer, midi);
                    });
            });

        EXPECT_EQ (counted.total(), 0) << what << ": " << counted.allocations << " allocations, " << counted.frees
                                       << " frees";

        // The message thread's turn: the editor's tick, and whatever was posted to it.
        editorTimer.timerCallback();
        while (juce::detail::dispatchNextMessageOnSystemQueue (true))
        {
        }
    };

    using M = juce::MidiMessage;
    block ("the first host note with the editor open", { M::noteOn (1, 60, 0.8f) }, false);
    block ("every parameter automated", {}, true);
    block ("eight voices, the pedal down",
           { M::noteOn (1, 36, 0.7f), M::noteOn (1, 43, 0.7f), M::noteOn (1, 48, 0.7f), M::noteOn (1, 52, 0.7f),
             M::noteOn (1, 55, 0.7f), M::noteOn (1, 59, 0.7f), M::noteOn (1, 64, 0.7f),
             M::controllerEvent (1, 64, 127) },
           false);
    ASSERT_EQ (activeVoices (p), 8);
    ASSERT_FALSE (voicePlays (p, 90));

    p.keyboardState.noteOn (1, 90, 0.9f);
    block ("a key played on screen steals a voice", {}, false);
    EXPECT_EQ (activeVoices (p), 8);
    EXPECT_TRUE (voicePlays (p, 90)) << "the key played on screen took a voice";

    block ("a host note steals a voice, the wheel moves", { M::noteOn (1, 30, 0.6f), M::pitchWheel (1, 12000) }, true);
    EXPECT_TRUE (voicePlays (p, 30));
    p.keyboardState.noteOff (1, 90, 0.0f);
    block ("the pedal up, all notes off", { M::controllerEvent (1, 64, 0), M::allNotesOff (1) }, true);

    // A busy phrase, far beyond eight voices, automated throughout.
    std::mt19937 rng (7);
    for (int b = 0; b < 64; ++b)
    {
        std::vector<M> events;
        for (int e = 0; e < 6; ++e)
        {
            const int key = 30 + (int) (rng() % 60);
            switch (rng() % 5)
            {
                case 0: events.push_back (M::noteOff (1, key)); break;
                case 1: events.push_back (M::pitchWheel (1, (int) (rng() % 16384))); break;
                case 2: events.push_back (M::controllerEvent (1, 64, (rng() % 2) ? 127 : 0)); break;
                default: events.push_back (M::noteOn (1, key, 0.7f)); break;
            }
        }

        if (b % 8 == 3)
            p.keyboardState.noteOn (1, 40 + b % 40, 0.5f);
        if (b % 8 == 5)
            p.keyboardState.allNotesOff (1);

        block ("busy block " + std::to_string (b), events, true);
    }
}

// A control the user moves tells the host on the message thread (in a plug-in, the
// wrapper's performEdit into the host), and the host may take its time. Automation of
// the same parameter, delivered on the audio thread meanwhile, must not wait for it.
TEST (Render, AutomationNeverWaitsForTheHostToHearOfAnEdit)
{
    KeloProcessor p;
    auto* cutoff = p.apvts.getParameter ("cutoff");
    const auto messageThread = std::this_thread::get_id();

    struct SlowHost final : juce::AudioProcessorListener
    {
        std::function<void()> hearEdit;

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            if (hearEdit != nullptr)
                hearEdit();
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } host;

    // The audio thread is joined once the edit is through: if it waits for the host, it
    // waits for the edit to end.
    std::promise<void> automated;
    std::thread audio;
    bool heard = false, automationWaited = true;

    host.hearEdit = [&]
    {
        if (std::this_thread::get_id() != messageThread || heard)
            return;

        heard = true;
        audio = std::thread (
            [&]
            {
                cutoff->setValueNotifyingHost (0.2f);
                automated.set_value();
            });

        automationWaited = automated.get_future().wait_for (std::chrono::seconds (2)) != std::future_status::ready;
    };

    p.addListener (&host);
    cutoff->setValueNotifyingHost (0.8f);
    p.removeListener (&host);

    // An edit the host never heard made no audio thread to wait for.
    ASSERT_TRUE (heard) << "the host never heard of the edit";
    audio.join();

    EXPECT_FALSE (automationWaited);
    EXPECT_NEAR (cutoff->getValue(), 0.2f, 1.0e-4f);
}
