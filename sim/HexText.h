#pragma once

// Messages as text: upper-case hex bytes separated by single spaces, the form
// the simulator logs and the probe reads and prints.

#include "core/SysExWriters.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::sim
{

// "F0 3E 22 11 34 00 00 00 F7"; empty for no bytes.
std::string hexText(Bytes bytes);

// Pairs of hex digits in either case; spaces, tabs and commas between pairs
// are ignored. Nothing for an odd digit count, a stray character or no bytes.
std::optional<ByteVector> parseHexBytes(std::string_view text);
} // namespace quor::sim
