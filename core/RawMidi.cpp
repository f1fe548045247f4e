/*
 * Finds the raw MIDI device behind a sequencer port and feeds it bytes at the pace it takes them.
 * deviceBehind derives an address from the port number and accepts it only when the card's name
 * for that subdevice equals the port's. writeAll and drainWithin loop over the caller's callbacks
 * and get each wait from waitAllowed, measured from the last progress, so a long message has no
 * overall time limit. Nothing here keeps state between calls.
 */
#include "core/RawMidi.h"

#include <algorithm>

namespace rawmidi
{
namespace
{
// The sequencer's bridge gives each raw MIDI device of a card 256 / 8 port
// numbers, one per subdevice (sound/core/seq/seq_midi.c).
constexpr int portsPerDevice = 32;
constexpr int devicesPerCard = 8;
} // namespace

std::string DeviceAddress::name() const
{
    return "hw:" + std::to_string(card) + "," + std::to_string(device) + "," + std::to_string(subdevice);
}

std::optional<DeviceAddress> deviceBehind(const PortFacts& facts, const SubdeviceLookup& lookup)
{
    constexpr unsigned bridgeType = portType::midiGeneric | portType::hardware | portType::port;
    // The bits that say a port is something else than a cable to a device.
    constexpr unsigned otherKinds = portType::specific | portType::synth | portType::directSample |
                                    portType::sample | portType::software | portType::synthesizer |
                                    portType::application;
    // The range check comes before the division, so ports 0 to 255 give devices 0 to 7. An empty
    // lookup is refused too, since calling an empty std::function throws.
    if (!facts.kernelClient || facts.card < 0 || facts.port < 0 ||
        facts.port >= portsPerDevice * devicesPerCard || (facts.type & bridgeType) != bridgeType ||
        (facts.type & otherKinds) != 0 || !lookup)
        return std::nullopt;
    // Port 37 of card 1 becomes device 1, subdevice 5: "hw:1,1,5".
    const DeviceAddress address{facts.card, facts.port / portsPerDevice, facts.port % portsPerDevice};
    const auto subdevice = lookup(address);
    if (!subdevice)
        return std::nullopt;
    // The name the bridge gives this subdevice's port (sound/core/seq/seq_midi.c).
    const auto bridgeName = !subdevice->subname.empty() ? subdevice->subname
                            : subdevice->subdevices > 1
                                ? subdevice->name + "-" + std::to_string(address.subdevice)
                                : subdevice->name;
    // Numbers alone do not prove the match. An empty name is refused because it would equal that
    // of any unnamed port.
    if (bridgeName.empty() || facts.name != bridgeName)
        return std::nullopt;
    return address;
}

std::size_t pieceFor(std::size_t room, std::size_t bufferSize, std::size_t remaining)
{
    // Less room than the whole buffer means bytes are still in it. With a 16384-byte buffer and
    // 8193 bytes remaining, room 16383 gives 0 and room 16384 gives 8193.
    if (bufferSize == 0 || room < bufferSize)
        return 0;
    return std::min(remaining, bufferSize);
}

bool driverMayBeSending(std::chrono::steady_clock::duration sinceLastWrite)
{
    return sinceLastWrite < driverSettleTime;
}

std::optional<std::chrono::milliseconds> waitAllowed(std::chrono::steady_clock::duration sinceProgress,
                                                     std::chrono::milliseconds stallTimeout)
{
    // Rounding up never understates the time gone: 19.2 ms of a 20 ms time-out counts as 20 and
    // leaves nothing.
    const auto left = stallTimeout - std::chrono::ceil<std::chrono::milliseconds>(sinceProgress);
    if (left <= std::chrono::milliseconds(0))
        return std::nullopt;
    return left;
}

bool writeAll(quor::Bytes message, const WriteTarget& target, std::chrono::milliseconds stallTimeout)
{
    auto lastProgress = target.now();
    for (std::size_t offset = 0; offset < message.size();)
    {
        const auto taken = target.write(message.data() + offset, message.size() - offset);
        if (taken < 0)
            return false;
        if (taken > 0)
        {
            // Never trust a count past what was offered.
            offset += std::min(static_cast<std::size_t>(taken), message.size() - offset);
            lastProgress = target.now();
            continue;
        }
        const auto wait = waitAllowed(target.now() - lastProgress, stallTimeout);
        if (!wait)
            return false;
        // A timedOut result is not an error here: the loop offers the bytes once more, and
        // waitAllowed ends it if the time is used up.
        if (target.waitForRoom(*wait) == WriteTarget::Room::failed)
            return false;
    }
    return true;
}
bool drainWithin(const DrainTarget& target, std::chrono::milliseconds stallTimeout)
{
    auto lastProgress = target.now();
    long before = -1;
    for (;;)
    {
        const auto pending = target.pending();
        if (pending < 0)
            return false;
        if (pending == 0)
            return true;
        // The first reading and each fall restart the stall clock. Readings of 300, 300 and 120
        // restart it at the first and the third.
        if (before < 0 || pending < before)
            lastProgress = target.now();
        before = pending;
        const auto wait = waitAllowed(target.now() - lastProgress, stallTimeout);
        if (!wait || !target.wait(*wait))
            return false;
    }
}
} // namespace rawmidi
