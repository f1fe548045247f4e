#pragma once

// What a port box lists and which port is chosen in it, as the system's port
// lists change; plain code, the panel's boxes only show it. A choice names
// the port the box showed, by its identifier and name, never by its place in
// a list read later.

#include <string>
#include <vector>

namespace ports
{
// A port as the system lists it.
struct ListedPort
{
    std::string identifier;
    std::string name;
    bool operator==(const ListedPort&) const = default;
};

// Item ID of "No Device"; ports get item IDs from 2 on.
inline constexpr int noDeviceItemId = 1;

struct BoxEntry
{
    // Never given to another port while the box lives, so that a menu opened
    // before the list changed cannot pick a port it did not show.
    int itemId = 0;
    ListedPort port;
    // Listed by the system now; only the chosen entry stays when it is not.
    bool present = true;
    bool operator==(const BoxEntry&) const = default;
};

struct PortBox
{
    std::vector<BoxEntry> entries; // in the box's order, after "No Device"
    // 0: nothing chosen or shown yet; noDeviceItemId: "No Device".
    int chosenItemId = 0;
    // The entry whose port the manager was told to open; 0: none.
    int openItemId = 0;
    // The open port went away after it was opened, so its handle is dead.
    bool openPortLost = false;
    int nextItemId = noDeviceItemId + 1;

    // Null for an item ID the box does not hold.
    const BoxEntry* entry(int itemId) const;
    bool operator==(const PortBox&) const = default;
};

// What the manager is to do so that the port it holds is the chosen one.
struct PortAction
{
    enum class Kind
    {
        keep,
        open,
        close,
    };
    Kind kind = Kind::keep;
    ListedPort port; // for open
    bool operator==(const PortAction&) const = default;
};

struct PortBoxChange
{
    PortBox box;
    PortAction action;
};

// Whether a port's name makes it chosen by itself (case-sensitive "Quor").
bool isQuorPortName(const std::string& name);

// The box after the system's list was read again. Entries follow the list's
// order; a port is the same port only with the same identifier and name. The
// chosen entry stays while its port is not listed, marked gone, where it
// stood among the others; other entries of ports that went leave. When
// nothing is chosen ("No Device" or nothing), the first port that appeared
// whose name contains "Quor" is chosen, as at start-up (an empty box before).
// The action opens the chosen port when it is listed and not open (or its
// handle died), and closes the open one when the chosen port is gone.
//
// While an update runs (frozen) nothing changes but whether each entry is
// shown as present, and the action is always keep: the update's own sends
// fail on a port that went.
PortBoxChange followList(const PortBox& box, const std::vector<ListedPort>& listed, bool frozen);

// The user picked an item: it becomes the chosen one and is (re)opened, or
// "No Device" closes the port. An item the box does not hold changes nothing.
PortBoxChange choose(const PortBox& box, int itemId);
} // namespace ports
