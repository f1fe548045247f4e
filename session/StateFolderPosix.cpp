#include "session/StateFolder.h"

#include <cstdio>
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

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace quor::statefolder
