#pragma once

// Whether the framework can open its windows here. Checked before it starts:
// where it cannot reach an X server it crashes rather than says so.

#include <optional>
#include <string>

// Why no window can be opened ("DISPLAY is not set", "cannot open display
// \":5\""), or nothing when the display opens.
std::optional<std::string> displayProblem();
