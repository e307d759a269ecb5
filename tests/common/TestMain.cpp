#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The parameter tree and the hosted plug-ins expect the framework's message thread
// to exist; the test thread plays that role.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
