#pragma once

// A port box on the main panel, showing a ports::PortBox and turning its
// changes into port choices of the session. The decisions are in
// core/PortBox.h; this only reads the system's lists and mirrors the box.

#include "core/PortBox.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class QuorSession;

class PortBoxView
{
public:
    enum class Direction
    {
        input,
        output,
    };

    // Fills the box from the list read now and pre-selects the first Quor
    // port; the choice is opened once the message loop delivers the box's
    // notification (chosen()). With none, an input box shows "No Device" and
    // an output box nothing.
    // With no session it chooses nothing and only shows the lists.
    PortBoxView(juce::ComboBox& box, Direction direction, QuorSession* session);

    // Reads the system's list again and follows it (ports::followList);
    // frozen while an update runs. Waits while the box's menu is open.
    void follow(bool frozen);
    // The box's change notification: the user picked an item.
    void chosen();

    const ports::PortBox& state() const { return current; }
    // What a gone port's item says after its name.
    static constexpr const char* goneSuffix = " (gone)";

private:
    std::vector<ports::ListedPort> listNow() const;
    void apply(const ports::PortAction& action);
    // Mirrors the state into the widget, without notification, where it differs.
    void show();
    void fillItems();

    juce::ComboBox& box;
    const Direction direction;
    QuorSession* const session;
    ports::PortBox current;
    ports::PortBox shown; // what the widget shows
};

// Reads the port lists again every so often on the message thread: the
// framework (7.0.5) sends no notification when ports come and go, and a
// read of both lists (midi/PortList.h) costs microseconds.
class PortWatch : private juce::Timer
{
public:
    static constexpr int intervalMs = 500;
    explicit PortWatch(std::function<void()> onTick);
    ~PortWatch() override;

private:
    void timerCallback() override;
    std::function<void()> tick;
};
