// quor-bench-limit: what the link allows, the yardstick of the app's
// transfer. One thread writes each message of an update file whole and reads
// the acknowledgement itself, from the same port, where it waits for it: no
// message thread, no hand-off, none of the app's code on the way. Messages
// are read into memory first. Prints a "result" line per transfer.
//
//   quor-bench-limit --raw DEVICE [--runs N] FILE...   a sound card's raw MIDI
//                         device (the USB path: "hw:C,0,0" behind "Quor MIDI 1")
//   quor-bench-limit --port NAME [--runs N] FILE...    a program's sequencer port
//                         (quor-bench-limit-synth --port NAME)
//   quor-bench-limit --fingerprint FILE...              only the fingerprints of the files

#include "BenchCommon.h"
#include "LimitPorts.h"

#include "core/TransferLoop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace
{
using bench::Clock;
using bench::Micros;

struct Options
{
    std::string raw;
    std::string port;
    bool fingerprintOnly = false;
    int runs = 1;
    std::vector<std::string> files;
};

std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--raw" && hasValue)
            options.raw = argv[++i];
        else if (arg == "--port" && hasValue)
            options.port = argv[++i];
        else if (arg == "--fingerprint")
            options.fingerprintOnly = true;
        else if (arg == "--runs" && hasValue)
            options.runs = std::max(1, std::atoi(argv[++i]));
        else if (arg.rfind("--", 0) == 0)
            return std::nullopt;
        else
            options.files.push_back(arg);
    }
    if (options.files.empty() || (!options.fingerprintOnly && options.raw.empty() == options.port.empty()))
        return std::nullopt;
    return options;
}

// Reads until an acknowledgement is whole, on this thread: its status, or
// nothing when none came in time or the port failed.
template <typename Read>
std::optional<std::uint8_t> awaitAck(Read&& read, bench::SysExCollector& collector,
                                     Clock::time_point deadline)
{
    std::optional<std::uint8_t> status;
    auto take = [&](const std::uint8_t* data, std::size_t size)
    {
        collector.feed(data, size,
                       [&](quor::Bytes message)
                       {
                           if (!status)
                               status = bench::ackStatusOf(message);
                       });
    };
    while (!status)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !read(left, take))
            return std::nullopt;
    }
    return status;
}

template <typename Write, typename Read>
void sendFile(const std::string& path, int run, Write&& write, Read&& read)
{
    const auto messages = bench::readMessages(path);
    bench::SysExCollector collector;
    bench::Timings timings;
    std::uint8_t result = messages.empty() ? quor::transfer::cannotOpen : quor::transfer::completed;
    std::size_t count = 0;
    const auto started = Clock::now();
    for (const auto& message : messages)
    {
        const bool last = message.size() > quor::sysex::commandByte &&
                          message[quor::sysex::commandByte] == quor::command::firmwareEnd;
        const auto sentAt = Clock::now();
        if (!write(quor::Bytes(message)))
        {
            result = quor::transfer::noAcknowledgement;
            break;
        }
        timings.sends.push_back(Micros(Clock::now() - sentAt).count());
        ++count;
        if (last)
            break;
        const auto status = awaitAck(read, collector, sentAt + std::chrono::seconds(4));
        if (!status || *status != quor::transfer::completed)
        {
            result = status ? *status : quor::transfer::noAcknowledgement;
            break;
        }
        timings.roundTrips.push_back(Micros(Clock::now() - sentAt).count());
        timings.handoffs.push_back(0.0);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    bench::printResult("limit", path, run, result, ms, count, timings);
    std::fflush(stdout);
}

// Untimed, before the first transfer: a start message, again until it is
// acknowledged. On the USB link in the test machine the first message after
// the host side's device was opened went unacknowledged now and then (3 of
// about 20 transfers); the synth starts afresh with the next start message.
template <typename Write, typename Read> void prime(const std::string& path, Write&& write, Read&& read)
{
    const auto messages = bench::readMessages(path);
    if (messages.empty())
        return;
    bench::SysExCollector collector;
    for (int attempt = 1; attempt <= 5; ++attempt)
    {
        if (!write(quor::Bytes(messages.front())))
            return;
        if (awaitAck(read, collector, Clock::now() + std::chrono::milliseconds(500)))
            return;
        std::fprintf(stderr, "quor-bench-limit: no acknowledgement of the first message, try %d\n", attempt);
    }
}

template <typename Write, typename Read> void sendAll(const Options& options, Write&& write, Read&& read)
{
    prime(options.files.front(), write, read);
    for (int run = 1; run <= options.runs; ++run)
        for (const auto& path : options.files)
            sendFile(path, run, write, read);
}
} // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    if (!options)
    {
        std::fputs("usage: quor-bench-limit --raw DEVICE | --port NAME | --fingerprint [--runs N] FILE...\n",
                   stderr);
        return 2;
    }
    if (options->fingerprintOnly)
    {
        for (const auto& path : options->files)
        {
            bench::Fingerprint fingerprint;
            for (const auto& message : bench::readMessages(path))
                fingerprint.add(message);
            std::printf("fingerprint file=%s value=%s\n", path.c_str(), fingerprint.text().c_str());
        }
        return 0;
    }
    if (!options->raw.empty())
    {
        // Each message goes whole into an empty buffer (the largest is 8193 bytes).
        auto port = bench::RawPort::open(options->raw, 16384, 4096);
        if (port == nullptr)
        {
            std::fprintf(stderr, "quor-bench-limit: cannot open %s\n", options->raw.c_str());
            return 1;
        }
        std::uint8_t buffer[256];
        sendAll(
            *options,
            [&](quor::Bytes message) { return port->write(message, std::chrono::milliseconds(1500)); },
            [&](std::chrono::milliseconds timeout, auto& take)
            {
                const auto got = port->read(buffer, sizeof buffer, timeout);
                if (got > 0)
                    take(buffer, static_cast<std::size_t>(got));
                return got >= 0;
            });
        return 0;
    }
    auto port = bench::SequencerPort::open("quor-bench-limit");
    if (port == nullptr || !port->connect(options->port, std::chrono::seconds(20)))
    {
        std::fprintf(stderr, "quor-bench-limit: no sequencer port \"%s\"\n", options->port.c_str());
        return 1;
    }
    sendAll(
        *options, [&](quor::Bytes message) { return port->send(message); },
        [&](std::chrono::milliseconds timeout, auto& take) { return port->read(timeout, take); });
    return 0;
}
