#pragma once

// The simulated synth as the wire sees it: what it answers to each incoming
// message, after how long, and what it remembers of a firmware update. No
// ports and no clocks, so every decision can be tested directly.
//
// It answers only messages framed F0 3E 22 <its device ID> ... F7, the rule
// the real instrument follows. That holds for firmware messages too: an
// update file carries its own device bytes (a generated one, and the end
// message of every file, use 0x11), which is why the app's update procedure
// has the user set the synth to device 17 first.

#include "HexText.h"
#include "core/SysExWriters.h"
#include "core/UpdateFile.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::sim
{

namespace release
{
constexpr std::uint8_t dev = 0;
constexpr std::uint8_t beta = 1;
constexpr std::uint8_t live = 2;
} // namespace release

struct SynthSettings
{
    int deviceId = sysex::defaultDeviceId;
    std::uint16_t softwareVersion = 0x0105; // major in the high byte: v1.05
    std::uint16_t panelVersion = 0x0102;
    std::uint16_t fpgaVersion = 0x2317;
    std::uint8_t releaseKind = release::live;
    SerialNumber serial = {1, 0, 4, 4, 2, 0, 0, 0, 1, 7, 3};
    // What the instrument does once an update's end message has come: stay
    // on, restart (silent for restartTime, then itself again) or shut down
    // (silent until powered on).
    enum class AfterUpdate
    {
        stayOn,
        restart,
        shutDown,
    };
    AfterUpdate afterUpdate = AfterUpdate::stayOn;
    std::chrono::milliseconds restartTime{0};
};

// Faults count firmware messages from 1. By default the count starts at the
// first start message since the simulator started and runs on across updates:
// a fault at message 3 hits the first update only, so a retry can succeed.
// With eachUpdate it starts again at every start message, so every update
// meets the fault.
struct FaultSettings
{
    bool eachUpdate = false;
    std::size_t failAt = 0; // this message is acknowledged with failStatus; 0 = never
    std::uint8_t failStatus = 1;
    // From this message on no acknowledgement goes out, while requests are
    // still answered; 0 = never.
    std::size_t unacknowledgedFrom = 0;
    std::size_t silentFrom = 0; // from this message on nothing is answered, as if hung; 0 = never
    std::chrono::milliseconds ackDelay{0};
    std::size_t ackCopies = 1;             // each acknowledgement goes out this many times in a row
    std::optional<std::uint8_t> ackDevice; // device byte of acknowledgements; default the synth's
    // A slot dump goes out ahead of each acknowledgement, as when the slot is
    // changed on the instrument during an update.
    bool slotDumpBeforeAck = false;
    bool dinPacing = false; // wait for each message's time on a DIN wire
    // After a whole update it still runs, and reports, the old version.
    bool keepsOldVersion = false;
};

// How long a message of this many bytes occupies a DIN MIDI wire (3125 bytes per second).
std::chrono::microseconds wireTime(std::size_t bytes);

// How long a message the synth sends keeps it from sending the next one: the
// wire time at DIN speed; for a burst such as the 129 dumps a tenth of it,
// since a receiving ALSA client queues only about 200 events before it drops
// what comes; otherwise nothing.
std::chrono::microseconds sendHold(std::size_t bytes, bool dinPacing, bool burst);

struct Response
{
    enum class Kind
    {
        ignored,
        request,
        firmwareStart,
        firmwareData,
        firmwareEnd,
    };
    Kind kind = Kind::ignored;
    std::vector<ByteVector> messages;   // to send, in this order
    std::chrono::microseconds delay{0}; // before the first of them
    // A firmware message's number as the faults count it; 0 for other kinds.
    std::size_t firmwareMessage = 0;
    // The synth has powered off after an end message (SimSynth::poweredOn):
    // for offFor when it restarts, until powerOn() when it shut down.
    bool poweredOff = false;
    std::optional<std::chrono::milliseconds> offFor{};
};

// Compares the firmware messages received with an update file as they come,
// holding only the file's current message.
class FirmwareComparison
{
public:
    explicit FirmwareComparison(std::unique_ptr<ByteSource> file);

    // A start message arrived: compare from the file's first message again.
    void restart();
    void add(Bytes message);

    struct Verdict
    {
        bool identical = false;
        std::string explanation; // one line
    };
    // Reads the rest of the file to count what is missing.
    Verdict verdict();

private:
    std::unique_ptr<ByteSource> file;
    MessageReader reader;
    bool started = false;
    std::size_t received = 0;
    std::optional<std::string> difference;
};

class SimSynth
{
public:
    explicit SimSynth(SynthSettings settings = {}, FaultSettings faults = {});

    Response receive(Bytes message);

    // What it sends, also unasked: a patch dump of the edit buffer and the
    // slot dumps, as the instrument does after a patch or slot change.
    ByteVector editBufferDump() const;
    ByteVector slotDump(std::uint8_t slot) const;
    std::vector<ByteVector> allDumps() const; // the edit buffer, then every slot
    // A slot's dump with its checksum off by one, as a dump damaged on the way.
    ByteVector slotDumpWithWrongChecksum(std::uint8_t slot) const;

    ByteVector systemInfoReply() const;
    ByteVector serialNumberReply() const;
    ByteVector patchNameReply(std::uint8_t bank, std::uint8_t number) const;
    ByteVector firmwareAck(std::uint8_t status) const;

    const SynthSettings& settings() const { return current; }
    const FaultSettings& faultSettings() const { return faults; }
    // Takes effect from the next message on; a synth that has gone silent stays so.
    void setFaults(const FaultSettings& faultsToUse) { faults = faultsToUse; }
    // Version in the current or last update's start message, if it had one.
    std::optional<FirmwareVersion> updateVersion() const { return fileVersion; }
    std::size_t messagesInUpdate() const { return updateMessages; }

    // Off, it answers nothing at all; on again, it answers as before, with
    // whatever version the update left it.
    bool poweredOn() const { return on; }
    void powerOff() { on = false; }
    void powerOn() { on = true; }

    // Checks later updates against this file (already judged an update file).
    void expectFirmware(std::unique_ptr<ByteSource> file);
    bool expectsFirmware() const { return comparison.has_value(); }
    // The latest update against the expected file; identical when nothing is expected.
    FirmwareComparison::Verdict firmwareVerdict();

private:
    Response answerRequest(Bytes message) const;
    std::uint8_t device() const { return static_cast<std::uint8_t>(current.deviceId); }
    Response takeFirmware(Bytes message);

    SynthSettings current;
    FaultSettings faults;
    bool updating = false;
    bool updateRejected = false;
    bool hung = false;
    bool on = true;
    std::optional<FirmwareVersion> fileVersion;
    std::size_t firmwareMessages = 0;
    std::size_t updateMessages = 0;
    std::optional<FirmwareComparison> comparison;
};

// The simulated bank's name for a patch location: 22 printable characters,
// space padded, different for every bank and number.
std::string patchName(std::uint8_t bank, std::uint8_t number);

// The patch location a slot refers to: banks 0 to 3, no two slots alike.
struct PatchLocation
{
    std::uint8_t bank;
    std::uint8_t number;
};
PatchLocation slotLocation(std::uint8_t slot);

} // namespace quor::sim
