#pragma once

// What the transfer benchmarks share: the timings they keep, the result line
// run-bench.sh reads, the messages of an update file and a fingerprint of the
// bytes of a transfer. Plain code on the core only.

#include "core/SysEx.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench
{
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

// Where the time of each acknowledged message goes, seen from the sender:
//  - send: handing the message on;
//  - round trip: from the start of the send until the sender sees the ack;
//  - hand-off: from the ack's arrival where it is read until the sender
//    sees it (0 where the sender reads it itself).
struct Timings
{
    Timings();

    std::vector<double> sends;
    std::vector<double> roundTrips;
    std::vector<double> handoffs;
    // From the last acknowledgement taken to the last send: the transfer's
    // deliberate wait for a quiet link before its end message.
    double endWaitMs = 0.0;
};

double percentile(std::vector<double> values, double fraction);
long residentKilobytes();

// The line run-bench.sh reads, one per transfer.
void printResult(const char* mode, const std::string& file, int run, std::uint8_t result, double ms,
                 std::size_t messages, const Timings& timings);

// The messages of an update file, read whole into memory; empty when it
// cannot be read.
std::vector<std::vector<std::uint8_t>> readMessages(const std::string& path);

// The status of an acknowledgement from the synth at the default device ID;
// nothing for any other message.
std::optional<std::uint8_t> ackStatusOf(quor::Bytes message);

// Whole SysEx messages out of a raw byte stream, however it is cut up:
// real-time bytes are skipped, another status byte drops the message it
// interrupts, and a message longer than the largest firmware message is
// dropped whole.
class SysExCollector
{
public:
    static constexpr std::size_t maxBytes = 8200;

    SysExCollector() { message.reserve(maxBytes); }

    template <typename Handler> void feed(const std::uint8_t* data, std::size_t size, Handler&& handler)
    {
        for (std::size_t i = 0; i < size; ++i)
        {
            const auto byte = data[i];
            if (byte >= 0xF8)
                continue;
            if (byte == quor::sysex::start)
            {
                message.assign(1, byte);
                inside = true;
                continue;
            }
            if (!inside)
                continue;
            if (byte >= 0x80 && byte != quor::sysex::end)
            {
                inside = false;
                continue;
            }
            if (message.size() == maxBytes)
            {
                inside = false;
                continue;
            }
            message.push_back(byte);
            if (byte == quor::sysex::end)
            {
                inside = false;
                handler(quor::Bytes(message));
            }
        }
    }

private:
    std::vector<std::uint8_t> message;
    bool inside = false;
};

// A 64-bit FNV-1a over every byte of a transfer's messages in order, so that
// a synth can tell what it received without keeping it.
class Fingerprint
{
public:
    void add(quor::Bytes bytes)
    {
        for (const auto byte : bytes)
            hash = (hash ^ byte) * 0x100000001b3ull;
        count += bytes.size();
    }
    std::string text() const;
    void reset() { *this = Fingerprint{}; }

private:
    std::uint64_t hash = 0xcbf29ce484222325ull;
    std::uint64_t count = 0;
};
} // namespace bench
