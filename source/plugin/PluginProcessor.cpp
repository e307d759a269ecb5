#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "Presets.h"
#include "StateData.h"

#include <cmath>

namespace Params
{
    juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

        for (const auto& p : all)
        {
            if (p.isChoice())
            {
                params.push_back (std::make_unique<juce::AudioParameterChoice> (
                    juce::ParameterID { p.id, 1 }, p.name,
                    juce::StringArray (shapeChoices, static_cast<int> (std::size (shapeChoices))),
                    static_cast<int> (p.defaultValue)));
                continue;
            }

            params.push_back (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID { p.id, 1 }, p.name, juce::NormalisableRange<float> (p.min, p.max, interval, p.skew),
                p.defaultValue, juce::AudioParameterFloatAttributes().withStringFromValueFunction (p.toText)));
        }

        return { params.begin(), params.end() };
    }
}

namespace
{
    const juce::Identifier stateType { "PARAMETERS" };
    const juce::Identifier programProperty { "program" };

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
    for (const auto& p : Params::all)
        if (p.voiceField != nullptr)
            voiceParams.*(p.voiceField) = apvts.getRawParameterValue (p.id);

    driveParam = apvts.getRawParameterValue (Params::ID::drive);
    volumeParam = apvts.getRawParameterValue (Params::ID::volume);

    RenderPath::setUp (synth, voiceParams);
}

KeloProcessor::~KeloProcessor() = default;

const juce::String KeloProcessor::getName() const
{
    return "TIV KELO";
}

void KeloProcessor::prepareToPlay (double sampleRate, int)
{
    RenderPath::prepare (synth, driveStage, outputGain, sampleRate);
}

void KeloProcessor::releaseResources()
{
}

void KeloProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    keyboardLink.mergeInto (midi, buffer.getNumSamples());

    const auto peak = RenderPath::renderBlock (synth, driveStage, outputGain, buffer, midi, getTotalNumOutputChannels(),
                                               driveParam->load (std::memory_order_relaxed),
                                               volumeParam->load (std::memory_order_relaxed));

    meterLevels.peak.store (peak, std::memory_order_relaxed);
}

double KeloProcessor::getTailLengthSeconds() const
{
    return 8.0;
}
bool KeloProcessor::acceptsMidi() const
{
    return true;
}
bool KeloProcessor::producesMidi() const
{
    return false;
}
bool KeloProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* KeloProcessor::createEditor()
{
    return new KeloEditor (*this);
}
bool KeloProcessor::hasEditor() const
{
    return true;
}

int KeloProcessor::getNumPrograms()
{
    return static_cast<int> (Presets::getFactoryPresets().size());
}

int KeloProcessor::getCurrentProgram()
{
    return currentProgram.load (std::memory_order_relaxed);
}

void KeloProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram.store (index, std::memory_order_relaxed);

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

void KeloProcessor::changeProgramName (int, const juce::String&)
{
}

void KeloProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    if (! state.isValid())
        return;

    // Hosts re-select their stored program around a restore; knowing it is already
    // current keeps the wrapper from applying the preset over the user's tweaks.
    state.setProperty (programProperty, getCurrentProgram(), nullptr);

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
            currentProgram.store (static_cast<int> (index), std::memory_order_relaxed);
    }
}

bool KeloProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

juce::VST3ClientExtensions* KeloProcessor::getVST3ClientExtensions()
{
    return &midiControllersUsed;
}

bool KeloProcessor::MidiControllersUsed::isMidiControllerUsed (int, int controllerNumber) const
{
    if (controllerNumber == controllerPitchWheel)
        return true;

    return controllerNumber < 128 && KeloSynth::actsOnController (controllerNumber);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KeloProcessor();
}
