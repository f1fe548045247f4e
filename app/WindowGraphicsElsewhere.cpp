// Systems other than Windows: the framework's window code needs nothing the
// system may lack.
#include "app/WindowGraphics.h"

bool waitForWindowGraphics(std::chrono::milliseconds)
{
    return true;
}

void reportNoWindowGraphics() {}
