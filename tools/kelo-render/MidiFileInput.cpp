/*
 * Reads a MIDI file into a Performance, checking in turn that the file exists, opens, parses and
 * holds at least one note-on. Each failure sets error with the file's full path and leaves the
 * caller's performance unchanged, because the result is moved into it only on success. Tracks are
 * merged into one sequence after timestamps become seconds.
 */
#include "MidiFileInput.h"

namespace kelo::render
{
    bool readMidiFile (const juce::File& file, Performance& performance, juce::String& error)
    {
        const auto name = file.getFullPathName();

        if (! file.existsAsFile())
        {
            error = "cannot read MIDI file " + name + ": no such file";
            return false;
        }

        juce::FileInputStream stream (file);

        if (! stream.openedOk())
        {
            error = "cannot read MIDI file " + name + ": " + stream.getStatus().getErrorMessage();
            return false;
        }

        juce::MidiFile midiFile;

        // A stream that opens but does not parse as a Standard MIDI File is rejected here.
        if (! midiFile.readFrom (stream, true))
        {
            error = "cannot read MIDI file " + name + ": not a Standard MIDI File";
            return false;
        }

        // Tempo changes may sit on any track; the file converts every track with the
        // whole tempo map before the tracks are merged.
        midiFile.convertTimestampTicksToSeconds();

        Performance result;

        // Each track is merged at offset zero, so events from all tracks interleave by their time
        // in seconds.
        for (int track = 0; track < midiFile.getNumTracks(); ++track)
            result.midi.addSequence (*midiFile.getTrack (track), 0.0);

        // Note-ons and note-offs are relinked after merging, since they now share one sequence.
        result.midi.updateMatchedPairs();

        bool hasNotes = false;

        // A file with only controllers, tempo or meta events has no note-on and is refused.
        for (const auto* event : result.midi)
            hasNotes = hasNotes || event->message.isNoteOn();

        if (! hasNotes)
        {
            error = "MIDI file " + name + " contains no notes";
            return false;
        }

        performance = std::move (result);
        return true;
    }
}
