#include "session/SleepInhibitor.h"

#if defined(__linux__)
#include <dbus/dbus.h>
#include <unistd.h>

#include <memory>
#endif

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

const char* const SleepInhibitor::who = "Quor Manager";
const char* const SleepInhibitor::why = "Firmware update in progress";

namespace
{
#if defined(__linux__)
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

// The inhibitor lock's file descriptor, or -1.
int takeInhibitorLock(const std::string& busAddress)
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

void releaseInhibitorLock(int fd)
{
    ::close(fd);
}
#else
int takeInhibitorLock(const std::string&)
{
    return -1;
}

void releaseInhibitorLock(int) {}
#endif
} // namespace

// Shared by the inhibitor and the thread that takes the lock; whichever of
// the two is last holds the descriptor's fate: the thread closes a lock that
// comes after the inhibitor has gone.
struct SleepInhibitor::Lock
{
    std::mutex mutex;
    std::condition_variable settled;
    bool asked = false; // the thread has its answer
    bool released = false;
    int fd = -1;
};

SleepInhibitor::SleepInhibitor(const std::string& busAddress) : lock(std::make_shared<Lock>())
{
    try
    {
        // Left to run by itself: libdbus has no time-out for some of its
        // waits (registering on the bus), so a wedged bus may keep it for ever.
        std::thread(
            [shared = lock, busAddress]
            {
                const int fd = takeInhibitorLock(busAddress);
                const std::lock_guard guard(shared->mutex);
                shared->asked = true;
                if (shared->released)
                {
                    if (fd >= 0)
                        releaseInhibitorLock(fd);
                }
                else
                    shared->fd = fd;
                shared->settled.notify_all();
            })
            .detach();
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the update goes on without the lock.
        return;
    }
    std::unique_lock guard(lock->mutex);
    lock->settled.wait_for(guard, std::chrono::milliseconds(lockWaitMs), [this] { return lock->asked; });
}

SleepInhibitor::~SleepInhibitor()
{
    const std::lock_guard guard(lock->mutex);
    lock->released = true;
    if (lock->fd >= 0)
        releaseInhibitorLock(std::exchange(lock->fd, -1));
}

bool SleepInhibitor::holdsLock() const
{
    const std::lock_guard guard(lock->mutex);
    return lock->fd >= 0;
}
