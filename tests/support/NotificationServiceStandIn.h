/*
 * Runs a small D-Bus service on a thread of its own, so a test can send desktop notifications and
 * then look at what arrived. The constructor connects and claims the bus name before it starts the
 * thread; if either step fails no thread runs and isServing() stays false, so check that first.
 * From then on the thread alone uses the connection, until the destructor has joined it. The
 * recorded calls are the state shared with the test, guarded by the mutex, and calls() hands out a
 * copy.
 */
#pragma once

// A desktop notification service for tests, on a private bus (PrivateBus):
// it owns org.freedesktop.Notifications, answers Notify with an id as a
// notification daemon does, and records each call's texts.

#include "support/LoginManagerStandIn.h"

#include <dbus/dbus.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quor::fixtures
{

class NotificationServiceStandIn
{
public:
    struct Call
    {
        std::string appName, summary, body;
    };

    explicit NotificationServiceStandIn(const PrivateBus& bus)
    {
        connection = bus.connect();
        if (connection == nullptr)
            return;
        DBusError error;
        dbus_error_init(&error);
        // Without queueing, a name that is already taken fails at once instead of leaving this
        // connection waiting behind its owner.
        const int owned = dbus_bus_request_name(connection, "org.freedesktop.Notifications",
                                                DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
        dbus_error_free(&error);
        if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return;
        serving = true;
        server = std::thread([this] { serve(); });
    }

    ~NotificationServiceStandIn()
    {
        running = false;
        // Join before closing: serve() may still be using the connection, and notices the cleared
        // flag after a wait of at most about 20 ms.
        if (server.joinable())
            server.join();
        if (connection != nullptr)
        {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
    }

    NotificationServiceStandIn(const NotificationServiceStandIn&) = delete;
    NotificationServiceStandIn& operator=(const NotificationServiceStandIn&) = delete;

    bool isServing() const { return serving; }

    std::vector<Call> calls() const
    {
        const std::lock_guard guard(lock);
        return recorded;
    }

private:
    void serve()
    {
        while (running)
        {
            dbus_connection_read_write(connection, 20);
            while (auto* message = dbus_connection_pop_message(connection))
            {
                if (dbus_message_is_method_call(message, "org.freedesktop.Notifications", "Notify"))
                    answer(message);
                dbus_message_unref(message);
            }
        }
    }

    void answer(DBusMessage* call)
    {
        // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
        const char* texts[5] = {"", "", "", "", ""};
        DBusMessageIter it;
        int index = 0;
        if (dbus_message_iter_init(call, &it))
            do
            {
                // Arguments are matched by position, so one of another type, such as the numeric
                // replaces_id at 1, still advances the index and leaves its slot empty.
                if (index < 5 && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING)
                    dbus_message_iter_get_basic(&it, &texts[index]);
                ++index;
            } while (dbus_message_iter_next(&it));
        {
            const std::lock_guard guard(lock);
            // The texts point into the message, so they are copied here, before serve() releases
            // it. Recording ahead of the reply means a caller that has its answer finds the call
            // in calls().
            recorded.push_back({texts[0], texts[3], texts[4]});
        }
        // The index has counted the arguments, so a full Notify with eight of them gets id 8,
        // every time.
        const std::uint32_t id = static_cast<std::uint32_t>(index);
        if (auto* reply = dbus_message_new_method_return(call))
        {
            dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
            dbus_connection_send(connection, reply, nullptr);
            dbus_connection_flush(connection);
            dbus_message_unref(reply);
        }
    }

    DBusConnection* connection = nullptr;
    bool serving = false;
    std::atomic<bool> running{true};
    std::thread server;
    mutable std::mutex lock;
    std::vector<Call> recorded;
};

} // namespace quor::fixtures
