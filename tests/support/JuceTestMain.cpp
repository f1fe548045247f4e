// Runs the tests on a JUCE message thread, so components, async notifications
// and posted messages behave as they do in the app.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace
{
// Without a window manager the framework's first top-level window looks up
// these atoms with only_if_exists set and fails on a fresh server; make sure
// they exist before it starts.
void internWindowManagerAtoms()
{
    if (auto* display = XOpenDisplay(nullptr))
    {
        for (const char* name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS"})
            XInternAtom(display, name, False);
        XSync(display, False);
        XCloseDisplay(display);
    }
}
} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    internWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
