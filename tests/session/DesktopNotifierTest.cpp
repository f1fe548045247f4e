#include "session/DesktopNotifier.h"

#include "support/NotificationServiceStandIn.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace quor::fixtures;

TEST(DesktopNotifier, ShowsTheTextsOnTheNotificationService)
{
    PrivateBus bus;
    NotificationServiceStandIn service(bus);
    ASSERT_TRUE(service.isServing());

    const auto shown = quor::desktop::notify("Firmware Update", "Update was completed.", bus.address());
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(shown.get());
    const auto calls = service.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].appName, "Quor Manager");
    EXPECT_EQ(calls[0].summary, "Firmware Update");
    EXPECT_EQ(calls[0].body, "Update was completed.");
}

// A bus with no notification service, or no bus at all: nothing shown.
TEST(DesktopNotifier, NothingWhenThereIsNoService)
{
    PrivateBus bus;
    // Connecting once shows that the bus itself is up, so the first false below comes from the
    // missing service.
    auto* ready = bus.connect();
    ASSERT_NE(ready, nullptr);
    dbus_connection_close(ready);
    dbus_connection_unref(ready);
    for (const auto& address : {bus.address(), std::string("unix:path=/nonexistent/bus")})
    {
        const auto shown = quor::desktop::notify("Firmware Update", "Update was cancelled", address);
        ASSERT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(shown.get());
    }
}
