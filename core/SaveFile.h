#pragma once

// Writing a whole file so that its name never holds half of it: the bytes go
// to a new file in the same folder, are flushed to the disk, and only then
// take the chosen name (replacing a file already there). One file per system
// does it (SaveFilePosix.cpp, SaveFileWindows.cpp).

#include "core/SysEx.h"

#include <string>

namespace quor
{
// Empty on success; otherwise what went wrong, for the user, and nothing
// under the chosen name has changed.
std::string saveFileReplacing(const std::string& utf8Path, Bytes bytes);
} // namespace quor
