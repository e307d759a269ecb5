#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "Presets.h"
#include "StateData.h"

#include <cmath>
#include <thread>
#include <utility>

namespace
{
    // A parameter of the table that marks its bit in the processor's set of parameters
    // set since the audio thread last took them, whoever sets it: the host's automation,
    // a program, a state, the editor.
    template <typename Parameter, typename Value>
    class Marked final : public Parameter
    {
    public:
        template <typename... Args>
        Marked (ChangedParameters& changedIn, std::uint32_t bitIn, Args&&... args)
            : Parameter (std::forward<Args> (args)...),
              changed (changedIn),
              bit (bitIn)
        {
        }

    private:
        void valueChanged (Value) override { changed.fetch_or (bit, std::memory_order_release); }

        ChangedParameters& changed;
        const std::uint32_t bit;
    };

    using MarkedFloat = Marked<juce::AudioParameterFloat, float>;
    using MarkedChoice = Marked<juce::AudioParameterChoice, int>;
}

static_assert (Params::all.size() <= 32, "a parameter's bit must fit in ChangedParameters");

namespace Params
{
    juce::AudioProcessorValueTreeState::ParameterLayout createLayout (ChangedParameters& changed)
    {
        std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

        for (const auto& p : all)
        {
            const auto bit = 1u << params.size();

            if (p.isChoice())
            {
                params.push_back (std::make_unique<MarkedChoice> (
                    changed, bit, juce::ParameterID { p.id, 1 }, p.name,
                    juce::StringArray (shapeChoices, static_cast<int> (std::size (shapeChoices))),
                    static_cast<int> (p.defaultValue)));
                continue;
            }

            params.push_back (std::make_unique<MarkedFloat> (
                changed, bit, juce::ParameterID { p.id, 1 }, p.name,
                juce::NormalisableRange<float> (p.min, p.max, interval, p.skew), p.defaultValue,
                juce::AudioParameterFloatAttributes().withStringFromValueFunction (p.toText)));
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
      apvts (*this, nullptr, stateType, Params::createLayout (setSinceTaken))
{
    for (size_t i = 0; i < Params::all.size(); ++i)
    {
        const auto& p = Params::all[i];
        parameters[i] = apvts.getParameter (p.id);
        floatParameters[i] = dynamic_cast<juce::AudioParameterFloat*> (parameters[i]);
        choiceParameters[i] = dynamic_cast<juce::AudioParameterChoice*> (parameters[i]);
        jassert ((floatParameters[i] == nullptr) != (choiceParameters[i] == nullptr));
        renderedValues[i].store (apvts.getRawParameterValue (p.id)->load());

        if (p.voiceField != nullptr)
            voiceParams.*(p.voiceField) = &renderedValues[i];

        if (juce::String (p.id) == Params::ID::drive)
            driveParam = &renderedValues[i];
        else if (juce::String (p.id) == Params::ID::volume)
            volumeParam = &renderedValues[i];
    }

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

    takeRenderedValues();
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

    requestedProgram.store (index);
    loadRequestedPrograms (Notify::asTheCallerSays);
}

void KeloProcessor::pickProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    requestedProgram.store (index);
    loadRequestedPrograms (Notify::withGestures);

    // The wrapper counts the program as loaded, so that the host re-selecting it keeps
    // any later tweak, and shows it and its values to the host.
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

void KeloProcessor::loadRequestedPrograms (Notify notify)
{
    // A request stored while another thread writes is loaded by that thread, which looks
    // again once it has finished.
    while (requestedProgram.load() != noRequest && wholeValues.tryBeginWrite())
    {
        loadEachRequest();
        wholeValues.endWrite();
    }

    tellOfWrittenValues (notify);
}

void KeloProcessor::loadEachRequest()
{
    // The values alone: the parameter tree and the host hear of them once the write is
    // over, so that no one waits on a write for as long as a host's call takes.
    for (auto index = requestedProgram.exchange (noRequest); index != noRequest;
         index = requestedProgram.exchange (noRequest))
    {
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            for (const auto& [id, value] : Presets::getFactoryPresets()[static_cast<size_t> (index)].values)
            {
                if (id != Params::all[i].id)
                    continue;

                // A value the program leaves as it is is not sent again: to the host, that
                // would be an edit of nothing.
                const auto normalised = parameters[i]->convertTo0to1 (value);

                if (! juce::exactlyEqual (parameters[i]->getValue(), normalised))
                {
                    parameters[i]->setValue (normalised);
                    untold.fetch_or (1u << i);
                }
            }
        }

        currentProgram.store (index, std::memory_order_relaxed);
    }
}

void KeloProcessor::tellOfWrittenValues (Notify notify)
{
    // Whichever thread wrote them, the values are told in the caller's own scope: the
    // wrapper's for a host's pick or the processor's queue, gestures for the editor.
    const auto written = untold.exchange (0);

    for (size_t i = 0; i < parameters.size(); ++i)
    {
        if ((written & (1u << i)) == 0)
            continue;

        auto* param = parameters[i];
        const bool gesture = notify == Notify::withGestures;

        if (gesture)
            param->beginChangeGesture();

        param->sendValueChangedMessageToListeners (param->getValue());

        if (gesture)
            param->endChangeGesture();
    }
}

float KeloProcessor::plainValue (size_t index) const noexcept
{
    return plainValue (index, storedValue (index));
}

float KeloProcessor::plainValue (size_t index, float stored) const noexcept
{
    // A set leaves a value on the parameter's grid, which converts back to itself where
    // the range is unskewed; only a new parameter's default may lie off the grid.
    const auto& definition = Params::all[index];

    if (Params::keepsItsBits (definition) && ! juce::exactlyEqual (stored, definition.defaultValue))
        return stored;

    // As the parameter tree takes it from the parameter (getValue() normalises the stored
    // value), to the bit.
    return parameters[index]->convertFrom0to1 (parameters[index]->convertTo0to1 (stored));
}

float KeloProcessor::storedValue (size_t index) const noexcept
{
    // What getValue() normalises: the float parameter's value, the choice's index.
    if (const auto* param = floatParameters[index])
        return param->get();

    return static_cast<float> (choiceParameters[index]->getIndex());
}

void KeloProcessor::takeRenderedValues() noexcept
{
    // Only the parameters set since the last take are read again; most blocks have none.
    if (setSinceTaken.load (std::memory_order_acquire) == 0)
        return;

    // Halfway through a program or a state, the block renders with the last whole values.
    const auto count = wholeValues.beginRead();

    if (WholeValues::isWriting (count))
        return;

    const auto set = setSinceTaken.exchange (0, std::memory_order_acquire);
    std::array<float, Params::all.size()> values {};

    for (size_t i = 0; i < values.size(); ++i)
    {
        if ((set & (1u << i)) == 0)
            continue;

        // Converted from the stored value read here, not read again, so that a value set
        // meanwhile cannot pair with this one in the take.
        const auto stored = storedValue (i);

        if (! juce::exactlyEqual (stored, taken[i].stored))
            taken[i] = { stored, plainValue (i, stored) };

        values[i] = taken[i].plain;
    }

    // A torn take leaves its parameters marked, for the next block to take again.
    if (! wholeValues.readWasWhole (count))
    {
        setSinceTaken.fetch_or (set, std::memory_order_relaxed);
        return;
    }

    for (size_t i = 0; i < values.size(); ++i)
        if ((set & (1u << i)) != 0)
            renderedValues[i].store (values[i], std::memory_order_relaxed);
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
    // Hosts save from threads of their own: a program or a state halfway written is
    // waited for, so that the values and the program saved are one whole. A save from
    // inside this thread's own write (a host's call made from a notification) reads what
    // there is.
    juce::ValueTree state;
    int program = 0;

    for (;;)
    {
        const auto count = wholeValues.beginRead();

        if (WholeValues::isWriting (count) && ! wholeValues.isWritingHere())
        {
            std::this_thread::yield();
            continue;
        }

        // The tree hears of a program's values only after its write, so they are taken
        // from the parameters themselves.
        state = apvts.copyState();
        program = getCurrentProgram();

        for (size_t i = 0; i < parameters.size(); ++i)
        {
            auto child = state.getChildWithProperty ("id", juce::String (Params::all[i].id));
            if (child.isValid())
                child.setProperty ("value", plainValue (i), nullptr);
        }

        if (wholeValues.isWritingHere() || wholeValues.readWasWhole (count))
            break;
    }

    if (! state.isValid())
        return;

    // Hosts re-select their stored program around a restore; knowing it is already
    // current keeps the wrapper from applying the preset over the user's tweaks.
    state.setProperty (programProperty, program, nullptr);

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

    {
        // Written whole, like a program; a program requested meanwhile loads over it.
        const bool writing = wholeValues.beginWrite();
        apvts.replaceState (state);

        // Only the index is taken; restoring never applies a preset.
        if (program.isInt() || program.isInt64())
        {
            const auto index = static_cast<juce::int64> (program);
            if (index >= 0 && index < getNumPrograms())
                currentProgram.store (static_cast<int> (index), std::memory_order_relaxed);
        }

        if (writing)
        {
            loadEachRequest();
            wholeValues.endWrite();
        }
    }

    loadRequestedPrograms (Notify::asTheCallerSays);

    // The state was taken: the wrapper counts its program as loaded and shows it.
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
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
