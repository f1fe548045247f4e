#include "session/StateFolder.h"

#include <cstdlib>

namespace quor::statefolder
{

std::filesystem::path userStateFolder()
{
    // The base directory specification asks for an absolute path; a relative one is ignored.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return state;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".local" / "state";
    return {};
}

} // namespace quor::statefolder
