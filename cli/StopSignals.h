#pragma once

// Ctrl+C (SIGINT) and SIGTERM as a request to stop, for the life of one
// instance: the handler only notes the signal, and the terminal command asks
// for the stop on its own thread, through the same gate as the window's
// Cancel. What the signals did before is put back afterwards.
class StopSignals
{
public:
    StopSignals();
    ~StopSignals();

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // A signal came since the last call.
    bool takeRequest();
};
