/*
 * Keeps one combo box in step with the system's MIDI ports. Listing changes and user picks both go
 * through a decision function in ports; the box it returns becomes the current state, its action
 * goes to the session, and the widget is then brought into line. PortWatch is a separate timer
 * that calls a given function at a fixed interval.
 */
#include "app/PortBoxView.h"

#include "midi/PortList.h"
#include "session/QuorSession.h"

PortBoxView::PortBoxView(juce::ComboBox& boxToUse, Direction directionToUse, QuorSession* sessionToUse)
    : box(boxToUse), direction(directionToUse), session(sessionToUse)
{
    ports::PortBox empty;
    if (direction == Direction::input)
        empty.chosenItemId = ports::noDeviceItemId;
    // Only the box is kept; the action is dropped, since the notification sent below leads to
    // chosen(), which applies its own.
    current = ports::followList(empty, listNow(), false).box;
    // Opened when the notification below arrives, not now.
    current.openItemId = 0;
    fillItems();
    if (current.chosenItemId != 0)
        box.setSelectedId(current.chosenItemId, juce::sendNotificationAsync);
    shown = current;
}

std::vector<ports::ListedPort> PortBoxView::listNow() const
{
    return direction == Direction::input ? listedMidiInputs() : listedMidiOutputs();
}

void PortBoxView::follow(bool frozen)
{
    // Returning before anything is read leaves current as it was, so the next call still sees
    // every change since then.
    if (box.isPopupActive())
        return;
    const auto change = ports::followList(current, listNow(), frozen);
    current = change.box;
    apply(change.action);
    show();
}

void PortBoxView::chosen()
{
    const auto change = ports::choose(current, box.getSelectedId());
    current = change.box;
    apply(change.action);
    // A menu opened before the list changed may name an item that is gone.
    show();
}

void PortBoxView::apply(const ports::PortAction& action)
{
    if (session == nullptr || action.kind == ports::PortAction::Kind::keep)
        return;
    // Stays empty unless the action opens a port, so any other kind that gets here passes the
    // session an empty device.
    juce::MidiDeviceInfo device;
    if (action.kind == ports::PortAction::Kind::open)
        device = juce::MidiDeviceInfo(juce::String::fromUTF8(action.port.name.c_str()),
                                      juce::String::fromUTF8(action.port.identifier.c_str()));
    if (direction == Direction::input)
        session->chooseInputPort(device);
    else
        session->chooseOutputPort(device);
}

void PortBoxView::fillItems()
{
    // Clearing drops the selection too, so callers set it again after filling.
    box.clear(juce::dontSendNotification);
    box.addItem("No Device", ports::noDeviceItemId);
    for (const auto& e : current.entries)
    {
        const auto name = juce::String::fromUTF8(e.port.name.c_str());
        box.addItem(e.present ? name : name + goneSuffix, e.itemId);
    }
}

void PortBoxView::show()
{
    if (shown.entries != current.entries)
        fillItems();
    if (box.getSelectedId() != current.chosenItemId)
        box.setSelectedId(current.chosenItemId, juce::dontSendNotification);
    shown = current;
}

PortWatch::PortWatch(std::function<void()> onTick) : tick(std::move(onTick))
{
    startTimer(intervalMs);
}

PortWatch::~PortWatch()
{
    // Stopped before tick is destroyed, so no callback can reach it afterwards.
    stopTimer();
}

void PortWatch::timerCallback()
{
    if (tick)
        tick();
}
