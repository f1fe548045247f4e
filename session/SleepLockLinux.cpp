#include "session/SleepLock.h"

#include "session/SleepInhibitor.h"

#include "session/DBusHandles.h"

#include <unistd.h>

namespace
{
// A login manager that answers at all answers within milliseconds.
constexpr int inhibitReplyTimeoutMs = 1000;

using quor::dbus::Connection;
using quor::dbus::Error;
using quor::dbus::Message;

// The system bus, or the bus at busAddress (a test's).
Connection connectTo(const std::string& busAddress)
{
    if (!busAddress.empty())
        return quor::dbus::openPrivate(busAddress);
    Error error;
    // Private, as openPrivate's, and already registered.
    return quor::dbus::keepProgramOnDisconnect(
        Connection(dbus_bus_get_private(DBUS_BUS_SYSTEM, &error.error)));
}

} // namespace

int quor::sleeplock::take(const std::string& busAddress)
{
    if (!dbus_threads_init_default())
        return -1;
    const auto connection = connectTo(busAddress);
    if (connection == nullptr)
        return -1;

    const Message call(dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                    "org.freedesktop.login1.Manager", "Inhibit"));
    if (call == nullptr)
        return -1;
    const char* what = "sleep:idle";
    const char* who = SleepInhibitor::who;
    const char* why = SleepInhibitor::why;
    const char* mode = "block";
    if (!dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
                                  DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID))
        return -1;

    Error error;
    const Message reply(dbus_connection_send_with_reply_and_block(connection.get(), call.get(),
                                                                  inhibitReplyTimeoutMs, &error.error));
    if (reply == nullptr)
        return -1;
    // The descriptor handed out is a duplicate of the message's own, ours to close.
    int fd = -1;
    if (!dbus_message_get_args(reply.get(), &error.error, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID))
        return -1;
    return fd;
}

void quor::sleeplock::release(int fd)
{
    ::close(fd);
}
