#pragma once

// The in-memory copy of what the synth reports about its sounds.

#include "core/SysEx.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace quor
{
using SlotRecord = std::array<std::uint8_t, slotRecordSize>;
using SlotName = std::array<char, patchNameLength + 1>; // 22 characters and a terminating zero

extern const std::array<std::uint8_t, patchSize> defaultPatch;
extern const SlotRecord defaultSlotRecord;

// Offset of a slot record's patch location (bank, number).
constexpr std::size_t slotRecordBank = 4;
constexpr std::size_t slotRecordNumber = 5;

// The synth's sounds as it reported them: the edit buffer's patch, 128 slot
// records and a name per slot, from their defaults on. The dispatcher is its
// only writer, on the message thread; readers use it there too.
class SynthState
{
public:
    using PatchBuffer = std::array<std::uint8_t, 256>;
    using SlotTable = std::array<SlotRecord, slotCount>;
    using SlotNames = std::array<SlotName, slotCount>;

    // defaultPatch in bytes 0 to 223 (zero above), every slot defaultSlotRecord named "Unknown".
    SynthState();

    const PatchBuffer& patch() const { return patchBuffer; }
    const SlotTable& slots() const { return slotTable; }
    const SlotNames& names() const { return slotNames; }

    // The dispatcher's writes. Each calls changed when it changed something.
    void storePatch(std::span<const std::uint8_t, patchSize> bytes);
    void storeSlot(std::size_t slot, std::span<const std::uint8_t, slotRecordSize> record);
    void resetSlot(std::size_t slot);
    // The name for every slot whose record points at that bank and number.
    void storeName(std::uint8_t bank, std::uint8_t number,
                   std::span<const std::uint8_t, patchNameLength> name);

    // Told after a change; empty for nobody.
    std::function<void()> changed;

private:
    void tellChanged();

    PatchBuffer patchBuffer{};
    SlotTable slotTable{};
    SlotNames slotNames{};
};

} // namespace quor
