#include "session/DesktopNotifier.h"

namespace quor::desktop
{

// No notification service is spoken to on this system.
std::shared_future<bool> notify(const std::string&, const std::string&, const std::string&)
{
    std::promise<bool> shown;
    shown.set_value(false);
    return shown.get_future().share();
}

} // namespace quor::desktop
