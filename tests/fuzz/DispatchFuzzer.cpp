// Any bytes the chosen synth's port could deliver, through the acceptance
// check and then handled as an accepted message by a real session and its
// MIDI manager: every command, every length.
//
// Input: a selector byte, then the message. An even selector overwrites the
// message's header bytes (0..3 and 5, as far as it has them) with the header
// for device 17, keeping the command byte, so that half of the inputs reach a
// command handler. Bits 1..3 choose the chosen input's identifier and bits
// 4..6 the sending port's for the acceptance check.

#include "core/Dispatcher.h"
#include "core/SynthState.h"
#include "fuzz/Invariant.h"
#include "midi/MidiManager.h"
#include "session/QuorSession.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace quor;

namespace
{
// Built once; the synth state it keeps from input to input must hold the
// invariants whatever came before.
struct System
{
    juce::ScopedJuceInitialiser_GUI juce;
    QuorSession session;
    MidiManager& manager = session.midiManager();
    std::vector<std::vector<std::uint8_t>> sent;

    System()
    {
        manager.sendObserver = [this](Bytes m) { sent.emplace_back(m.begin(), m.end()); };
    }
};

System* systemUnderTest = nullptr;

// None chosen, then three ports; the sources add a near miss and an unknown port.
const std::string chosenInputs[] = {"", "14-0", "129-0", "129-1"};
const std::string sources[] = {"14-0", "129-0", "129-1", "129-00", ""};

void check(bool condition, const char* what)
{
    quor::fuzz::checkInvariant("dispatch", condition, what);
}

bool headerFor17(const std::vector<std::uint8_t>& m)
{
    return m.size() > 5 && m[0] == 0xF0 && m[1] == 0x3E && m[2] == 0x22 && m[3] == 17 && m[5] == 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static System instance;
    systemUnderTest = &instance;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    auto& s = *systemUnderTest;
    const std::uint8_t selector = data[0];
    // An exact-size copy, so that reading one byte past the message is caught.
    std::vector<std::uint8_t> message(data + 1, data + size);
    if ((selector & 1) == 0)
    {
        const std::uint8_t header[] = {0xF0, 0x3E, 0x22, 17};
        for (std::size_t i = 0; i < std::size(header) && i < message.size(); ++i)
            message[i] = header[i];
        if (message.size() > sysex::reservedByte)
            message[sysex::reservedByte] = 0x00;
    }
    const Bytes bytes(message.data(), message.size());

    // Acceptance: exactly the chosen port, with the header for the device.
    const auto& chosen = chosenInputs[((selector >> 1) & 7) % std::size(chosenInputs)];
    const auto& source = sources[((selector >> 4) & 7) % std::size(sources)];
    const AcceptanceRule rule{chosen, 17, true};
    const bool accepted = isFromChosenSynth(rule, bytes, source);
    const bool expected = !chosen.empty() && source == chosen && headerFor17(message);
    check(accepted == expected, "acceptance");

    s.sent.clear();
    const auto acksBefore = s.session.ackMailbox().received.load();
    handleAcceptedMessage(s.manager.dispatchTargets(), bytes);

    const auto& state = s.session.synthState();
    for (std::size_t i = patchSize; i < state.patch().size(); ++i)
        check(state.patch()[i] == 0, "patch bytes past 223 untouched");
    for (const auto& name : state.names())
        check(name[patchNameLength] == 0, "slot names stay terminated");
    // Only a slot dump for a slot in the table, with a good checksum, asks for
    // the name of the patch its record refers to; nothing else sends.
    unsigned sum = 0;
    for (std::size_t i = 8; i < 136 && i < message.size(); ++i)
        sum += message[i];
    const bool goodSlotDump = message.size() > lastByteRead::slotDump &&
                              message[sysex::commandByte] == command::slotDump && message[7] < slotCount &&
                              (sum & 0x7F) == message[136];
    check(s.sent.size() == (goodSlotDump ? 1u : 0u), "one name request per good slot dump");
    if (goodSlotDump)
    {
        const std::uint8_t bank = message[8 + slotRecordBank];
        const std::uint8_t number = message[8 + slotRecordNumber];
        const std::vector<std::uint8_t> request{0xF0, 0x3E, 0x22, 17, 0x22, 0x00, bank, number, 0xF7};
        check(s.sent[0] == request, "the request names the record's patch location");
    }
    // A status is a data byte: an ack whose status byte is from 0x80 up (an F7
    // that ends one cut short) is no ack.
    const bool goodAck = message.size() > lastByteRead::firmwareAck &&
                         message[sysex::commandByte] == command::firmwareAck && message[8] < 0x80;
    if (goodAck)
    {
        check(s.session.ackMailbox().latestStatus.load() == message[8], "ack status stored");
        check(s.session.ackMailbox().arrived.wait(0), "ack signalled");
    }
    check(s.session.ackMailbox().received.load() == acksBefore + (goodAck ? 1u : 0u),
          "each ack counted once");
    s.session.ackMailbox().arrived.reset();
    return 0;
}
