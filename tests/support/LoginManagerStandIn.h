#pragma once

// A login manager for tests: a private D-Bus daemon of its own and, on it, a
// service under the login manager's name that answers Inhibit the way logind
// does, with a file descriptor. It records each call's arguments and can tell
// whether the caller has closed the descriptor it got: the lock is the write
// end of a pipe, whose read end sees end-of-file once no copy is left open.

#include <dbus/dbus.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quor::fixtures
{

// A dbus-daemon on a socket in a temporary folder, for the life of the object.
class PrivateBus
{
public:
    PrivateBus()
    {
        char folderTemplate[] = "/tmp/quor-bus-XXXXXX";
        if (::mkdtemp(folderTemplate) == nullptr)
            return;
        folder = folderTemplate;
        busAddress = "unix:path=" + folder + "/bus";
        const auto config = folder + "/bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>"
            << busAddress
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/>"
               "</policy></busconfig>\n";
        const auto configOption = "--config-file=" + config;
        std::vector<char*> argv{const_cast<char*>("dbus-daemon"), const_cast<char*>(configOption.c_str()),
                                const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"), nullptr};
        // Its complaints about limits it may not raise would only clutter the test output.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&daemon, "dbus-daemon", &quiet, nullptr, argv.data(), environ) != 0)
            daemon = -1;
        posix_spawn_file_actions_destroy(&quiet);
    }

    ~PrivateBus()
    {
        if (daemon > 0)
        {
            ::kill(daemon, SIGTERM);
            ::waitpid(daemon, nullptr, 0);
        }
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // A connection registered on the bus, once the daemon takes them; null if it never does.
    DBusConnection* connect() const
    {
        if (daemon <= 0)
            return nullptr;
        for (int tries = 0; tries < 500; ++tries)
        {
            DBusError error;
            dbus_error_init(&error);
            if (auto* connection = dbus_connection_open_private(busAddress.c_str(), &error))
            {
                dbus_connection_set_exit_on_disconnect(connection, FALSE);
                if (dbus_bus_register(connection, &error))
                    return connection;
                dbus_connection_close(connection);
                dbus_connection_unref(connection);
            }
            dbus_error_free(&error);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }

    const std::string& address() const { return busAddress; }

private:
    std::string folder;
    std::string busAddress;
    pid_t daemon = -1;
};

class LoginManagerStandIn
{
public:
    struct Call
    {
        std::vector<std::string> arguments; // what, who, why, mode
        int readEnd;                        // of the pipe whose write end was handed out
    };

    // With refuse, every Inhibit is answered with an access-denied error.
    explicit LoginManagerStandIn(const PrivateBus& bus, bool refuse = false) : refusing(refuse)
    {
        connection = bus.connect();
        if (connection == nullptr)
            return;
        DBusError error;
        dbus_error_init(&error);
        const int owned =
            dbus_bus_request_name(connection, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
        dbus_error_free(&error);
        if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return;
        serving = true;
        server = std::thread([this] { serve(); });
    }

    ~LoginManagerStandIn()
    {
        running = false;
        if (server.joinable())
            server.join();
        if (connection != nullptr)
        {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
        for (const auto& call : calls())
            ::close(call.readEnd);
    }

    LoginManagerStandIn(const LoginManagerStandIn&) = delete;
    LoginManagerStandIn& operator=(const LoginManagerStandIn&) = delete;

    bool isServing() const { return serving; }

    std::vector<Call> calls() const
    {
        const std::lock_guard guard(lock);
        return recorded;
    }

    // True once every copy of the lock handed out by the call has been closed.
    static bool released(const Call& call)
    {
        pollfd watch{call.readEnd, POLLIN, 0};
        if (::poll(&watch, 1, 0) != 1)
            return false;
        char byte;
        return ::read(call.readEnd, &byte, 1) == 0;
    }

private:
    void serve()
    {
        while (running)
        {
            dbus_connection_read_write(connection, 20);
            while (auto* message = dbus_connection_pop_message(connection))
            {
                if (dbus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Inhibit"))
                    answer(message);
                dbus_message_unref(message);
            }
        }
    }

    void answer(DBusMessage* call)
    {
        std::vector<std::string> arguments;
        DBusMessageIter it;
        if (dbus_message_iter_init(call, &it))
            do
            {
                const char* text = "";
                if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING)
                    dbus_message_iter_get_basic(&it, &text);
                arguments.emplace_back(text);
            } while (dbus_message_iter_next(&it));

        DBusMessage* reply = nullptr;
        int ends[2] = {-1, -1};
        if (refusing)
            reply = dbus_message_new_error(call, DBUS_ERROR_ACCESS_DENIED, "not allowed here");
        else if (::pipe2(ends, O_CLOEXEC) == 0)
        {
            reply = dbus_message_new_method_return(call);
            dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &ends[1], DBUS_TYPE_INVALID);
        }
        {
            const std::lock_guard guard(lock);
            recorded.push_back({arguments, ends[0]});
        }
        if (reply != nullptr)
        {
            dbus_connection_send(connection, reply, nullptr);
            dbus_connection_flush(connection);
            dbus_message_unref(reply);
        }
        // The message kept a copy of its own until it went.
        if (ends[1] >= 0)
            ::close(ends[1]);
    }

    const bool refusing;
    DBusConnection* connection = nullptr;
    bool serving = false;
    std::atomic<bool> running{true};
    std::thread server;
    mutable std::mutex lock;
    std::vector<Call> recorded;
};

} // namespace quor::fixtures
