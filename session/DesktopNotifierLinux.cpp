#include "session/DesktopNotifier.h"

#include "session/DBusHandles.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

namespace quor::desktop
{

namespace
{
using quor::dbus::Error;
using quor::dbus::Message;

// The desktop's session bus, named by the environment or found where the
// desktop puts it; never one started for the purpose (libdbus would otherwise
// launch a bus of its own for a program outside any desktop session).
std::string sessionBusAddress()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && address[0] != '\0')
        return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    {
        const auto socket = std::filesystem::path(runtime) / "bus";
        std::error_code error;
        if (std::filesystem::is_socket(socket, error))
            return "unix:path=" + socket.string();
    }
    return {};
}

bool appendArguments(DBusMessage* call, const std::string& summary, const std::string& body)
{
    const char* name = appName;
    const std::uint32_t replaces = 0;
    const char* icon = "";
    const char* summaryText = summary.c_str();
    const char* bodyText = body.c_str();
    const std::int32_t expires = -1; // the service's own choice
    DBusMessageIter args, actions, hints;
    dbus_message_iter_init_append(call, &args);
    return dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &name) &&
           dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) &&
           dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon) &&
           dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summaryText) &&
           dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &bodyText) &&
           dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &actions) &&
           dbus_message_iter_close_container(&args, &actions) &&
           dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) &&
           dbus_message_iter_close_container(&args, &hints) &&
           dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expires);
}

bool send(const std::string& summary, const std::string& body, const std::string& busAddress)
{
    // Texts that are not UTF-8 would make libdbus end the program.
    if (!dbus_validate_utf8(summary.c_str(), nullptr) || !dbus_validate_utf8(body.c_str(), nullptr))
        return false;
    if (!dbus_threads_init_default())
        return false;
    const auto address = busAddress.empty() ? sessionBusAddress() : busAddress;
    if (address.empty())
        return false;
    const auto connection = quor::dbus::openPrivate(address);
    if (connection == nullptr)
        return false;

    const Message call(dbus_message_new_method_call("org.freedesktop.Notifications",
                                                    "/org/freedesktop/Notifications",
                                                    "org.freedesktop.Notifications", "Notify"));
    if (call == nullptr || !appendArguments(call.get(), summary, body))
        return false;
    Error error;
    const Message reply(dbus_connection_send_with_reply_and_block(connection.get(), call.get(),
                                                                  replyTimeoutMs, &error.error));
    return reply != nullptr;
}
} // namespace

std::shared_future<bool> notify(const std::string& summary, const std::string& body,
                                const std::string& busAddress)
{
    auto shown = std::make_shared<std::promise<bool>>();
    auto result = shown->get_future().share();
    try
    {
        // Left to run by itself, as the sleep lock's: a bus that never
        // answers must not hold up the window that shows the outcome.
        std::thread([shown, summary, body, busAddress] { shown->set_value(send(summary, body, busAddress)); })
            .detach();
    }
    catch (const std::system_error&)
    {
        shown->set_value(false);
    }
    return result;
}

} // namespace quor::desktop
