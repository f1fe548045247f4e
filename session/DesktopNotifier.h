#pragma once

#include <future>
#include <string>

// Desktop notifications: a message in the corner of the screen that tells a
// user working in another window that something has ended. Over D-Bus
// (org.freedesktop.Notifications on the session bus) on Linux; where there is
// no session bus or no notification service, nothing is shown and nothing
// waits. The call returns at once: the bus is spoken to on a thread of its
// own, whose answer (shown or not) the future holds.
namespace quor::desktop
{

// The application the notifications come from.
inline constexpr const char* appName = "Quor Manager";
// How long the notification service may take to answer.
constexpr int replyTimeoutMs = 2000;

// busAddress: the D-Bus bus on which to reach the service; empty for the
// session bus of the desktop the program runs in.
std::shared_future<bool> notify(const std::string& summary, const std::string& body,
                                const std::string& busAddress = {});

} // namespace quor::desktop
