// Runs the tests on a JUCE message thread, so components, async notifications
// and posted messages behave as they do in the app.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/WindowManagerAtoms.h"

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Updates the tests run go into a history of their own, not the user's.
    char stateTemplate[] = "/tmp/quor-test-state-XXXXXX";
    const char* state = ::mkdtemp(stateTemplate);
    if (state != nullptr)
        ::setenv("XDG_STATE_HOME", state, 1);
    // Nor does an update's end show up as a notification on the desktop the tests run in.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quor-test-bus", 1);
    internWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    std::error_code ignored;
    if (state != nullptr)
        std::filesystem::remove_all(state, ignored);
    return result;
}
