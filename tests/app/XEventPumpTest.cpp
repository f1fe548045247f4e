// X events that another X call has already read into Xlib's queue, and
// requests left in its output buffer: the pump hands the one to the framework
// and sends the other, with no further data from the X server.

#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/XEventPump.h"
#include "support/TransferWindow.h"

#include <poll.h>

using namespace quor::fixtures;

namespace
{
struct ClickCounter : juce::Component
{
    int clicks = 0;
    void mouseDown(const juce::MouseEvent&) override { ++clicks; }
};

::Display* appDisplay()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

bool socketReadable(::Display* display)
{
    pollfd fd{XConnectionNumber(display), POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
}

int mapState(::Display* observer, ::Window window)
{
    XWindowAttributes attributes{};
    XGetWindowAttributes(observer, window, &attributes);
    return attributes.map_state;
}

// A window on the screen, with every event of its showing handled.
struct ShownWindow
{
    ClickCounter component;
    ::Window window = 0;

    ShownWindow()
    {
        component.setBounds(40, 40, 120, 80);
        component.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        component.setVisible(true);
        window = (::Window)component.getPeer()->getNativeHandle();
        pumpMessages(300);
    }
};

// A click sent from another client, read into the app's queue by a round trip
// of the app's own, as the tooltip's pointer query does: the socket then shows
// nothing, and the framework's loop would wait for the server's next event.
void leaveClickInQueue(::Display* other, ::Window window)
{
    for (const int type : {ButtonPress, ButtonRelease})
    {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.window = window;
        event.xbutton.button = Button1;
        event.xbutton.x = event.xbutton.y = 10;
        event.xbutton.same_screen = True;
        XSendEvent(other, window, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    }
    XSync(other, False); // the server has put the event out before the app's round trip below

    auto* x11 = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    x11->xSync(appDisplay(), False);
}
} // namespace

class XEventPumpTest : public testing::Test
{
protected:
    void SetUp() override
    {
        other = XOpenDisplay(nullptr);
        ASSERT_NE(other, nullptr);
    }
    void TearDown() override { XCloseDisplay(other); }

    ::Display* other = nullptr;
};

TEST_F(XEventPumpTest, AClickAlreadyReadIsHandledWithoutFurtherEvents)
{
    ShownWindow shown;
    leaveClickInQueue(other, shown.window);
    ASSERT_GT(XEventsQueued(appDisplay(), QueuedAlready), 0);
    ASSERT_FALSE(socketReadable(appDisplay()));
    pumpMessages(100);
    ASSERT_EQ(shown.component.clicks, 0) << "the framework took the click up by itself";

    EXPECT_TRUE(XEventPump::pumpNow());
    EXPECT_EQ(shown.component.clicks, 1);
    EXPECT_FALSE(XEventPump::pumpNow()); // nothing left
}

TEST_F(XEventPumpTest, ItsTimerTakesAClickUpWithinAFewRounds)
{
    ShownWindow shown;
    const XEventPump pump;
    leaveClickInQueue(other, shown.window);
    EXPECT_TRUE(pumpUntil([&] { return shown.component.clicks == 1; }, 1000));
}

TEST_F(XEventPumpTest, ARequestMadeOutsideTheEventHandlerReachesTheServer)
{
    ShownWindow shown;
    ASSERT_EQ(mapState(other, shown.window), IsViewable);
    shown.component.setVisible(false); // the unmapping waits in Xlib's buffer
    ASSERT_EQ(mapState(other, shown.window), IsViewable);

    XEventPump::pumpNow();
    EXPECT_EQ(mapState(other, shown.window), IsUnmapped);
}
