// Runs the tests on a JUCE message thread with no window system: what the
// session posts and times runs as it does in the app and the command line.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "midi/MidiSystem.h"

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Updates the tests run go into a history of their own, not the user's, and
    // their ends show up as no notification on the desktop the tests run in.
    char stateTemplate[] = "/tmp/quor-test-state-XXXXXX";
    const char* state = ::mkdtemp(stateTemplate);
    if (state != nullptr)
        ::setenv("XDG_STATE_HOME", state, 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quor-test-bus", 1);
    silenceMidiLibraryMessages(); // a host without a sequencer says so at every port choice
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    std::error_code ignored;
    if (state != nullptr)
        std::filesystem::remove_all(state, ignored);
    return result;
}
