// quor-sim-probe: a small MIDI client for scripts. It opens two ports by
// name, sends hex messages or a whole update file, and prints what comes back.
// An update file goes through the app's own transfer loop and send layer, so
// it arrives as the app would send it.

#include "HexText.h"
#include "SimOptions.h"
#include "core/TransferLoop.h"
#include "core/UpdateFile.h"
#include "midi/MidiSend.h"
#include "midi/MidiSystem.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace quor;
using namespace quor::sim;
using Clock = std::chrono::steady_clock;

constexpr const char* usage = R"(quor-sim-probe: send SysEx to a MIDI port and print what comes back.

Usage:
  quor-sim-probe [OPTIONS] MESSAGE...
  quor-sim-probe [OPTIONS] --send-update FILE

  MESSAGE             one message as hex bytes, e.g. "F0 3E 22 11 34 00 00 00 F7"
  --from NAME         read from the port NAME (default "Quor Sim")
  --to NAME           send to the port NAME (default: the --from name + " In")
  --replies N         wait for N messages, then exit; exit 1 if fewer came in time
  --timeout MS        how long to wait for the ports and the replies (default 3000)
  --gap MS            pause between the messages sent (default 0)
  --send-update FILE  send an update file as the app does: each message but the
                      end message waits for an acknowledgement (command 55) from
                      --device; prints the outcome, exits 1 unless it completed
  --device N          device byte of the acknowledgements (default 17)
  --quiet             do not print the messages received

Every message received is printed as a line of hex bytes, as it arrives.
An update file is checked before the ports are looked for.
Exit status: 0 done, 1 timed out, the file refused or the transfer failed,
2 bad options.
)";

// What parse() hands to run(): by then `to` is filled in, and exactly one of updateFile and
// messages holds something.
struct ProbeOptions
{
    std::string from = "Quor Sim";
    std::string to;
    std::size_t replies = 0;
    // Kept apart from replies because 0 is a count one may ask for: "--replies 0" is met at once,
    // while no --replies at all listens for the whole timeout.
    bool waitForReplies = false;
    std::chrono::milliseconds timeout{3000};
    std::chrono::milliseconds gap{0};
    std::string updateFile;
    int device = sysex::defaultDeviceId;
    bool quiet = false;
    std::vector<ByteVector> messages;
};

// Returns nothing and sets error at the first argument it cannot take. An option given twice keeps
// its last value; messages add up and keep their order.
std::optional<ProbeOptions> parse(const std::vector<std::string>& args, std::string& error)
{
    ProbeOptions options;
    const auto fail = [&error](std::string text) -> std::optional<ProbeOptions>
    {
        error = std::move(text);
        return std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Takes the next argument and moves i past it, so the loop does not read it again as an
        // option or a message. It does not look at what it takes: "--from --quiet" names a port
        // "--quiet".
        const auto value = [&]() -> std::optional<std::string>
        {
            if (i + 1 == args.size())
                return std::nullopt;
            return args[++i];
        };
        // A missing value, one with anything but digits and one out of range all come back empty,
        // so the caller has a single error for the three.
        const auto numberValue = [&](long long min, long long max) -> std::optional<long long>
        {
            const auto text = value();
            return text ? parseNumber(*text, min, max) : std::nullopt;
        };
        if (arg == "--from" || arg == "--to" || arg == "--send-update")
        {
            const auto text = value();
            if (!text || text->empty())
                return fail(arg + " needs a value");
            (arg == "--from" ? options.from : arg == "--to" ? options.to : options.updateFile) = *text;
        }
        else if (arg == "--replies" || arg == "--timeout" || arg == "--gap" || arg == "--device")
        {
            // A device byte is a MIDI data byte, hence 127. The other limit is shared by the reply
            // count and the two times, for which it is one hour in milliseconds.
            const auto number = numberValue(0, arg == "--device" ? 127 : 3'600'000);
            if (!number)
                return fail(arg + " wants a whole number");
            if (arg == "--replies")
            {
                options.replies = static_cast<std::size_t>(*number);
                options.waitForReplies = true;
            }
            else if (arg == "--timeout")
                options.timeout = std::chrono::milliseconds(*number);
            else if (arg == "--gap")
                options.gap = std::chrono::milliseconds(*number);
            else
                options.device = static_cast<int>(*number);
        }
        else if (arg == "--quiet")
            options.quiet = true;
        else if (arg.rfind("--", 0) == 0)
            return fail("unknown option " + arg);
        else if (auto bytes = parseHexBytes(arg))
            options.messages.push_back(std::move(*bytes));
        else
            return fail("'" + arg + "' is not a message of hex bytes");
    }
    // Done after the loop so that --from and --to may come in any order: "--from Synth" alone
    // sends to "Synth In".
    if (options.to.empty())
        options.to = options.from + " In";
    if (options.updateFile.empty() && options.messages.empty())
        return fail("nothing to send");
    // run() does one or the other: with an update file it would never get to the messages.
    if (!options.updateFile.empty() && !options.messages.empty())
        return fail("--send-update and messages do not go together");
    return options;
}

// The line goes out in one write under a lock, so lines from different threads do not mix, and is
// flushed so that a script reading a pipe sees it at once.
void printLine(const std::string& line)
{
    static std::mutex lock;
    const std::lock_guard guard(lock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Collects what arrives, on JUCE's MIDI thread.
class Collector final : public juce::MidiInputCallback
{
public:
    Collector(bool printMessages, int ackDevice) : print(printMessages), device(ackDevice) {}

    // Notes an acknowledgement first and counts the message after that. Every message counts
    // towards --replies, acknowledgements included.
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) override
    {
        const auto size = message.getRawDataSize();
        const Bytes bytes(message.getRawData(), size > 0 ? static_cast<std::size_t>(size) : 0u);
        if (print)
            printLine(hexText(bytes));
        // The header test stands first: the command byte is read only from a message it has
        // accepted.
        if (hasQuorHeader(bytes, device) && bytes[sysex::commandByte] == command::firmwareAck)
            if (const auto status = readFirmwareAckStatus(bytes))
            {
                // Status and count are stored before the signal, so a thread woken by ackEvent
                // finds the values of this acknowledgement, not those of the one before.
                ackStatus = *status;
                ++ackCount;
                ackEvent.signal();
            }
        {
            // Raised under the mutex that waitForCount() holds while it tests the count; otherwise
            // a message could slip in between the test and the sleep, and its wake-up would be
            // lost.
            const std::lock_guard lock(mutex);
            ++count;
        }
        arrived.notify_all();
    }

    // True as soon as the count is reached, also when that happened before the call; false if the
    // deadline passes first. The predicate takes care of spurious wake-ups.
    bool waitForCount(std::size_t wanted, Clock::time_point deadline)
    {
        std::unique_lock lock(mutex);
        return arrived.wait_until(lock, deadline, [&] { return count >= wanted; });
    }

    std::size_t received()
    {
        const std::lock_guard lock(mutex);
        return count;
    }

    // Written on the MIDI thread and read through PortLink on the thread that runs the transfer,
    // hence the event and the atomics.
    juce::WaitableEvent ackEvent;
    std::atomic<std::uint8_t> ackStatus{0};
    std::atomic<std::uint64_t> ackCount{0};

private:
    const bool print;
    const int device;
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t count = 0;
};

// Joins the transfer loop to the ports: messages go out through the output, and what the loop asks
// about acknowledgements is answered from the Collector. It owns neither, so both must outlive it.
class PortLink final : public TransferLink
{
public:
    PortLink(MidiSendPort& outputToUse, Collector& collectorToUse)
        : output(outputToUse), collector(collectorToUse)
    {
    }

    // Nothing here cancels a transfer; it runs until runTransfer() ends it.
    bool shouldExit() const override { return false; }
    bool send(Bytes message) override
    {
        // A refused message is counted in messages and bytes like the others, and in failedSends
        // on top, so the totals are of messages tried. The result still goes back to the transfer
        // loop.
        const bool sent = output.send(message);
        if (!sent)
            ++failedSends;
        ++messages;
        bytes += message.size();
        return sent;
    }
    // Forgets a signal left over from an earlier acknowledgement, which would otherwise end the
    // next wait at once. The status and the count stay as they are.
    void clearAck() override { collector.ackEvent.reset(); }
    bool waitForAck(int milliseconds) override { return collector.ackEvent.wait(milliseconds); }
    std::uint8_t ackStatus() const override { return collector.ackStatus; }
    std::uint64_t acksReceived() const override { return collector.ackCount; }
    void progress(double, const std::string&) override {}

    std::size_t messages = 0;
    std::size_t failedSends = 0;
    std::size_t bytes = 0;

private:
    MidiSendPort& output;
    Collector& collector;
};

// The name must match in full, case included; of several devices with the same name the first is
// taken.
std::optional<juce::MidiDeviceInfo> deviceNamed(const juce::Array<juce::MidiDeviceInfo>& devices,
                                                const std::string& name)
{
    for (const auto& device : devices)
        if (device.name == juce::String(name))
            return device;
    return std::nullopt;
}

// Text for the report line. Any value without a case of its own is printed as a status number.
std::string resultText(std::uint8_t result)
{
    switch (result)
    {
    case transfer::completed:
        return "completed";
    case transfer::cannotOpen:
        return "cannot open the file";
    case transfer::noMessageStart:
        return "no message start in the file";
    case transfer::unterminatedMessage:
        return "unterminated message in the file";
    case transfer::noAcknowledgement:
        return "no acknowledgement";
    case transfer::endMessageNotSent:
        return "end message not sent";
    case transfer::unexpectedAcknowledgement:
        return "more acknowledgements than messages";
    default:
        return "refused with status " + std::to_string(result);
    }
}

// An update file is checked before any port is looked for: a wrong path or a
// file that is not an update is the first thing to say.
std::optional<std::string> updateFileProblem(const std::string& path)
{
    // With an error_code, status() does not throw on a path it cannot examine. A missing file
    // gives a status for which exists() is false, so error itself need not be read.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status))
        return path + ": no such file";
    if (!std::filesystem::is_regular_file(status))
        return path + ": not a file";
    const auto check = checkUpdateFile(path);
    if (check.outcome == UpdateFileCheck::cannotOpen)
        return path + ": cannot be read";
    if (check.outcome == UpdateFileCheck::notUpdateFile)
        return path + " is refused. " + refusalReason(check.refusal);
    return std::nullopt;
}

// Returns the exit status. Whatever can fail without a port is checked first, then the ports are
// awaited and opened, and only then is anything sent.
int run(const ProbeOptions& options)
{
    if (!options.updateFile.empty())
        if (const auto problem = updateFileProblem(options.updateFile))
        {
            std::fprintf(stderr, "quor-sim-probe: %s\n", problem->c_str());
            return 1;
        }
    if (!midiSystemAvailable())
    {
        std::fputs("quor-sim-probe: no MIDI system: the ALSA sequencer (/dev/snd/seq) won't open\n", stderr);
        return 1;
    }
    // Covers the wait for the ports only; the replies get the full timeout again once the messages
    // are out.
    const auto deadline = Clock::now() + options.timeout;
    std::optional<juce::MidiDeviceInfo> inputDevice, outputDevice;
    // Both lists are fetched afresh each round, since a port may appear while the probe waits. The
    // clock is read after a look, so even "--timeout 0" looks once.
    while (!(inputDevice = deviceNamed(juce::MidiInput::getAvailableDevices(), options.from)) ||
           !(outputDevice = deviceNamed(juce::MidiOutput::getAvailableDevices(), options.to)))
    {
        if (Clock::now() >= deadline)
        {
            std::fprintf(stderr, "quor-sim-probe: no ports \"%s\" and \"%s\"\n", options.from.c_str(),
                         options.to.c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const bool sendingUpdate = !options.updateFile.empty();
    // Declared ahead of input, which calls it, so it is destroyed after input on the early return
    // below too. During an update the acknowledgements are not printed; only the outcome is.
    Collector collector(!options.quiet && !sendingUpdate, options.device);
    auto input = juce::MidiInput::openDevice(inputDevice->identifier, &collector);
    auto output = MidiSendPort::open(*outputDevice);
    if (input == nullptr || output == nullptr)
    {
        std::fprintf(stderr, "quor-sim-probe: cannot open the ports\n");
        return 1;
    }
    // Listening begins before the first message is sent, so a quick reply is not missed.
    input->start();

    int status = 0;
    if (sendingUpdate)
    {
        PortLink link(*output, collector);
        const auto started = Clock::now();
        const auto result = runTransfer(options.updateFile, link);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        printLine(
            "quor-sim-probe: transfer " + resultText(result) + ": " + std::to_string(link.messages) +
            " messages, " + std::to_string(link.bytes) + " bytes sent in " + std::to_string(elapsed.count()) +
            " ms" +
            (link.failedSends > 0 ? ", " + std::to_string(link.failedSends) + " refused by the port" : ""));
        // A completed transfer still exits with 1 if the port refused a message on the way.
        status = result == transfer::completed && link.failedSends == 0 ? 0 : 1;
    }
    else
    {
        // A message the port refuses does not stop the ones after it; it only settles the exit
        // status.
        for (const auto& message : options.messages)
        {
            if (!output->send(Bytes(message.data(), message.size())))
            {
                std::fprintf(stderr, "quor-sim-probe: the port took a message only in part or not at all\n");
                status = 1;
            }
            if (options.gap.count() > 0)
                std::this_thread::sleep_for(options.gap);
        }
        // Without --replies the wanted count is the largest size_t, which is never reached, so the
        // wait lasts the whole timeout and its result is not taken as a failure.
        const auto wanted = options.waitForReplies ? options.replies : static_cast<std::size_t>(-1);
        const bool complete = collector.waitForCount(wanted, Clock::now() + options.timeout);
        if (options.waitForReplies && !complete)
        {
            std::fprintf(stderr, "quor-sim-probe: %zu of %zu replies within %lld ms\n", collector.received(),
                         options.replies, static_cast<long long>(options.timeout.count()));
            status = 1;
        }
    }

    // The input goes first, while the collector it calls still exists.
    input->stop();
    input.reset();
    output.reset();
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& arg : args)
        if (arg == "--help" || arg == "-h")
        {
            std::fputs(usage, stdout);
            return 0;
        }
    silenceMidiLibraryMessages();
    std::string error;
    // Empty means bad options, exit status 2; run() itself gives only 0 or 1.
    const auto options = parse(args, error);
    if (!options)
    {
        std::fprintf(stderr, "quor-sim-probe: %s\nTry 'quor-sim-probe --help'.\n", error.c_str());
        return 2;
    }
    return run(*options);
}
