#pragma once

// What the synth sent of its own accord and the system took: every accepted
// edit-buffer patch dump, slot dump and patch name reply, byte for byte as it
// came, in arrival order, so that it can be saved as a .syx file any SysEx
// tool can load. Beside the bytes it keeps which slots hold received data and
// which of them have been named since, for the Synth Memory view. The
// dispatcher is its only writer; message thread only.

#include "core/SysEx.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quor
{
class DumpRecord
{
public:
    // An accepted edit-buffer patch dump.
    void patchDumpAccepted(Bytes message);
    // An accepted slot dump for that slot (below slotCount); its name is
    // pending until a name reply renames the slot.
    void slotDumpAccepted(std::size_t slot, Bytes message);
    // A slot dump that failed its checksum: the slot holds the default record
    // again, no received data. Nothing is recorded.
    void slotDumpRefused(std::size_t slot);
    // An accepted patch name reply; the dispatcher then names each slot it renamed.
    void nameReplyAccepted(Bytes message);
    void slotNamed(std::size_t slot);

    // Empties the record and forgets every slot.
    void clear();

    // Every recorded message, one after the other.
    const std::vector<std::uint8_t>& bytes() const { return recorded; }
    std::size_t messageCount() const { return messages; }
    bool empty() const { return messages == 0; }

    bool patchReceived() const { return patchSeen; }
    bool slotReceived(std::size_t slot) const { return slot < slotCount && slots[slot].received; }
    // Received, and renamed by a name reply since its last dump.
    bool slotNameReceived(std::size_t slot) const { return slotReceived(slot) && slots[slot].named; }
    std::size_t slotsReceived() const;
    std::size_t slotNamesReceived() const;

    // Called after every change, on the thread that made it.
    std::function<void()> changed;

private:
    struct SlotState
    {
        bool received = false;
        bool named = false;
    };

    void add(Bytes message);
    void notify() const;

    std::vector<std::uint8_t> recorded;
    std::size_t messages = 0;
    bool patchSeen = false;
    std::array<SlotState, slotCount> slots{};
};

// The edit buffer's patch name as a patch buffer holds it (patch bytes 202 to
// 223), trailing spaces dropped.
std::string patchNameOf(Bytes patch);

// A slot or patch name as the synth sent it (22 characters, or fewer before a
// zero), trailing spaces dropped; a byte outside printable ASCII shows as "?".
std::string displayName(Bytes name);
} // namespace quor
