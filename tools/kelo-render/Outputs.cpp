#include "Outputs.h"

#include "Picture.h"
#include "WavWriter.h"

#include <memory>
#include <vector>

namespace kelo::render
{
    bool checkDestinations (const OutputRequest& request, juce::String& error)
    {
        for (const auto& file : { request.wavFile, request.pngFile })
        {
            if (file == juce::File())
                continue;

            const auto folder = file.getParentDirectory();

            if (file.isDirectory())
            {
                error = "cannot write " + file.getFullPathName() + ": it is a folder";
                return false;
            }

            if (! folder.createDirectory() || ! folder.hasWriteAccess())
            {
                error = "cannot write into " + folder.getFullPathName();
                return false;
            }
        }

        return true;
    }

    bool writeOutputs (const juce::AudioBuffer<float>& audio, double sampleRate,
                       const OutputRequest& request, juce::String& error)
    {
        // A temporary file deletes itself unless it has replaced its target.
        std::vector<std::unique_ptr<juce::TemporaryFile>> pending;

        if (request.wavFile != juce::File())
        {
            pending.push_back (std::make_unique<juce::TemporaryFile> (request.wavFile, juce::TemporaryFile::useHiddenFile));

            if (! writeWav (audio, sampleRate, request.floatWav, pending.back()->getFile(), error))
                return false;
        }

        if (request.pngFile != juce::File())
        {
            pending.push_back (std::make_unique<juce::TemporaryFile> (request.pngFile, juce::TemporaryFile::useHiddenFile));
            Picture picture (sampleRate, audio.getNumSamples());
            picture.add (audio, 0, audio.getNumSamples());
            const auto image = picture.draw (request.title, request.caption);

            if (! writePng (image, pending.back()->getFile(), error))
                return false;
        }

        for (auto& file : pending)
        {
            if (! file->overwriteTargetFileWithTemporary())
            {
                error = "cannot rename " + file->getFile().getFullPathName() + " to " + file->getTargetFile().getFullPathName();
                return false;
            }
        }

        return true;
    }
}
