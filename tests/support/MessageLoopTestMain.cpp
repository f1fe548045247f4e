// Runs the tests on a JUCE message thread with no window system: what the
// session posts and times runs as it does in the app and the command line.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "midi/MidiSystem.h"
#include "support/TestEnvironment.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const TestEnvironment environment;
    silenceMidiLibraryMessages(); // a host without a sequencer says so at every port choice
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
