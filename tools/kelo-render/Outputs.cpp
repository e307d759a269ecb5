/*
 * Checks where the outputs go before a render, then takes each rendered block through a
 * measurement, into the WAV and into the picture's summaries, and publishes the files at the end.
 * open builds everything in a fixed order: temporary names, removal on interruption, the WAV
 * writer, a claimed PNG file and the picture. write is called once per block. finish is called
 * once afterwards, and it renames the temporaries over their targets only after both files are
 * complete. A block holding non-finite samples is copied into a scratch buffer and zeroed there,
 * so the WAV and the picture see the same samples.
 */
#include "Outputs.h"

namespace kelo::render
{
    bool checkDestinations (const OutputRequest& request, juce::String& error)
    {
        for (const auto& file : { request.wavFile, request.pngFile })
        {
            // An empty File means that output was not requested.
            if (file == juce::File())
                continue;

            const auto folder = file.getParentDirectory();

            // A target that is a folder cannot be replaced by a file, so it is reported by its own
            // name before its parent is looked at.
            if (file.isDirectory())
            {
                error = "cannot write " + file.getFullPathName() + ": it is a folder";
                return false;
            }

            // createDirectory also succeeds when the folder already exists, so this creates
            // missing folders and leaves existing ones alone.
            if (! folder.createDirectory() || ! folder.hasWriteAccess())
            {
                error = "cannot write into " + folder.getFullPathName();
                return false;
            }
        }

        return true;
    }

    // cleaned starts with the writer's channel count and no samples; write sizes it for each block
    // that needs it.
    OutputWriter::OutputWriter (int numChannels, double rate)
        : sampleRate (rate),
          cleaned (numChannels, 0)
    {
    }

    OutputWriter::~OutputWriter() = default;

    std::unique_ptr<OutputWriter> OutputWriter::open (const OutputRequest& request, int numChannels, double sampleRate,
                                                      juce::int64 lengthHint, juce::String& error)
    {
        std::unique_ptr<OutputWriter> outputs (new OutputWriter (numChannels, sampleRate));
        std::vector<juce::File> temporaries;

        // Named first, so that an interruption removes them from the moment they exist.
        if (request.wavFile != juce::File())
        {
            // useHiddenFile puts the temporary in the target's own folder, so finish only renames
            // within that folder.
            outputs->wavTemporary =
                std::make_unique<juce::TemporaryFile> (request.wavFile, juce::TemporaryFile::useHiddenFile);
            temporaries.push_back (outputs->wavTemporary->getFile());
        }

        if (request.pngFile != juce::File())
        {
            outputs->pngTemporary =
                std::make_unique<juce::TemporaryFile> (request.pngFile, juce::TemporaryFile::useHiddenFile);
            temporaries.push_back (outputs->pngTemporary->getFile());
        }

        // Built before any writer opens a file, so every temporary is covered from the moment it
        // can exist on disk.
        outputs->removal = std::make_unique<RemovalOnInterruption> (temporaries);

        if (outputs->wavTemporary != nullptr)
        {
            outputs->wav =
                WavWriter::open (outputs->wavTemporary->getFile(), sampleRate, numChannels, request.floatWav, error);

            // WavWriter::open has set the error. Dropping outputs destroys the TemporaryFile
            // members, which delete their files.
            if (outputs->wav == nullptr)
                return nullptr;
        }

        if (outputs->pngTemporary != nullptr)
        {
            // Claimed now, so that a folder that takes the WAV but not the picture
            // stops the run before it renders.
            if (! outputs->pngTemporary->getFile().create().wasOk())
            {
                error = "cannot write " + outputs->pngTemporary->getFile().getFullPathName();
                return nullptr;
            }

            // The length hint goes on to the spectrogram builder inside the picture.
            outputs->picture.emplace (sampleRate, lengthHint);
        }

        return outputs;
    }

    bool OutputWriter::write (const juce::AudioBuffer<float>& audio, int startSample, int numSamples)
    {
        const auto* source = &audio;

        // A count above zero means the block holds non-finite samples, so it is copied into
        // cleaned. A clean block is passed on as it is, without a copy.
        if (meter.add (audio, startSample, numSamples) > 0)
        {
            cleaned.setSize (cleaned.getNumChannels(), numSamples, false, false, true);
            for (int ch = 0; ch < cleaned.getNumChannels(); ++ch)
                cleaned.copyFrom (ch, 0, audio, ch, startSample, numSamples);
            zeroNonFinite (cleaned);

            source = &cleaned;
            // cleaned holds only this block, from its first sample.
            startSample = 0;
        }

        // On failure the error member is set and the picture skips this block.
        if (wav != nullptr && ! wav->write (*source, startSample, numSamples, error))
            return false;

        if (picture.has_value())
            picture->add (*source, startSample, numSamples);

        return true;
    }

    bool OutputWriter::finish (const juce::String& title, const juce::String& caption, juce::String& message)
    {
        // Each step returns before any rename when it fails, with message set by the failing call,
        // so a failed WAV close or PNG write leaves both targets untouched.
        if (wav != nullptr && ! wav->close (message))
            return false;

        if (picture.has_value() && ! writePng (picture->draw (title, caption), pngTemporary->getFile(), message))
            return false;

        // WAV first, then PNG; each temporary is moved onto its target file.
        for (auto* file : { wavTemporary.get(), pngTemporary.get() })
        {
            if (file != nullptr && ! file->overwriteTargetFileWithTemporary())
            {
                message = "cannot rename " + file->getFile().getFullPathName() + " to "
                          + file->getTargetFile().getFullPathName();
                return false;
            }
        }

        return true;
    }
}
