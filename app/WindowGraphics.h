#pragma once

#include <chrono>

// Whether the system can give the framework what its windows need. On
// Windows the framework's window code asks DXGI for a factory and uses it
// without checking: where DXGI cannot make one just then (seen right after a
// fresh Wine set-up), opening a window would crash. This waits up to timeout
// for DXGI to make one; false when it never did. Elsewhere it is always true.
bool waitForWindowGraphics(std::chrono::milliseconds timeout);

// Tells the user, without a window of the framework's, that the program
// cannot open its window.
void reportNoWindowGraphics();
