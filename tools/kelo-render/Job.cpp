/*
 * Runs one command: read the input, check the output destinations, load the plug-in, apply program
 * and --set values, then either print the listing or render into the output writer and print a
 * summary. Input and destinations are checked before the plug-in is loaded, so those problems are
 * reported without loading it. The sound is applied before listing, so --list shows values after
 * --program and --set. Every failure goes through fail, which prints to standard error and yields
 * exit code 1.
 */
#include "Job.h"

#include "DemoPhrase.h"
#include "HostSupport.h"
#include "Listing.h"
#include "MidiFileInput.h"
#include "Outputs.h"
#include "ParameterValue.h"
#include "PluginSession.h"
#include "ProgramSelection.h"
#include "ProgressBar.h"
#include "Renderer.h"
#include "Summary.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace kelo::render
{
    namespace
    {
        // Long enough for the plug-in's parameter smoothing to reach the values set
        // before the first note.
        constexpr double settleSeconds = 0.05;

        int fail (const juce::String& message)
        {
            std::cerr << "kelo-render: " << message << std::endl;
            return 1;
        }

        bool readInput (const Options& options, Performance& performance, juce::String& error)
        {
            // For the demo, the phrase is built in and its automation is pruned of every parameter
            // the user sets explicitly.
            if (options.demo)
            {
                performance = makeDemoPhrase();

                // An explicit --set of a parameter the phrase moves wins over the phrase.
                for (const auto& setting : options.settings)
                    performance.removeAutomationOf (setting.id);

                return true;
            }

            return readMidiFile (options.midiFile, performance, error);
        }

        bool applySound (PluginSession& session, const Options& options, juce::String& error)
        {
            auto& instance = session.instance();

            if (options.program.has_value())
            {
                // A negative index counts as not found; findProgram fills error in that case.
                const auto index = findProgram (instance, *options.program, error);

                if (index < 0 || ! selectProgram (session, index, error))
                    return false;
            }

            // Every setting is resolved before any is applied, so one bad value means no --set
            // value reaches the plug-in.
            std::vector<ResolvedValue> values;

            for (const auto& setting : options.settings)
            {
                const auto resolved = resolveValue (instance, setting.id, setting.value, error);

                if (! resolved.has_value())
                    return false;

                values.push_back (*resolved);
            }

            for (const auto& value : values)
                value.parameter->setValueNotifyingHost (value.normalised);

            // At 48000 Hz this is 2400 samples of silence, giving smoothing time to reach the new
            // values; the message dispatch then delivers any notifications they caused.
            session.processSilence (juce::roundToInt (settleSeconds * session.getSampleRate()));
            session.dispatchMessages();
            return true;
        }

        bool scheduleAutomation (PluginSession& session, const Performance& performance,
                                 std::vector<ScheduledValue>& schedule, juce::String& error)
        {
            // Each automation move becomes a sample position plus a resolved normalised value.
            for (const auto& move : performance.automation)
            {
                // The demo phrase is written for KELO; an instrument without the
                // parameter plays it unmoved.
                if (kelo::host::findParameter (session.instance(), move.id) == nullptr)
                    continue;

                const auto resolved = resolveValue (session.instance(), move.id, move.value, error);

                if (! resolved.has_value())
                    return false;

                // Seconds become samples by rounding, e.g. the demo's glide move at 7.7 s lands on
                // sample 369600 at 48000 Hz.
                schedule.push_back (
                    { static_cast<juce::int64> (std::llround (move.seconds * session.getSampleRate())), *resolved });
            }

            // A stable sort keeps moves on the same sample in their performance order.
            std::stable_sort (schedule.begin(), schedule.end(),
                              [] (const ScheduledValue& a, const ScheduledValue& b)
                              { return a.samplePosition < b.samplePosition; });
            return true;
        }

        juce::String titleFor (PluginSession& session, const Options& options)
        {
            auto& instance = session.instance();
            auto title = instance.getName();

            // The program name appears only when a program was chosen on the command line.
            if (options.program.has_value())
                title << "  -  " << instance.getProgramName (instance.getCurrentProgram());

            title << "  -  " << (options.demo ? juce::String ("demo phrase") : options.midiFile.getFileName());
            return title;
        }
    }

    int runJob (Action action, const Options& options)
    {
        juce::String error;
        Performance performance;

        // For a listing the input is never read and the performance stays empty.
        if (action == Action::render && ! readInput (options, performance, error))
            return fail (error);

        const OutputRequest outputs { options.outFile, options.pngFile, options.floatOutput };

        if (action == Action::render && ! checkDestinations (outputs, error))
            return fail (error);

        auto session = PluginSession::load (options.plugin, options.sampleRate, options.blockSize, error);

        if (session == nullptr)
            return fail (error);

        if (! applySound (*session, options, error))
            return fail (error);

        if (action == Action::list)
        {
            std::cout << describePlugin (session->instance()) << std::flush;
            return 0;
        }

        RenderRequest request;
        request.midi = performance.midi;
        request.inputSeconds = performance.lengthSeconds();

        if (! scheduleAutomation (*session, performance, request.automation, error))
            return fail (error);

        const auto rate = session->getSampleRate();
        // The expected length in samples is passed on, e.g. 13 s at 48000 Hz gives 624000.
        auto writer = OutputWriter::open (outputs, session->getNumChannels(), rate,
                                          static_cast<juce::int64> (std::llround (request.inputSeconds * rate)), error);

        if (writer == nullptr)
            return fail (error);

        // The progress bar lives only inside this lambda, so it is destroyed as soon as rendering
        // returns, before any error or summary is printed.
        const auto rendered = [&]
        {
            ProgressBar progress (request.inputSeconds);
            return render (*session, request, *writer, [&progress] (double seconds) { progress.update (seconds); });
        }();

        if (! rendered)
            return fail (writer->getError());

        const auto stats = writer->getStats();
        const auto caption = summaryLine (stats) + "  |  " + juce::String (rate, 0) + " Hz";

        // The title and caption are handed to finish, e.g. the summary followed by "  |  48000
        // Hz".
        if (! writer->finish (titleFor (*session, options), caption, error))
            return fail (error);

        std::cout << summaryLine (stats) << std::endl;
        return 0;
    }
}
