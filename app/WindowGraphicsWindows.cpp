/*
 * Checks that DXGI can make a factory before the framework relies on it, and reports failure
 * through a plain system message box.
 */
#include "app/WindowGraphics.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it builds on.
#include <dxgi.h>

#include <thread>

bool waitForWindowGraphics(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        IDXGIFactory* factory = nullptr;
        if (SUCCEEDED(CreateDXGIFactory(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory))) &&
            factory != nullptr)
        {
            // The factory only served as proof.
            factory->Release();
            return true;
        }
        // Tested after the attempt, so even a zero timeout tries once; the last pause can overrun
        // the deadline by about 100 ms.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void reportNoWindowGraphics()
{
    MessageBoxW(nullptr,
                L"Quor Manager cannot open its window: the system's graphics (DXGI) are not available.",
                L"Quor Manager", MB_OK | MB_ICONERROR);
}
