// Runs the tests on a JUCE message thread, so components, async notifications
// and posted messages behave as they do in the app.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/TestEnvironment.h"
#include "support/WindowManagerAtoms.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const TestEnvironment environment;
    internWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
