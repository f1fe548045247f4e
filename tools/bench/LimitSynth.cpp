// quor-bench-limit-synth: the synth end of the benchmark's limit. It takes
// each firmware message and acknowledges it at once, on the thread that read
// it, before anything else; it answers nothing else and logs nothing while
// an update runs. The app's path is timed against it too, so that the two
// differ only in the sender. After each end message it prints one line, the fingerprint
// of the update's bytes, so that the benchmark can tell they came whole.
//
//   quor-bench-limit-synth --raw DEVICE   a sound card's raw MIDI device
//                                         (the USB gadget's side)
//   quor-bench-limit-synth --port NAME    a sequencer port of that name

#include "BenchCommon.h"
#include "LimitPorts.h"

#include "core/SysExWriters.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop(int)
{
    stopRequested = 1;
}

// What the synth does with each whole message; the reply, when there is one,
// goes out through send before the message is looked at any further.
class LimitSynth
{
public:
    template <typename Send> void take(quor::Bytes message, Send&& send)
    {
        if (!quor::hasQuorHeader(message, quor::sysex::defaultDeviceId))
            return;
        const auto command = message[quor::sysex::commandByte];
        // Everything from a start message to the end message is the update's;
        // every message of it but the end is acknowledged.
        if (command == quor::command::firmwareStart)
            updating = true;
        if (!updating)
            return;
        if (command != quor::command::firmwareEnd)
            send(quor::Bytes(ack));
        if (command == quor::command::firmwareStart)
            received.reset();
        received.add(message);
        if (command == quor::command::firmwareEnd)
        {
            updating = false;
            std::printf("received fingerprint=%s\n", received.text().c_str());
            std::fflush(stdout);
        }
    }

private:
    const quor::ByteVector ack = quor::writeFirmwareAck(quor::sysex::defaultDeviceId, 0x00);
    bench::Fingerprint received;
    bool updating = false;
};

int runRaw(const std::string& device)
{
    // Room for more than a whole message: a device side cannot hold the host back.
    auto port = bench::RawPort::open(device, 4096, 1 << 20);
    if (port == nullptr)
    {
        std::fprintf(stderr, "quor-bench-limit-synth: cannot open %s\n", device.c_str());
        return 1;
    }
    std::puts("quor-bench-limit-synth: ready");
    std::fflush(stdout);
    LimitSynth synth;
    bench::SysExCollector collector;
    bool failed = false;
    auto send = [&](quor::Bytes reply)
    { failed = failed || !port->write(reply, std::chrono::milliseconds(1500)); };
    std::uint8_t buffer[4096];
    while (stopRequested == 0 && !failed)
    {
        const auto got = port->read(buffer, sizeof buffer, std::chrono::milliseconds(100));
        if (got < 0)
            failed = true;
        else
            collector.feed(buffer, static_cast<std::size_t>(got),
                           [&](quor::Bytes message) { synth.take(message, send); });
    }
    return failed ? 1 : 0;
}

int runSequencer(const std::string& name)
{
    auto port = bench::SequencerPort::open(name);
    if (port == nullptr)
    {
        std::fprintf(stderr, "quor-bench-limit-synth: no sequencer\n");
        return 1;
    }
    std::puts("quor-bench-limit-synth: ready");
    std::fflush(stdout);
    LimitSynth synth;
    bench::SysExCollector collector;
    bool failed = false;
    auto send = [&](quor::Bytes reply) { failed = failed || !port->send(reply); };
    while (stopRequested == 0 && !failed)
        if (!port->read(
                std::chrono::milliseconds(100), [&](const std::uint8_t* data, std::size_t size)
                { collector.feed(data, size, [&](quor::Bytes message) { synth.take(message, send); }); }))
            failed = true;
    return failed ? 1 : 0;
}
} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    if (argc == 3 && std::strcmp(argv[1], "--raw") == 0)
        return runRaw(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--port") == 0)
        return runSequencer(argv[2]);
    std::fputs("usage: quor-bench-limit-synth --raw DEVICE | --port NAME\n", stderr);
    return 2;
}
