/*
 * Opens the application's main window on a session and checks its title, place, size limits and
 * content panel in one test. The steps build on each other: the bounds are read before any
 * resizing, and the panel is measured after the last request, for 4000 x 4000, has left the window
 * at its largest size.
 */
#include <gtest/gtest.h>

#include "app/ThessaryEditor.h"
#include "app/ThessaryEditorApplication.h"
#include "midi/MidiManager.h"
#include "session/QuorSession.h"

TEST(MainWindow, OpensCentredWithTheRightSizeLimitsAndTitleBar)
{
    QuorSession session;
    auto window = ThessaryEditorApplication::createMainWindow("Quor Manager", session);

    EXPECT_EQ(window->getName(), "Quor Manager");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isOnDesktop());
    EXPECT_TRUE(window->isUsingNativeTitleBar());
    EXPECT_TRUE(window->isResizable());

    // The panel asks for 1024 x 600 and is centred for it; the limits then make the window 640 high.
    EXPECT_EQ(window->getWidth(), 1024);
    EXPECT_EQ(window->getHeight(), 640);
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_EQ(window->getX(), area.getCentreX() - 512);
    // The top edge is half of 600 above the centre, not half of 640: growing to 640 moves the
    // bottom edge only.
    EXPECT_EQ(window->getY(), area.getCentreY() - 300);

    auto* limits = window->getConstrainer();
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->getMinimumWidth(), 496);
    EXPECT_EQ(limits->getMinimumHeight(), 640);
    EXPECT_EQ(limits->getMaximumWidth(), 1296);
    EXPECT_EQ(limits->getMaximumHeight(), 1180);
    window->setBoundsConstrained({0, 0, 100, 100});
    EXPECT_EQ(window->getWidth(), 496);
    EXPECT_EQ(window->getHeight(), 640);
    window->setBoundsConstrained({0, 0, 4000, 4000});
    EXPECT_EQ(window->getWidth(), 1296);
    EXPECT_EQ(window->getHeight(), 1180);

    // The panel follows the window; only its tab area changes size.
    auto* panel = dynamic_cast<ThessaryEditor*>(window->getContentComponent());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getHeight(), 1180);
    // 1296 less 8 is 1288, and 1180 less 50 is 1130.
    EXPECT_EQ(panel->tabs->getBounds(), juce::Rectangle<int>(4, 46, 1288, 1130));
    EXPECT_EQ(panel->deviceIdBox.getBounds(), juce::Rectangle<int>(634, 44, 120, 24));
}
