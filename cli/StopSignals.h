#pragma once

// Ctrl+C (SIGINT), SIGTERM and a hang-up (SIGHUP: the terminal or the ssh
// connection went) as a request to stop, for the life of one instance: the
// handler only notes the signal, and the terminal command asks for the stop
// on its own thread, through the same gate as the window's Cancel, so that no
// signal ends the program between the gate and the end message. A reader of
// the output that went away (SIGPIPE) ends nothing: the update's outcome
// decides. What the signals did before is put back afterwards.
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
