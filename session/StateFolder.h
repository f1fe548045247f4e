#pragma once

// Where the program keeps what it writes for the user between runs, by
// platform (one source file per platform).

#include <filesystem>

namespace quor::statefolder
{

// The user's folder for the state of programs: $XDG_STATE_HOME, else
// ~/.local/state; %LOCALAPPDATA% on Windows. Empty when none can be found.
std::filesystem::path userStateFolder();

// Puts from in place of to in one step (to may exist); false when it could not.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace quor::statefolder
