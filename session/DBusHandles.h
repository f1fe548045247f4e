#pragma once

// Owners for libdbus's connections, messages and errors, and the one way the
// session opens a bus connection of its own. Linux only.

#include <dbus/dbus.h>

#include <memory>
#include <string>

namespace quor::dbus
{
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

// Without this libdbus ends the whole program when the bus goes away.
inline Connection keepProgramOnDisconnect(Connection connection)
{
    if (connection != nullptr)
        dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    return connection;
}

// A private connection to the bus at address, registered on it; null when
// there is none to be had. Private: the process may hold a shared one of its
// own, and this one is closed as soon as its call is done.
inline Connection openPrivate(const std::string& address)
{
    Error error;
    auto connection =
        keepProgramOnDisconnect(Connection(dbus_connection_open_private(address.c_str(), &error.error)));
    if (connection == nullptr || !dbus_bus_register(connection.get(), &error.error))
        return {};
    return connection;
}
} // namespace quor::dbus
