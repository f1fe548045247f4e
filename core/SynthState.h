#pragma once

// The in-memory copy of what the synth reports about its sounds: the edit
// buffer's patch, 128 slot records and a name per slot. The tables exist once
// per process; the dispatcher is their only writer.

#include "core/SysEx.h"

#include <array>
#include <cstdint>

namespace quor
{
using SlotRecord = std::array<std::uint8_t, slotRecordSize>;
using SlotName = std::array<char, patchNameLength + 1>; // 22 characters and a terminating zero

extern const std::array<std::uint8_t, patchSize> defaultPatch;
extern const SlotRecord defaultSlotRecord;

extern std::array<std::uint8_t, 256> patchBuffer;
extern std::array<SlotRecord, slotCount> slotTable;
extern std::array<SlotName, slotCount> slotNames;

// Every slot back to defaultSlotRecord named "Unknown".
void resetSlots();
// defaultPatch into bytes 0 to 223, zero above.
void resetPatchBuffer();

// Offset of a slot record's patch location (bank, number).
constexpr std::size_t slotRecordBank = 4;
constexpr std::size_t slotRecordNumber = 5;
} // namespace quor

// How the dispatcher stores patch bytes; owned by the main panel, which
// registers it with the MIDI manager.
struct SynthController
{
    // Stores value at index of the patch buffer; marks the patch modified only on a real change.
    void setPatchByte(int index, std::uint8_t value);

    bool patchModified = false;
};
