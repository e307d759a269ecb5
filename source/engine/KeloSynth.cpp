#include "KeloSynth.h"

void KeloSynth::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (numSamples <= 0 || lanes == Lanes::none)
    {
        juce::Synthesiser::renderVoices (buffer, startSample, numSamples);
        return;
    }

    const int numChannels = buffer.getNumChannels();
    float* const left = numChannels > 0 ? buffer.getWritePointer (0, startSample) : nullptr;
    float* const right = numChannels > 1 ? buffer.getWritePointer (1, startSample) : nullptr;

    KeloVoice* group[mostLanes] {};
    const int capacity = maxLanes (lanes);
    int count = 0;

    const auto flush = [&]
    {
        if (count == 0)
            return;

        renderVoiceLanes (group, count, left, right, numSamples, lanes);

        for (int j = 0; j < count; ++j)
            group[j]->endRender();

        count = 0;
    };

    const bool typedInOrder = refreshTypedVoices();
    bool read = false;

    for (int i = 0; i < voices.size(); ++i)
    {
        auto* base = voices.getUnchecked (i);
        auto* voice = typedInOrder ? typed[i] : dynamic_cast<KeloVoice*> (base);

        if (voice == nullptr)
        {
            flush();
            base->renderNextBlock (buffer, startSample, numSamples);
            continue;
        }

        if (! voice->adsr.isActive())
            continue;

        // The parameters are read once a call, by the first voice that sounds, for every
        // voice that reads the same ones at the same rates.
        if (! read)
        {
            reading.update (*voice->params, voice->getSampleRate(), voice->filter.sampleRate);
            read = true;
        }

        if (! (reading.suits (*voice) ? voice->beginRender (reading) : voice->beginRender()))
            continue;

        if (voice->setup.gliding)
        {
            flush();
            voice->renderSamples (left, right, numSamples);
            voice->endRender();
            continue;
        }

        if (count > 0 && voice->setup.shape != group[0]->setup.shape)
            flush();

        group[count++] = voice;

        if (count == capacity)
            flush();
    }

    flush();
}

bool KeloSynth::refreshTypedVoices() noexcept
{
    if (voices.size() > mostTypedVoices)
        return false;

    bool same = numTyped == voices.size();

    for (int i = 0; i < voices.size() && same; ++i)
        same = typedFrom[i] == voices.getUnchecked (i);

    if (! same)
    {
        numTyped = voices.size();

        for (int i = 0; i < numTyped; ++i)
        {
            typedFrom[i] = voices.getUnchecked (i);
            typed[i] = dynamic_cast<KeloVoice*> (typedFrom[i]);
        }
    }

    return true;
}

bool KeloSynth::isAnyVoiceActive() const noexcept
{
    for (auto* voice : voices)
        if (voice->isVoiceActive())
            return true;

    return false;
}

bool KeloSynth::actsOnController (int controllerNumber) noexcept
{
    switch (controllerNumber)
    {
        case 0x40: // sustain pedal
        case 0x42: // sostenuto pedal
        case 0x78: // all sound off
        case 0x7b: // all notes off
            return true;
        default: return false;
    }
}
