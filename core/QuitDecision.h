#pragma once

#include <utility>

// Whether a request to quit may end the program at once. Quitting while a
// firmware update runs stops the update half-way, which can leave the synth
// without working firmware, so then the user is asked first. Plain logic: the
// window that asks and the transfer it asks about are the caller's.

namespace quor
{

enum class QuitAction
{
    nothing,
    quitNow,
    // Show the question; a second request while it shows changes nothing.
    askFirst,
    // Stop the update as Cancel does (its end message is never sent), then quit.
    stopUpdateThenQuit,
    // The update ended by itself while the question showed: the question no
    // longer applies and goes, and the program keeps running.
    withdrawQuestion,
};

class QuitDecision
{
public:
    // The close button, the desktop's quit or Alt+F4.
    QuitAction quitRequested(bool updateRunning)
    {
        if (asking)
            return QuitAction::nothing;
        if (!updateRunning)
            return QuitAction::quitNow;
        asking = true;
        return QuitAction::askFirst;
    }

    // The user's answer; any way of dismissing the question but the one
    // button keeps the update going.
    QuitAction answered(bool quitAnyway, bool updateRunning)
    {
        if (!std::exchange(asking, false) || !quitAnyway)
            return QuitAction::nothing;
        return updateRunning ? QuitAction::stopUpdateThenQuit : QuitAction::quitNow;
    }

    QuitAction updateEnded()
    {
        return std::exchange(asking, false) ? QuitAction::withdrawQuestion : QuitAction::nothing;
    }

    bool isAsking() const { return asking; }

private:
    bool asking = false;
};

} // namespace quor
