// kelo-render as a user runs it: the built tool, in its own process, on the built bundle.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <regex>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace
{
    struct Run
    {
        int exitCode = -1;
        juce::String output; // standard output and standard error together
    };

    // Always passes the built bundle with --plugin ahead of the caller's arguments, so cases that
    // give their own --plugin rely on the later one taking effect. Output of both streams is read
    // to the end before the wait, so the child is never left blocked on a full pipe while the test
    // waits for it.
    Run runTool (const juce::StringArray& args)
    {
        juce::StringArray command { KELO_RENDER_TOOL, "--plugin", KELO_VST3_BUNDLE };
        command.addArray (args);

        Run run;
        juce::ChildProcess process;

        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        {
            run.output = "could not start " + command[0];
            return run;
        }

        run.output = process.readAllProcessOutput();
        // -1 waits with no timeout; by now the child has closed its output, so this only collects
        // its exit status.
        process.waitForProcessToFinish (-1);
        run.exitCode = static_cast<int> (process.getExitCode());
        return run;
    }

    // Starts the tool with standard output and error into a file, and with the
    // signals at their default action whatever the test runner ignores. 0 when it
    // could not be started.
    pid_t startTool (const juce::StringArray& args, const juce::File& log)
    {
        juce::StringArray command { KELO_RENDER_TOOL, "--plugin", KELO_VST3_BUNDLE };
        command.addArray (args);

        // The strings live in words for the whole call because argv holds pointers into their
        // buffers; posix_spawn needs argv to end in a null pointer.
        std::vector<std::string> words;
        for (const auto& word : command)
            words.push_back (word.toStdString());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init (&files);
        // The log is opened as the child's standard output, created or truncated, and standard
        // error is then duplicated onto it, so both streams land in one file in the order they
        // were written.
        posix_spawn_file_actions_addopen (&files, STDOUT_FILENO, log.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&files, STDOUT_FILENO, STDERR_FILENO);

        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        // An ignored signal stays ignored across exec, so these three are reset to their default
        // action; InterruptedRenderLeavesNoFile relies on this to see the child die by the signal
        // it sent. POSIX_SPAWN_SETSIGDEF must be set or the set is not applied.
        sigset_t defaults;
        sigemptyset (&defaults);
        for (const int signal : { SIGINT, SIGTERM, SIGHUP })
            sigaddset (&defaults, signal);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF);

        pid_t child = 0;
        // argv[0] is used as the path with no PATH search, so KELO_RENDER_TOOL must give the
        // executable's location. 0 works as the failure value because no child is ever given
        // process ID 0.
        const auto started = posix_spawn (&child, argv[0], &files, &attributes, argv.data(), environ) == 0;
        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&files);
        return started ? child : 0;
    }

    // Runs the tool and reports its peak resident memory as the kernel counted it
    // (what /usr/bin/time -v shows), in bytes; -1 when it did not run to success.
    long runToolForPeakMemory (const juce::StringArray& args, const juce::File& log)
    {
        // wait4 reaps this child and reports its own resource usage, so the figure belongs to this
        // one run and not to other children of the test process.
        const auto child = startTool (args, log);
        int status = 0;
        rusage usage {};

        // A failed start, a failed wait, a death by signal or a nonzero exit all give -1, which
        // the caller's ASSERT_GT reports along with the log.
        if (child == 0 || wait4 (child, &status, 0, &usage) != child || ! WIFEXITED (status)
            || WEXITSTATUS (status) != 0)
            return -1;

        return usage.ru_maxrss * 1024L; // kilobytes on Linux
    }

    // Decoded WAV contents plus the format facts the tests check; seconds() divides by rate, so it
    // is only meaningful on a Wav filled by readWav.
    struct Wav
    {
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        unsigned int bits = 0;
        bool isFloat = false;

        double seconds() const { return audio.getNumSamples() / rate; }
    };

    // Gives nullopt for a missing file or one the WAV reader rejects. The reader takes ownership
    // of the stream, and the true argument has it deleted when opening fails. Every channel and
    // the full length are read; the length is cast to int, which holds for these renders (180 s at
    // 48 kHz is 8.64 million samples).
    std::optional<Wav> readWav (const juce::File& file)
    {
        if (! file.existsAsFile())
            return std::nullopt;

        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (
            format.createReaderFor (new juce::FileInputStream (file), true));

        if (reader == nullptr)
            return std::nullopt;

        Wav wav;
        wav.rate = reader->sampleRate;
        wav.bits = reader->bitsPerSample;
        wav.isFloat = reader->usesFloatingPointData;
        wav.audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
        reader->read (&wav.audio, 0, wav.audio.getNumSamples(), 0, true, true);
        return wav;
    }

    struct Summary
    {
        double seconds = 0.0;
        double peakDb = 0.0;
        long nonFinite = -1;
    };

    std::optional<Summary> parseSummary (const juce::String& output)
    {
        // Finds the tool's summary line anywhere in its output; the static regex is built once.
        // Group 1 is seconds, 2 the peak, 3 the RMS (captured but unused), 4 the count of
        // non-finite samples.
        static const std::regex line (
            R"((\d+\.\d+) s, peak (-?\d+\.\d+|-inf) dBFS, RMS (-?\d+\.\d+|-inf) dBFS, (\d+) non-finite samples)");
        std::smatch match;
        const auto text = output.toStdString();

        if (! std::regex_search (text, match, line))
            return std::nullopt;

        Summary s;
        s.seconds = std::stod (match[1]);
        // A silent render prints -inf; it becomes -1000 dB, the same floor the tests give
        // gainToDecibels, so both sides compare equal.
        s.peakDb = match[2] == "-inf" ? -1000.0 : std::stod (match[2]);
        s.nonFinite = std::stol (match[4]);
        return s;
    }

    // Largest absolute sample over every channel and the whole length.
    float peakOf (const juce::AudioBuffer<float>& audio)
    {
        return audio.getMagnitude (0, audio.getNumSamples());
    }

    // Standard MIDI File bytes, written by hand so that running status is certain.
    struct Smf
    {
        // Writes a MIDI variable-length quantity: 7 bits per byte, most significant group first,
        // every byte but the last with its top bit set. Groups are gathered least significant
        // first and written backwards. Example: 480 is 3 × 128 + 96, so bytes holds 0x60 then 0x83
        // and the output is 0x83 0x60; 0 gives the single byte 0x00.
        static void variableLength (juce::MemoryOutputStream& out, juce::uint32 value)
        {
            juce::uint8 bytes[4];
            int count = 0;
            bytes[count++] = static_cast<juce::uint8> (value & 0x7f);
            while ((value >>= 7) != 0)
                bytes[count++] = static_cast<juce::uint8> ((value & 0x7f) | 0x80);
            while (count > 0)
                out.writeByte (static_cast<char> (bytes[--count]));
        }

        // Each event: delta ticks, then its bytes exactly as they go into the file.
        struct Event
        {
            juce::uint32 delta;
            std::vector<juce::uint8> bytes;
        };

        // The body is built in its own stream first because the chunk header needs its byte
        // length, written big-endian before the body. Event bytes are copied verbatim, so an event
        // written without a status byte stays that way in the file.
        static void addTrack (juce::MemoryOutputStream& file, const std::vector<Event>& events)
        {
            juce::MemoryOutputStream track;
            for (const auto& e : events)
            {
                variableLength (track, e.delta);
                track.write (e.bytes.data(), e.bytes.size());
            }
            file.write ("MTrk", 4);
            file.writeIntBigEndian (static_cast<int> (track.getDataSize()));
            file << track.getMemoryBlock();
        }

        // The header chunk holds the tag, length 6, format 1, the track count, and ticks per
        // quarter note as the division. Tracks follow as chunks in the given order; the caller
        // puts the tempo track first, as format 1 expects.
        static juce::MemoryBlock format1 (int ticksPerQuarter, const std::vector<std::vector<Event>>& tracks)
        {
            juce::MemoryOutputStream file;
            file.write ("MThd", 4);
            file.writeIntBigEndian (6);
            file.writeShortBigEndian (1);
            file.writeShortBigEndian (static_cast<short> (tracks.size()));
            file.writeShortBigEndian (static_cast<short> (ticksPerQuarter));
            for (const auto& t : tracks)
                addTrack (file, t);
            return file.getMemoryBlock();
        }
    };

    // A sound whose waveform crosses zero once upwards per cycle: no sub-oscillator,
    // filter wide open, no drive (the drive stage keeps the sign of its input).
    const juce::StringArray plainSound { "--set", "sub=0",        "--set", "cutoff=20000", "--set", "envamt=0",
                                         "--set", "reso=0",       "--set", "keytrack=0",   "--set", "drive=0",
                                         "--set", "attack=0.001", "--set", "sustain=1" };

    // Upward zero crossings of channel 0 between two times, as the mean frequency.
    double zeroCrossingFrequency (const Wav& wav, double from, double to)
    {
        // x[i + 1] is read up to index last, so to * rate must stay below the number of samples.
        const auto* x = wav.audio.getReadPointer (0);
        const auto first = static_cast<int> (from * wav.rate);
        const auto last = static_cast<int> (to * wav.rate);
        double firstCrossing = -1.0, lastCrossing = -1.0;
        int crossings = 0;

        for (int i = first; i < last; ++i)
        {
            // Only upward crossings count, one per cycle for plainSound, so the cycles between the
            // first and last crossing number crossings - 1.
            if (x[i] < 0.0f && x[i + 1] >= 0.0f)
            {
                // Linear interpolation places the crossing inside the sample interval: x[i] =
                // -0.25 and x[i + 1] = 0.75 put it at i + 0.25. This sub-sample precision is what
                // lets a 0.2 % pitch tolerance hold.
                const auto at = static_cast<double> (i) + static_cast<double> (x[i] / (x[i] - x[i + 1]));
                if (crossings == 0)
                    firstCrossing = at;
                lastCrossing = at;
                ++crossings;
            }
        }

        // Cycles over the span in samples, times the rate: 264 cycles spanning 28800 samples at 48
        // kHz give 440 Hz. Fewer than two crossings leave no span, and 0 is returned.
        return crossings > 1 ? (crossings - 1) * wav.rate / (lastCrossing - firstCrossing) : 0.0;
    }

    // Times where sound starts after at least 20 ms below -80 dBFS.
    std::vector<double> onsets (const Wav& wav)
    {
        std::vector<double> result;
        // At 48 kHz this is 960 samples; the 1.0e-4 threshold below is -80 dBFS.
        const auto quietNeeded = static_cast<int> (0.02 * wav.rate);
        // Starting at quietNeeded lets sound in the very first sample count as an onset, as though
        // silence came before the file.
        int quiet = quietNeeded;

        for (int i = 0; i < wav.audio.getNumSamples(); ++i)
        {
            const auto level = std::abs (wav.audio.getSample (0, i));

            if (level < 1.0e-4f)
            {
                ++quiet;
                continue;
            }

            // Any audible sample resets the count, so a dip shorter than 20 ms inside a note never
            // starts a new onset. Only channel 0 is looked at.
            if (quiet >= quietNeeded)
                result.push_back (i / wav.rate);

            quiet = 0;
        }

        return result;
    }

    // The value column of a parameter's row in --list.
    juce::String listedValue (const juce::String& listing, const juce::String& id)
    {
        // The header row, a line starting with "ID " that contains "Value", fixes the character
        // column where values begin; rows only match after it. valueColumn > 0 both means a header
        // was seen and rules out a Value at column 0.
        const auto lines = juce::StringArray::fromLines (listing);
        int valueColumn = -1;

        for (const auto& l : lines)
        {
            if (l.trimStart().startsWith ("ID ") && l.contains ("Value"))
                valueColumn = l.indexOf ("Value");
            else if (valueColumn > 0 && l.trimStart().upToFirstOccurrenceOf (" ", false, false) == id)
                return l.substring (valueColumn).trim();
        }

        // This text never equals an expected value, and it shows in the failure message.
        return "(no row for " + id + ")";
    }

    class RenderTool : public ::testing::Test
    {
    protected:
        // Each test gets a fresh, uniquely named directory under the temp directory; the ASSERT
        // stops the test before anything is written if it cannot be made.
        void SetUp() override
        {
            dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("kelo-render-test", "", false);
            ASSERT_TRUE (dir.createDirectory().wasOk());
        }

        void TearDown() override { dir.deleteRecursively(); }

        // Parent folders are created first, so names with slashes build nested trees such as the
        // fake VST3 bundle.
        juce::File writeFile (const juce::String& name, const juce::MemoryBlock& data)
        {
            auto file = dir.getChildFile (name);
            file.getParentDirectory().createDirectory();
            file.replaceWithData (data.getData(), data.getSize());
            return file;
        }

        // One note held for a second from 0.1 s, 120 bpm, written by the framework.
        juce::File oneNoteFile (int note, double seconds = 1.0)
        {
            juce::MidiMessageSequence track;
            // 480 ticks per quarter at 120 bpm is 960 ticks per second, so tick 96 is 0.1 s and
            // the note-off lands at 0.1 + seconds s, 1.1 s by default.
            track.addEvent (juce::MidiMessage::noteOn (1, note, static_cast<juce::uint8> (100)), 96.0);
            track.addEvent (juce::MidiMessage::noteOff (1, note), 96.0 + 960.0 * seconds);
            track.updateMatchedPairs();

            juce::MidiFile file;
            file.setTicksPerQuarterNote (480);
            file.addTrack (track);

            juce::MemoryOutputStream out;
            file.writeTo (out);
            // The name holds both note and length, so different calls in one test never overwrite
            // each other's file.
            return writeFile ("note" + juce::String (note) + "-" + juce::String (seconds) + "s.mid",
                              out.getMemoryBlock());
        }

        juce::File dir;
    };
}

TEST_F (RenderTool, NoteHasTheExpectedPitchAndIsFinite)
{
    struct Case
    {
        const char* shape;
        int note;
        double rate;
    };
    // Each waveform is rendered once at its own note, over three sample rates, so the pitch check
    // covers every shape.
    const Case cases[] = {
        { "Sine", 45, 48000.0 },
        { "Triangle", 69, 48000.0 },
        { "Saw", 57, 44100.0 },
        { "Pulse", 81, 96000.0 },
    };

    for (const auto& c : cases)
    {
        const auto out = dir.getChildFile (juce::String (c.shape) + ".wav");
        auto args = plainSound;
        args.addArray ({ "--midi", oneNoteFile (c.note).getFullPathName(), "--set", juce::String ("shape=") + c.shape,
                         "--rate", juce::String (c.rate), "--out", out.getFullPathName(), "--float" });

        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto wav = readWav (out);
        ASSERT_TRUE (wav.has_value()) << c.shape;
        EXPECT_EQ (wav->rate, c.rate);
        EXPECT_EQ (wav->bits, 32u);
        EXPECT_TRUE (wav->isFloat);

        // Equal temperament from note 69 at 440 Hz: note 45 is two octaves down at 110 Hz and note
        // 81 is 880 Hz. The 0.2 % tolerance is 0.22 Hz at 110 Hz.
        const auto expected = 440.0 * std::pow (2.0, (c.note - 69) / 12.0);
        // 0.3 to 0.9 s lies inside the note, which sounds from 0.1 to 1.1 s, away from its attack
        // and release.
        EXPECT_NEAR (zeroCrossingFrequency (*wav, 0.3, 0.9), expected, expected * 0.002)
            << c.shape << " note " << c.note;

        const auto summary = parseSummary (run.output);
        ASSERT_TRUE (summary.has_value()) << run.output;
        EXPECT_EQ (summary->nonFinite, 0);
        EXPECT_NEAR (summary->seconds, wav->seconds(), 0.01);
        EXPECT_NEAR (summary->peakDb, juce::Decibels::gainToDecibels (peakOf (wav->audio), -1000.0f), 0.01);
        // Rules out a render that runs but is nearly silent.
        EXPECT_GT (summary->peakDb, -30.0);

        for (int ch = 0; ch < wav->audio.getNumChannels(); ++ch)
            for (int i = 0; i < wav->audio.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (wav->audio.getSample (ch, i)));
    }
}

TEST_F (RenderTool, EachProgramSoundsDifferent)
{
    std::vector<Wav> renders;

    // Programs 0 to 4; the bad-input cases expect 5 to be out of range.
    for (int program = 0; program < 5; ++program)
    {
        const auto out = dir.getChildFile ("p" + juce::String (program) + ".wav");
        const auto png = dir.getChildFile ("p" + juce::String (program) + ".png");
        const auto run = runTool ({ "--demo", "--program", juce::String (program), "--out", out.getFullPathName(),
                                    "--png", png.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        auto wav = readWav (out);
        ASSERT_TRUE (wav.has_value());
        // Without --float the WAV comes out as 24-bit integer.
        EXPECT_EQ (wav->bits, 24u);
        EXPECT_FALSE (wav->isFloat);
        EXPECT_GT (wav->seconds(), 10.0);
        EXPECT_GT (peakOf (wav->audio), 0.01f);
        renders.push_back (std::move (*wav));

        const auto picture = juce::ImageFileFormat::loadFrom (png);
        ASSERT_TRUE (picture.isValid()) << png.getFullPathName();
        EXPECT_EQ (picture.getWidth(), 1200);
        EXPECT_EQ (picture.getHeight(), 640);
    }

    // Every pair is compared on channel 0 over the shorter of the two lengths.
    for (size_t a = 0; a < renders.size(); ++a)
    {
        for (size_t b = a + 1; b < renders.size(); ++b)
        {
            const auto n = std::min (renders[a].audio.getNumSamples(), renders[b].audio.getNumSamples());
            double difference = 0.0, energyA = 0.0, energyB = 0.0;

            for (int i = 0; i < n; ++i)
            {
                const double x = renders[a].audio.getSample (0, i), y = renders[b].audio.getSample (0, i);
                difference += (x - y) * (x - y);
                energyA += x * x;
                energyB += y * y;
            }

            // The squared difference relative to the louder render must exceed 5 %. A copy scaled
            // by 0.9 gives (1 - 0.9)² = 0.01 of the louder energy and fails, so a change of level
            // alone does not count as a different sound.
            EXPECT_GT (difference / std::max (energyA, energyB), 0.05) << "programs " << a << " and " << b;
        }
    }

    // The same program by name, in any case, renders the same samples.
    const auto byName = dir.getChildFile ("acid.wav");
    // The test takes "acid" to be program 3, so this render is set against renders[3].
    ASSERT_EQ (runTool ({ "--demo", "--program", "acid", "--out", byName.getFullPathName() }).exitCode, 0);
    const auto acid = readWav (byName);
    ASSERT_TRUE (acid.has_value());
    ASSERT_EQ (acid->audio.getNumSamples(), renders[3].audio.getNumSamples());

    // Program 3's render is subtracted channel by channel; a peak of exactly zero means every
    // sample matches.
    juce::AudioBuffer<float> difference (acid->audio);
    for (int ch = 0; ch < difference.getNumChannels(); ++ch)
        difference.addFrom (ch, 0, renders[3].audio, ch, 0, difference.getNumSamples(), -1.0f);
    EXPECT_EQ (peakOf (difference), 0.0f);
}

TEST_F (RenderTool, SetAndProgramChangeWhatTheHostSees)
{
    const auto defaults = runTool ({ "--list" });
    ASSERT_EQ (defaults.exitCode, 0) << defaults.output;

    struct Case
    {
        juce::StringArray args;
        const char* id;
        const char* text;
    };
    // shape=3 is read as an index: Sine is fourth in the order Saw, Pulse, Triangle, Sine named in
    // the bad-input messages. The last two cases set cutoff after program 3: cutoff takes the set
    // value while reso keeps the program's.
    const Case cases[] = {
        { { "--set", "cutoff=1200" }, "cutoff", "1.20 kHz" },
        { { "--set", "shape=Pulse" }, "shape", "Pulse" },
        { { "--set", "shape=triangle" }, "shape", "Triangle" },
        { { "--set", "shape=3" }, "shape", "Sine" },
        { { "--set", "attack=0.25" }, "attack", "250 ms" },
        { { "--set", "release=2.5" }, "release", "2.50 s" },
        { { "--set", "volume=-12" }, "volume", "-12.0 dB" },
        { { "--set", "sub=0.55" }, "sub", "55 %" },
        { { "--program", "3" }, "cutoff", "700 Hz" },
        { { "--program", "Bright Lead" }, "glide", "15 %" },
        { { "--program", "3", "--set", "cutoff=1200" }, "cutoff", "1.20 kHz" },
        { { "--program", "3", "--set", "cutoff=1200" }, "reso", "80 %" },
    };

    for (const auto& c : cases)
    {
        auto args = c.args;
        args.add ("--list");
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // The expected text must differ from what a fresh instance shows, so a tool that ignored
        // the option could not pass.
        EXPECT_NE (listedValue (defaults.output, c.id), c.text) << c.id << " already shows " << c.text;
        EXPECT_EQ (listedValue (run.output, c.id), c.text) << c.args.joinIntoString (" ");
    }

    // Selecting the program a fresh instance reports as current still applies it.
    const auto first = runTool ({ "--program", "0", "--list" });
    // Program 0's values are checked directly, since the NE check above cannot show whether
    // choosing the current program does anything.
    EXPECT_EQ (listedValue (first.output, "cutoff"), "900 Hz");
    EXPECT_EQ (listedValue (first.output, "sub"), "50 %");
}

TEST_F (RenderTool, BadInputStopsWithItsMessageAndLeavesNoFile)
{
    const auto inputs = dir.getChildFile ("inputs");
    // The block sizes equal the string lengths, so no terminator goes into the files.
    const auto notMidi = writeFile ("inputs/notes.mid", juce::MemoryBlock ("not a MIDI file", 15));
    const auto textFile = writeFile ("inputs/plain.txt", juce::MemoryBlock ("hello", 5));
    // A bundle laid out as expected whose shared object is plain text, to reach the loading error
    // rather than the missing-bundle one.
    writeFile ("inputs/Fake.vst3/Contents/x86_64-linux/Fake.so", juce::MemoryBlock ("not a shared object", 19));
    const auto fakeBundle = inputs.getChildFile ("Fake.vst3");

    struct Case
    {
        juce::StringArray args;
        const char* message;
        int exitCode;
    };
    // Bad values and inputs exit with 1; a malformed command line (missing or unparseable option
    // value, unknown option) exits with 2.
    const Case cases[] = {
        { { "--demo", "--set", "nope=1" }, "unknown parameter ID 'nope'", 1 },
        { { "--demo", "--set", "cutoff=abc" }, "'abc' is not a number", 1 },
        { { "--demo", "--set", "cutoff=12k" }, "'12k' is not a number", 1 },
        { { "--demo", "--set", "shape=Square" }, "'Square' is not one of Saw, Pulse, Triangle, Sine", 1 },
        { { "--demo", "--set", "sub=50" }, "outside the range of Sub", 1 },
        { { "--demo", "--set", "cutoff=25000" }, "outside the range of Cutoff", 1 },
        { { "--demo", "--program", "5" }, "--program 5: out of range", 1 },
        { { "--demo", "--program", "-1" }, "--program -1: out of range", 1 },
        { { "--demo", "--program", "Organ" }, "--program Organ: no program of that name", 1 },
        { { "--midi", inputs.getChildFile ("missing.mid").getFullPathName() }, "missing.mid: no such file", 1 },
        { { "--midi", notMidi.getFullPathName() }, "notes.mid: not a Standard MIDI File", 1 },
        { { "--demo", "--plugin", textFile.getFullPathName() }, "plain.txt is not a VST3 bundle", 1 },
        { { "--demo", "--plugin", inputs.getChildFile ("None.vst3").getFullPathName() }, "no VST3 bundle at", 1 },
        { { "--demo", "--plugin", fakeBundle.getFullPathName() }, "not a loadable VST3 module", 1 },
        { { "--demo", "--rate" }, "--rate needs a value", 2 },
        { { "--demo", "--rate", "fast" }, "--rate: 'fast'", 2 },
        { { "--demo", "--frobnicate" }, "unknown option '--frobnicate'", 2 },
    };

    const auto outputs = dir.getChildFile ("outputs");
    ASSERT_TRUE (outputs.createDirectory().wasOk());

    for (const auto& c : cases)
    {
        // Each case asks for both a WAV and a PNG, so a leftover of either is caught.
        juce::StringArray args { "--out", outputs.getChildFile ("out.wav").getFullPathName(), "--png",
                                 outputs.getChildFile ("out.png").getFullPathName() };
        args.addArray (c.args);

        const auto run = runTool (args);
        const auto what = c.args.joinIntoString (" ");
        EXPECT_EQ (run.exitCode, c.exitCode) << what << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << what << "\n" << run.output;
        // Counting first the files that are not hidden, then names that begin with a dot, covers
        // visible outputs and hidden temporary files alike.
        EXPECT_EQ (
            outputs.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0)
            << what;
        EXPECT_EQ (outputs.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0) << what;
    }
}

TEST_F (RenderTool, MidiFileNotesStartOnTimeAcrossTracksAndTempoChanges)
{
    // 480 ticks a beat. Track 0: 120 bpm, then 60 bpm from beat 4 (2.0 s). Track 1,
    // channel 1: notes at beats 1 and 2. Track 2, channel 2: notes at beats 5 and 6.5,
    // which the tempo change puts at 3.0 s and 4.5 s (2.5 s and 3.25 s without it).
    // Both note tracks use running status, with note-on velocity 0 as note-off.
    using E = Smf::Event;
    // At 480 ticks a beat the second tempo event is 1920 ticks (4 beats) in, and the end comes
    // 1320 ticks later at 3240 ticks, beat 6.75: 2.0 s plus 2.75 beats at 60 bpm is 4.75 s.
    const std::vector<E> tempo {
        { 0, { 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20 } },
        { 1920, { 0xff, 0x51, 0x03, 0x0f, 0x42, 0x40 } },
        { 1320, { 0xff, 0x2f, 0x00 } },
    };

    auto notes = [] (bool hangLastNote)
    {
        // A note at tick 480 (0.5 s) held 120 ticks, then one at tick 960 (1.0 s). The events
        // after the first note-on carry no status byte.
        std::vector<E> first {
            { 0, { 0xff, 0x03, 0x04, 'l', 'e', 'a', 'd' } },
            { 480, { 0x90, 69, 100 } },
            { 120, { 69, 0 } },
            { 360, { 72, 100 } },
            { 120, { 72, 0 } },
            { 0, { 0xff, 0x2f, 0x00 } },
        };
        // Notes at tick 2400 (beat 5, 3.0 s) and tick 3120 (beat 6.5, 4.5 s); only the first event
        // carries the status byte.
        std::vector<E> second {
            { 2400, { 0x91, 64, 100 } },
            { 120, { 64, 0 } },
            { 600, { 67, 100 } },
        };
        // With hangLastNote the track still ends at tick 3240 but note 67 is never released, so
        // the render can only end when the tail runs out.
        second.push_back (hangLastNote ? E { 120, { 0xff, 0x2f, 0x00 } } : E { 120, { 67, 0 } });
        if (! hangLastNote)
            second.push_back ({ 0, { 0xff, 0x2f, 0x00 } });
        return std::vector<std::vector<E>> { first, second };
    };

    // The input ends at 4.75 s. A released note fades in 10 ms and the tail stops at
    // silence; a note never released plays on until the plug-in's 8 s tail is used up.
    struct Case
    {
        bool hang;
        double shortest;
        double longest;
    };
    // 12.75 s is the 4.75 s end of the input plus the 8 s tail; a released note is allowed 0.2 s
    // after the end for its release and fade to silence.
    const Case cases[] = { { false, 4.75, 4.95 }, { true, 12.75 - 0.001, 12.75 + 0.001 } };

    for (const auto& c : cases)
    {
        auto tracks = notes (c.hang);
        tracks.insert (tracks.begin(), tempo);
        const auto midi = writeFile (c.hang ? "hang.mid" : "tune.mid", Smf::format1 (480, tracks));
        const auto out = dir.getChildFile ("tune.wav");

        auto args = plainSound;
        args.addArray ({ "--midi", midi.getFullPathName(), "--set", "shape=Sine", "--set", "release=0.01", "--out",
                         out.getFullPathName(), "--float" });
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto wav = readWav (out);
        ASSERT_TRUE (wav.has_value());

        const auto found = onsets (*wav);
        // These times follow from the ticks above. The first note ends at 0.625 s, and the gap
        // before 1.0 s is far longer than the 20 ms of quiet that onsets needs.
        const double expected[] = { 0.5, 1.0, 3.0, 4.5 };
        ASSERT_EQ (found.size(), 4u) << "hanging note: " << c.hang;
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR (found[i], expected[i], 0.002) << "note " << i;

        EXPECT_GE (wav->seconds(), c.shortest);
        EXPECT_LE (wav->seconds(), c.longest);
    }
}

TEST_F (RenderTool, PeakMemoryDoesNotGrowWithTheLength)
{
#if defined(__SANITIZE_ADDRESS__)
    // GCC signals AddressSanitizer with __SANITIZE_ADDRESS__ and Clang through __has_feature, so
    // both are checked.
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so resident memory grows with the work done";
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so resident memory grows with the work done";
 #endif
#endif

    // The WAV and the picture are made as the audio is produced, so three minutes
    // peak at about what five seconds do; holding three minutes of stereo floats
    // alone would take 69 MB more.
    constexpr double rate = 48000.0;
    constexpr double shortSeconds = 5.0, longSeconds = 180.0;
    long peak[2] = {};

    for (const auto seconds : { shortSeconds, longSeconds })
    {
        const auto out = dir.getChildFile ("long.wav");
        auto args = plainSound;
        args.addArray ({ "--midi", oneNoteFile (60, seconds).getFullPathName(), "--rate", juce::String (rate), "--out",
                         out.getFullPathName(), "--png", dir.getChildFile ("long.png").getFullPathName() });

        const auto log = dir.getChildFile ("log.txt");
        const auto bytes = runToolForPeakMemory (args, log);
        ASSERT_GT (bytes, 0) << log.loadFileAsString();
        // Slot 0 holds the 5 s peak and slot 1 the 180 s peak, whatever order the loop runs in.
        peak[seconds == longSeconds ? 1 : 0] = bytes;

        // The whole render is in the file.
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (
            format.createReaderFor (new juce::FileInputStream (out), true));
        ASSERT_NE (reader, nullptr);
        // The note starts at 0.1 s, so a complete render lasts at least seconds + 0.1.
        EXPECT_GE (static_cast<double> (reader->lengthInSamples) / rate, seconds + 0.1);
    }

    // 180 × 48000 samples × 2 channels × 4 bytes is 69,120,000 bytes; the growth allowed is a
    // quarter of that, about 17.3 MB.
    const auto wholeRender = static_cast<long> (longSeconds * rate) * 2 * static_cast<long> (sizeof (float));
    EXPECT_LT (peak[1] - peak[0], wholeRender / 4) << "peaks " << peak[0] / 1024 << " and " << peak[1] / 1024 << " KiB";
}

TEST_F (RenderTool, InterruptedRenderLeavesNoFile)
{
    // The WAV is written as the audio is produced, so a render stopped half way has
    // partial files on disk; they go with it.
    const auto midi = oneNoteFile (60, 600.0);
    const auto outputs = dir.getChildFile ("outputs");

    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
    {
        // The directory is deleted at the end of each pass, so it is made anew for each signal.
        ASSERT_TRUE (outputs.createDirectory().wasOk());
        auto args = plainSound;
        args.addArray ({ "--midi", midi.getFullPathName(), "--out", outputs.getChildFile ("out.wav").getFullPathName(),
                         "--png", outputs.getChildFile ("out.png").getFullPathName() });

        const auto log = dir.getChildFile ("log.txt");
        const auto child = startTool (args, log);
        ASSERT_NE (child, 0);

        // Both temporary files exist once the render is under way.
        int status = 0;
        pid_t ended = 0;
        // The loop polls until two dot-named files exist; waitpid with WNOHANG returns 0 while the
        // child runs, so any other value ends the wait as well.
        while (outputs.getNumberOfChildFiles (juce::File::findFiles, ".*") < 2
               && (ended = waitpid (child, &status, WNOHANG)) == 0)
            juce::Thread::sleep (1);
        // A nonzero ended means the child exited or failed before its files appeared, and it has
        // already been reaped.
        ASSERT_EQ (ended, 0) << "ended before it was stopped:\n" << log.loadFileAsString();

        kill (child, signal);
        ASSERT_EQ (waitpid (child, &status, 0), child);
        // The child must report death by the signal itself, not a normal exit after cleanup; that
        // needs the default actions restored in startTool.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signal) << "signal " << signal << "\n"
                                                                          << log.loadFileAsString();
        // Without ignoreHiddenFiles, "*" counts hidden temporary files too, so this checks that
        // the final and the partial files are all gone.
        EXPECT_EQ (outputs.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0) << "signal " << signal;

        ASSERT_TRUE (outputs.deleteRecursively());
    }
}
