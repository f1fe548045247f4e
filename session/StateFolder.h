#pragma once

// Where the program keeps what it writes for the user between runs, by
// platform (one source file per platform).

#include <filesystem>

namespace quor::statefolder
{

// The user's folder for the state of programs: $XDG_STATE_HOME, else
// ~/.local/state; %LOCALAPPDATA% on Windows. Empty when none can be found.
std::filesystem::path userStateFolder();

} // namespace quor::statefolder
