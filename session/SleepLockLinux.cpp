#include "session/SleepLock.h"

#include "session/SleepInhibitor.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <memory>

namespace
{
// A login manager that answers at all answers within milliseconds.
constexpr int inhibitReplyTimeoutMs = 1000;

struct ConnectionCloser
{
    void operator()(DBusConnection* connection) const
    {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
struct MessageUnref
{
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

struct Error
{
    Error() { dbus_error_init(&error); }
    ~Error() { dbus_error_free(&error); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    DBusError error;
};

Connection connectTo(const std::string& busAddress)
{
    Error error;
    // A private connection: the process may hold a shared one of its own,
    // and this one is closed as soon as the lock is taken.
    Connection connection(busAddress.empty()
                              ? dbus_bus_get_private(DBUS_BUS_SYSTEM, &error.error)
                              : dbus_connection_open_private(busAddress.c_str(), &error.error));
    if (connection == nullptr)
        return {};
    // libdbus would otherwise end the whole program when the bus goes away.
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    if (!busAddress.empty() && !dbus_bus_register(connection.get(), &error.error))
        return {};
    return connection;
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
