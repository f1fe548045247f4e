/*
 * Works out a port box's next state as a value: followList and choose leave the box they are given
 * alone and return a changed copy with the action for the port manager. The caller must keep that
 * copy and carry out the action together, because the copy already records the port as opened or
 * closed. Entries are matched to listed ports by identifier and name, and item IDs carry over from
 * the old box.
 */
#include "core/PortBox.h"

#include <algorithm>

namespace ports
{
namespace
{
bool isListed(const std::vector<ListedPort>& listed, const ListedPort& port)
{
    return std::find(listed.begin(), listed.end(), port) != listed.end();
}

// The open port follows the choice: opened while the chosen port is listed
// (again, if its handle died), closed while it is not.
PortAction settle(PortBox& box)
{
    const auto* chosen = box.entry(box.chosenItemId);
    // Zero covers nothing chosen, "No Device" and a chosen port that is gone; in each case an open
    // port gets closed.
    const int wanted = chosen != nullptr && chosen->present ? chosen->itemId : 0;
    PortAction action;
    if (wanted != 0 && (wanted != box.openItemId || box.openPortLost))
        action = {PortAction::Kind::open, chosen->port};
    else if (wanted == 0 && box.openItemId != 0)
        action.kind = PortAction::Kind::close;
    // Recording the outcome here makes the next call with an unchanged list return keep instead of
    // opening the port again.
    if (action.kind != PortAction::Kind::keep)
    {
        box.openItemId = wanted;
        box.openPortLost = false;
    }
    return action;
}
} // namespace

const BoxEntry* PortBox::entry(int itemId) const
{
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [itemId](const BoxEntry& e) { return e.itemId == itemId; });
    return found != entries.end() ? &*found : nullptr;
}

bool isQuorPortName(const std::string& name)
{
    return name.find("Quor") != std::string::npos;
}

PortBoxChange followList(const PortBox& box, const std::vector<ListedPort>& listed, bool frozen)
{
    PortBox next = box;
    // The mark outlasts the port's return: one that vanishes and reappears while frozen is still
    // reopened by the first call after the freeze.
    if (const auto* open = box.entry(box.openItemId); open != nullptr && !isListed(listed, open->port))
        next.openPortLost = true;

    if (frozen)
    {
        for (auto& e : next.entries)
            e.present = isListed(listed, e.port);
        return {next, {}};
    }

    next.entries.clear();
    int firstNewQuor = 0;
    bool chosenListed = false;
    for (const auto& port : listed)
    {
        const auto old = std::find_if(box.entries.begin(), box.entries.end(),
                                      [&port](const BoxEntry& e) { return e.port == port; });
        if (old != box.entries.end())
        {
            next.entries.push_back({old->itemId, port, true});
            chosenListed = chosenListed || old->itemId == box.chosenItemId;
            continue;
        }
        next.entries.push_back({next.nextItemId++, port, true});
        // Only ports absent from the old box count, so a user's "No Device" is not overruled at
        // each refresh by a Quor port that was already listed.
        if (firstNewQuor == 0 && isQuorPortName(port.name))
            firstNewQuor = next.entries.back().itemId;
    }

    if (const auto* chosen = box.entry(box.chosenItemId); chosen != nullptr && !chosenListed)
    {
        // Where it stood: after the last entry before it that is still listed.
        auto at = next.entries.begin();
        // Example: from A, B, C with C chosen, a new list B, D gives B, C, D with C marked gone.
        // If no earlier entry survives, it goes to the front.
        for (auto e = box.entries.begin(); e != box.entries.end() && e->itemId != chosen->itemId; ++e)
        {
            const auto kept = std::find_if(next.entries.begin(), next.entries.end(),
                                           [e](const BoxEntry& n) { return n.itemId == e->itemId; });
            if (kept != next.entries.end())
                at = kept + 1;
        }
        next.entries.insert(at, {chosen->itemId, chosen->port, false});
    }

    // A chosen port that is merely gone keeps its claim; a new Quor port does not replace it.
    if ((box.chosenItemId == 0 || box.chosenItemId == noDeviceItemId) && firstNewQuor != 0)
        next.chosenItemId = firstNewQuor;

    const auto action = settle(next);
    return {next, action};
}

PortBoxChange choose(const PortBox& box, int itemId)
{
    PortBox next = box;
    if (itemId == noDeviceItemId)
    {
        next.chosenItemId = noDeviceItemId;
        next.openItemId = 0;
        next.openPortLost = false;
        return {next, {PortAction::Kind::close, {}}};
    }
    const auto* picked = box.entry(itemId);
    if (picked == nullptr)
        return {box, {}};
    next.chosenItemId = itemId;
    // An absent port cannot be opened, so settle closes whatever port was open, or keeps things as
    // they are if none was.
    if (!picked->present)
        return {next, settle(next)};
    // This skips settle, which would answer keep for a port already open; picking the same item
    // again therefore reopens it.
    next.openItemId = itemId;
    next.openPortLost = false;
    return {next, {PortAction::Kind::open, picked->port}};
}
} // namespace ports
