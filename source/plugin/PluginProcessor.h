#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

#include "KeyboardLink.h"
#include "Parameters.h"
#include "RenderPath.h"
#include "tiv/ui/MeterLevels.h"

namespace Params
{
    // The fourteen parameters of the table, in its order, as the host sees them.
    juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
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
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Tells the VST3 wrapper which MIDI controllers to carry as parameters: those the
    // synthesiser acts on, on every channel.
    juce::VST3ClientExtensions* getVST3ClientExtensions() override;

    juce::AudioProcessorValueTreeState apvts;

    // Declared before the synthesiser: its voices point into it.
    VoiceParams voiceParams;
    KeloSynth synth;
    // Played by the editor's on-screen keyboard and touched on the message thread only;
    // the link carries its notes to the audio thread and the host's notes back.
    juce::MidiKeyboardState keyboardState;
    KeyboardLink keyboardLink { keyboardState };
    DriveStage driveStage;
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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeloProcessor)
};

// The framework's hook for making the plug-in's processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
