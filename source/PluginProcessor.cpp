#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "Presets.h"
#include "StateData.h"

#include <cmath>

namespace Params
{
    // Values are truncated for display, but a value snapped to the parameter grid can
    // land a rounding error below its decimal (0.3 is stored as 0.29999998), which
    // plain truncation would show one unit low. The nudge is far below one grid step
    // in each displayed unit, so only float noise is absorbed.
    static int truncateForDisplay (float scaled)
    {
        return static_cast<int> (scaled + 0.001f);
    }

    juce::String formatSeconds (float value, int)
    {
        if (value < 1.0f)
            return juce::String (truncateForDisplay (value * 1000.0f)) + " ms";

        return juce::String (static_cast<double> (value), 2) + " s";
    }

    juce::String formatPercent (float value, int)
    {
        return juce::String (truncateForDisplay (value * 100.0f)) + " %";
    }

    juce::String formatHertz (float value, int)
    {
        if (value < 1000.0f)
            return juce::String (truncateForDisplay (value)) + " Hz";

        return juce::String (static_cast<double> (value / 1000.0f), 2) + " kHz";
    }

    juce::String formatDecibels (float value, int)
    {
        return juce::String (static_cast<double> (value), 1) + " dB";
    }

    juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        using TextFunction = std::function<juce::String (float, int)>;
        std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

        params.push_back (std::make_unique<juce::AudioParameterChoice> (
            juce::ParameterID { "shape", 1 }, "Shape",
            juce::StringArray { "Saw", "Pulse", "Triangle", "Sine" }, 0));

        auto addFloat = [&params] (const char* id, const char* name, float min, float max,
                                   float def, float skew, TextFunction toText)
        {
            params.push_back (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID { id, 1 }, name,
                juce::NormalisableRange<float> (min, max, 0.0001f, skew), def,
                juce::AudioParameterFloatAttributes().withStringFromValueFunction (std::move (toText))));
        };

        addFloat ("pw",       "PW",         0.05f,  0.95f,    0.5f,    1.0f,  formatPercent);
        addFloat ("sub",      "Sub",        0.0f,   1.0f,     0.3f,    1.0f,  formatPercent);
        addFloat ("cutoff",   "Cutoff",     20.0f,  20000.0f, 3000.0f, 0.28f, formatHertz);
        addFloat ("reso",     "Resonance",  0.0f,   1.0f,     0.2f,    1.0f,  formatPercent);
        addFloat ("envamt",   "Env Amount", 0.0f,   1.0f,     0.5f,    1.0f,  formatPercent);
        addFloat ("keytrack", "Key Track",  0.0f,   1.0f,     0.3f,    1.0f,  formatPercent);
        addFloat ("attack",   "Attack",     0.001f, 5.0f,     0.005f,  0.3f,  formatSeconds);
        addFloat ("decay",    "Decay",      0.001f, 5.0f,     0.3f,    0.3f,  formatSeconds);
        addFloat ("sustain",  "Sustain",    0.0f,   1.0f,     0.7f,    1.0f,  formatPercent);
        addFloat ("release",  "Release",    0.001f, 8.0f,     0.3f,    0.3f,  formatSeconds);
        addFloat ("glide",    "Glide",      0.0f,   1.0f,     0.0f,    1.0f,  formatPercent);
        addFloat ("drive",    "Drive",      0.0f,   1.0f,     0.15f,   1.0f,  formatPercent);
        addFloat ("volume",   "Volume",     -60.0f, 6.0f,     -8.0f,   2.5f,  formatDecibels);

        return { params.begin(), params.end() };
    }
}

namespace
{
    const juce::Identifier stateType { "PARAMETERS" };
    const juce::Identifier programProperty { "program" };
    constexpr int numVoices = 8;
    constexpr double rampSeconds = 0.02;

    // A restored value that is not a finite number falls back to the parameter's
    // default, so nothing the host hands back can reach the audio path as NaN or inf.
    // Finite values are left for the framework to clamp and snap.
    void replaceNonFiniteValues (juce::ValueTree& state, juce::AudioProcessor& processor)
    {
        for (auto* p : processor.getParameters())
        {
            auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
            if (param == nullptr)
                continue;

            // The parameter tree follows the last child naming the parameter, of any type.
            for (auto child : state)
            {
                if (child.getProperty ("id").toString() != param->getParameterID() || ! child.hasProperty ("value"))
                    continue;

                const auto value = static_cast<double> (child.getProperty ("value"));
                if (! std::isfinite (value))
                    child.setProperty ("value", param->convertFrom0to1 (param->getDefaultValue()), nullptr);
            }
        }
    }
}

KeloProcessor::KeloProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, stateType, Params::createLayout())
{
    voiceParams.shape    = apvts.getRawParameterValue ("shape");
    voiceParams.pw       = apvts.getRawParameterValue ("pw");
    voiceParams.sub      = apvts.getRawParameterValue ("sub");
    voiceParams.cutoff   = apvts.getRawParameterValue ("cutoff");
    voiceParams.reso     = apvts.getRawParameterValue ("reso");
    voiceParams.envamt   = apvts.getRawParameterValue ("envamt");
    voiceParams.keytrack = apvts.getRawParameterValue ("keytrack");
    voiceParams.attack   = apvts.getRawParameterValue ("attack");
    voiceParams.decay    = apvts.getRawParameterValue ("decay");
    voiceParams.sustain  = apvts.getRawParameterValue ("sustain");
    voiceParams.release  = apvts.getRawParameterValue ("release");
    voiceParams.glide    = apvts.getRawParameterValue ("glide");
    driveParam  = apvts.getRawParameterValue ("drive");
    volumeParam = apvts.getRawParameterValue ("volume");

    synth.addSound (new KeloSound());

    for (int i = 0; i < numVoices; ++i)
        synth.addVoice (new KeloVoice (voiceParams));

    synth.setNoteStealingEnabled (true);
}

KeloProcessor::~KeloProcessor() = default;

const juce::String KeloProcessor::getName() const { return "TIV KELO"; }

void KeloProcessor::prepareToPlay (double sampleRate, int)
{
    synth.setCurrentPlaybackSampleRate (sampleRate);

    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (auto* voice = dynamic_cast<KeloVoice*> (synth.getVoice (i)))
            voice->prepare (sampleRate);

    driveStage.prepare (sampleRate);
    outputGain.reset (sampleRate, rampSeconds);
}

void KeloProcessor::releaseResources() {}

void KeloProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numOutputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    buffer.clear();

    // In a block of no samples the framework would place the on-screen keyboard's notes
    // at position -1, where the synthesiser never looks; they wait for the next block.
    if (numSamples > 0)
        keyboardState.processNextMidiBuffer (midi, 0, numSamples, true);

    driveStage.setDrive (driveParam->load (std::memory_order_relaxed));
    outputGain.setTargetValue (juce::Decibels::decibelsToGain (volumeParam->load (std::memory_order_relaxed)));

    auto* const* channels = buffer.getArrayOfWritePointers();

    if (buffer.getNumChannels() <= 2)
    {
        // The voices write one signal to both channels, and both channels see the same
        // drive and gain, so the second channel is a copy of the first.
        juce::AudioBuffer<float> mono (channels, juce::jmin (1, buffer.getNumChannels()), numSamples);
        synth.renderNextBlock (mono, midi, 0, numSamples);
        driveStage.process (mono, numSamples);

        if (buffer.getNumChannels() == 2 && numOutputs < 2)
            std::copy (channels[0], channels[0] + numSamples, channels[1]);

        applyOutputGain (channels, juce::jmin (1, numOutputs), numSamples);

        if (buffer.getNumChannels() == 2 && numOutputs == 2)
            std::copy (channels[0], channels[0] + numSamples, channels[1]);
    }
    else
    {
        synth.renderNextBlock (buffer, midi, 0, numSamples);
        driveStage.process (buffer, numSamples);
        applyOutputGain (channels, numOutputs, numSamples);
    }

    meterLevels.peak.store (numSamples > 0 ? buffer.getMagnitude (0, numSamples) : 0.0f,
                            std::memory_order_relaxed);
}

void KeloProcessor::applyOutputGain (float* const* channels, int numChannels, int numSamples) noexcept
{
    // A settled ramp returns its target without moving.
    if (! outputGain.isSmoothing())
    {
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::multiply (channels[ch], outputGain.getTargetValue(), numSamples);

        return;
    }

    // One gain step per sample frame, the same on every channel; with no channels the
    // ramp still moves on.
    for (int i = 0; i < numSamples; ++i)
    {
        const float gain = outputGain.getNextValue();

        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] *= gain;
    }
}

double KeloProcessor::getTailLengthSeconds() const { return 8.0; }
bool KeloProcessor::acceptsMidi() const { return true; }
bool KeloProcessor::producesMidi() const { return false; }
bool KeloProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* KeloProcessor::createEditor() { return new KeloEditor (*this); }
bool KeloProcessor::hasEditor() const { return true; }

int KeloProcessor::getNumPrograms()
{
    return static_cast<int> (Presets::getFactoryPresets().size());
}

int KeloProcessor::getCurrentProgram() { return currentProgram; }

void KeloProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram = index;

    for (const auto& [id, value] : Presets::getFactoryPresets()[static_cast<size_t> (index)].values)
        if (auto* param = apvts.getParameter (id))
            param->setValueNotifyingHost (param->convertTo0to1 (value));
}

const juce::String KeloProcessor::getProgramName (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return {};

    return Presets::getFactoryPresets()[static_cast<size_t> (index)].name;
}

void KeloProcessor::changeProgramName (int, const juce::String&) {}

void KeloProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    if (! state.isValid())
        return;

    // Hosts re-select their stored program around a restore; knowing it is already
    // current keeps the wrapper from applying the preset over the user's tweaks.
    state.setProperty (programProperty, currentProgram, nullptr);

    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

void KeloProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // A damaged blob must neither exhaust memory nor stall the host's thread.
    if (! StateData::isSafeToRead (data, static_cast<size_t> (sizeInBytes)))
        return;

    auto state = juce::ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));

    // Another plug-in's state or a damaged project must not reset the sound.
    if (! state.isValid() || ! state.hasType (stateType) || ! StateData::isAdoptable (state))
        return;

    replaceNonFiniteValues (state, *this);

    const auto program = state.getProperty (programProperty);
    state.removeProperty (programProperty, nullptr);
    apvts.replaceState (state);

    // Only the index is taken; restoring never applies a preset.
    if (program.isInt() || program.isInt64())
    {
        const auto index = static_cast<juce::int64> (program);
        if (index >= 0 && index < getNumPrograms())
            currentProgram = static_cast<int> (index);
    }
}

bool KeloProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KeloProcessor();
}
