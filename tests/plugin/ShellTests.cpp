#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST (Shell, Identity)
{
    KeloProcessor p;
    EXPECT_EQ (p.getName(), "TIV KELO");
    EXPECT_EQ (p.getTailLengthSeconds(), 8.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getBypassParameter(), nullptr);
}

TEST (Shell, TailIgnoresRelease)
{
    KeloProcessor p;
    auto* release = p.apvts.getParameter ("release");
    release->setValueNotifyingHost (1.0f);
    EXPECT_EQ (p.getTailLengthSeconds(), 8.0);
}

TEST (Shell, OneStereoOutputBusAndNoInput)
{
    KeloProcessor p;
    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    auto* out = p.getBus (false, 0);
    EXPECT_EQ (out->getName(), "Output");
    EXPECT_EQ (out->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (out->isEnabledByDefault());
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (p.canAddBus (false));
    EXPECT_FALSE (p.canRemoveBus (false));
}

TEST (Shell, OnlyMonoOrStereoOutputIsAccepted)
{
    KeloProcessor p;
    auto layoutWith = [] (const juce::AudioChannelSet& set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        return layout;
    };

    EXPECT_TRUE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::mono())));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::stereo())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::create5point1())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::quadraphonic())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::disabled())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (juce::AudioProcessor::BusesLayout {}));

    EXPECT_TRUE (p.setBusesLayout (layoutWith (juce::AudioChannelSet::mono())));
    EXPECT_EQ (p.getTotalNumOutputChannels(), 1);
    EXPECT_FALSE (p.setBusesLayout (layoutWith (juce::AudioChannelSet::create5point1())));
    EXPECT_EQ (p.getTotalNumOutputChannels(), 1);
}

TEST (Shell, CreatePluginFilterMakesAProcessor)
{
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    ASSERT_NE (dynamic_cast<KeloProcessor*> (p.get()), nullptr);
    EXPECT_EQ (p->getParameters().size(), 14);
}
