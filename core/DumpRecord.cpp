/*
 * Appends accepted messages to one byte stream and keeps a received and a named flag per slot. The
 * mutators end in the changed callback, so a listener can read the new state from inside it.
 */
#include "core/DumpRecord.h"

#include <algorithm>

namespace quor
{
void DumpRecord::add(Bytes message)
{
    recorded.insert(recorded.end(), message.begin(), message.end());
    ++messages;
}

void DumpRecord::notify() const
{
    if (changed)
        changed();
}

void DumpRecord::patchDumpAccepted(Bytes message)
{
    add(message);
    patchSeen = true;
    notify();
}

void DumpRecord::slotDumpAccepted(std::size_t slot, Bytes message)
{
    add(message);
    // A fresh dump clears the named flag, so the slot waits for a name again even if it had one.
    if (slot < slotCount)
        slots[slot] = {true, false};
    notify();
}

void DumpRecord::slotDumpRefused(std::size_t slot)
{
    if (slot < slotCount)
        slots[slot] = {};
    notify();
}

void DumpRecord::nameReplyAccepted(Bytes message)
{
    add(message);
    notify();
}

void DumpRecord::slotNamed(std::size_t slot)
{
    // A repeated name for the same dump changes nothing and so raises no notification.
    if (slot < slotCount && slots[slot].received && !slots[slot].named)
    {
        slots[slot].named = true;
        notify();
    }
}

void DumpRecord::clear()
{
    recorded.clear();
    recorded.shrink_to_fit();
    messages = 0;
    patchSeen = false;
    slots.fill({});
    notify();
}

std::size_t DumpRecord::slotsReceived() const
{
    return static_cast<std::size_t>(
        std::count_if(slots.begin(), slots.end(), [](const SlotState& s) { return s.received; }));
}

std::size_t DumpRecord::slotNamesReceived() const
{
    return static_cast<std::size_t>(
        std::count_if(slots.begin(), slots.end(), [](const SlotState& s) { return s.received && s.named; }));
}

std::string displayName(Bytes name)
{
    std::string text;
    for (const auto byte : name.first(std::min(name.size(), patchNameLength)))
    {
        // A zero ends the name, so bytes after it never show.
        if (byte == 0)
            break;
        text += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '?';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string patchNameOf(Bytes patch)
{
    // With 22 name characters the patch must hold at least 224 bytes; a shorter one gives an empty
    // name.
    constexpr std::size_t nameStart = 202;
    if (patch.size() < nameStart + patchNameLength)
        return {};
    return displayName(patch.subspan(nameStart, patchNameLength));
}
} // namespace quor
