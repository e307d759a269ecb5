#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

#include "KeyboardLink.h"
#include "Parameters.h"
#include "RenderPath.h"
#include "WholeValues.h"
#include "tiv/ui/MeterLevels.h"

// The parameters set since the audio thread last took them, a bit each by index.
using ChangedParameters = std::atomic<std::uint32_t>;

namespace Params
{
    // The fourteen parameters of the table, in its order, as the host sees them; setting
    // one marks its bit in changed.
    juce::AudioProcessorValueTreeState::ParameterLayout createLayout (ChangedParameters& changed);
}

class KeloProcessor : public juce::AudioProcessor
{
public:
    KeloProcessor();
    ~KeloProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;

    // Every program change takes one route, from the host's pick, the processor's queue
    // (on the audio thread) or the editor: the program is loaded whole, only the
    // parameters it lists change, and requests that meet end in one program for the
    // values and currentProgram alike. Never waits: a request made while another thread
    // is loading a program or a state is loaded by that thread before it finishes.
    void setCurrentProgram (int index) override;

    // Message thread: the user picked a program in the editor. The host hears of each
    // value as a gestured edit, and of the program through the notice that tells the
    // wrapper a program was loaded; its Program parameter follows.
    void pickProgram (int index);

    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    // A state taken is reported to the listeners as a program change (the wrapper then
    // counts the program as loaded); a refused one changes nothing and reports nothing.
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Tells the VST3 wrapper which MIDI controllers to carry as parameters: those the
    // synthesiser acts on, on every channel.
    juce::VST3ClientExtensions* getVST3ClientExtensions() override;

private:
    // Every parameter marked: the first block takes them all. Declared before the tree,
    // whose parameters mark it.
    ChangedParameters setSinceTaken { ~0u };

public:
    juce::AudioProcessorValueTreeState apvts;

    // Declared before the synthesiser: its voices point into it.
    VoiceParams voiceParams;
    KeloSynth synth;
    // Played by the editor's on-screen keyboard and touched on the message thread only;
    // the link carries its notes to the audio thread and the host's notes back.
    juce::MidiKeyboardState keyboardState;
    KeyboardLink keyboardLink { keyboardState };
    DriveStage driveStage;
    // The values the engine renders with, taken from the parameters at the start of each
    // block unless a program or a state is halfway written; in the order of Params::all.
    std::array<std::atomic<float>, Params::all.size()> renderedValues;
    std::atomic<float>* driveParam = nullptr;
    std::atomic<float>* volumeParam = nullptr;
    RenderPath::OutputGain outputGain { 1.0f };
    MeterLevels meterLevels;

private:
    struct MidiControllersUsed : juce::VST3ClientExtensions
    {
        bool isMidiControllerUsed (int midiChannel, int controllerNumber) const override;
    };

    // Atomic: a program change in the host's parameter queue selects a program on the
    // audio thread, and hosts save the state from threads of their own (on autosave, say)
    // while the UI thread selects programs and restores states.
    std::atomic<int> currentProgram { 0 };
    MidiControllersUsed midiControllersUsed;

    enum class Notify
    {
        asTheCallerSays, // the wrapper's own scope decides what the host hears
        withGestures     // each value the host hears of is an edit inside a gesture
    };

    // Loads the requested programs, unless another thread is writing, and tells of the
    // values written; never waits.
    void loadRequestedPrograms (Notify notify);
    // The writer's part: every program requested so far, in turn.
    void loadEachRequest();
    void tellOfWrittenValues (Notify notify);
    // The value the engine renders with: of the parameter now, or of a stored value read
    // from it.
    float plainValue (size_t index) const noexcept;
    float plainValue (size_t index, float stored) const noexcept;
    float storedValue (size_t index) const noexcept;
    void takeRenderedValues() noexcept;

    WholeValues wholeValues;
    std::atomic<int> requestedProgram { noRequest };
    static constexpr int noRequest = -1;
    // The parameters written by a program and not yet told to their listeners, by index.
    std::atomic<std::uint32_t> untold { 0 };
    std::array<juce::RangedAudioParameter*, Params::all.size()> parameters {};
    // The same parameters by their kind (the other one null), for their stored values.
    std::array<juce::AudioParameterFloat*, Params::all.size()> floatParameters {};
    std::array<juce::AudioParameterChoice*, Params::all.size()> choiceParameters {};

    // The audio thread's last take of each parameter: its stored value, and the value the
    // engine renders with that it converts to. Converting costs far more than comparing,
    // so only a value that moved is converted again.
    struct Taken
    {
        float stored = std::numeric_limits<float>::quiet_NaN();
        float plain = 0.0f;
    };

    std::array<Taken, Params::all.size()> taken {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeloProcessor)
};

// The framework's hook for making the plug-in's processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
