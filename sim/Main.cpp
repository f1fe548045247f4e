// quor-sim: the simulated synth on virtual MIDI ports. The decisions live in
// SimSynth; this file owns the ports, the clock, the log and the signals.
//
// Threads: JUCE's MIDI input thread runs receive() and writes the log under
// one lock; the ReplySender's thread is the only one that touches the output
// port (sendMessageNow is not safe from two threads at once); the main thread
// reads stdin, watches signals and shuts down. No JUCE message loop is
// needed: ALSA virtual ports work without one, and no display is opened.

#include "HexText.h"
#include "MidiStream.h"
#include "ReplySender.h"
#include "SimOptions.h"
#include "SimSynth.h"
#include "UpdateFileMaker.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include "midi/MidiSystem.h"
#if JUCE_LINUX
#include "midi/RawMidiDevice.h"
#endif

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace
{
using namespace quor;
using namespace quor::sim;
using Clock = std::chrono::steady_clock;

// The handlers do nothing but set these flags, as little else is allowed inside a signal handler.
// The loop in runSim looks at them once a round, and a quit command sets stopRequested too.
volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t dumpRequested = 0;

extern "C" void onStopSignal(int)
{
    stopRequested = 1;
}

extern "C" void onDumpSignal(int)
{
    dumpRequested = 1;
}

void installSignalHandlers()
{
    struct sigaction action
    {
    };
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the main thread's poll() should wake up at once.
    action.sa_handler = onStopSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = onDumpSignal;
    sigaction(SIGUSR1, &action, nullptr);
    // A test that stops reading our stdout must not kill us mid-update.
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

// stdout carries the ready line, notes and echoed messages from two threads;
// every line goes out whole and at once, so a script can follow it live.
std::mutex consoleLock;

void say(const std::string& line)
{
    const std::lock_guard lock(consoleLock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Shares the lock with say(), so that lines on stdout and stderr do not run into each other on one
// terminal.
void complain(const std::string& line)
{
    const std::lock_guard lock(consoleLock);
    std::fputs(("quor-sim: " + line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// The high byte is the first number and the low byte the second: 0x0203 is passed on as 2 and 3.
std::string softwareVersionLabel(std::uint16_t version)
{
    return quor::versionText(static_cast<std::uint8_t>(version >> 8),
                             static_cast<std::uint8_t>(version & 0xFF));
}

// Runs on JUCE's MIDI input thread.
class Receiver final : public juce::MidiInputCallback
{
public:
    // Keeps references and owns nothing, so the synth, the sender, the options and the log must
    // last as long as messages can come in. The log may be null, which means none is kept.
    Receiver(SimSynth& synthToUse, ReplySender& senderToUse, const SimOptions& optionsToUse,
             std::FILE* logToUse)
        : synth(synthToUse), sender(senderToUse), options(optionsToUse), log(logToUse)
    {
    }

    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) override
    {
        const auto size = message.getRawDataSize();
        receive(Bytes(message.getRawData(), size > 0 ? static_cast<std::size_t>(size) : 0u));
    }

    // One whole message, from the port or the raw device's reader.
    void receive(Bytes bytes)
    {
        // Held for the whole message, so that the log, the synth and the sender's queue see
        // messages in the same order, and no command from the main thread falls between an answer
        // and its notes.
        const std::lock_guard lock(stateLock);
        record(bytes);
        // The answer is posted before note() prints, so the notes do not hold it up.
        auto response = synth.receive(bytes);
        if (!response.messages.empty())
            sender.post(std::move(response.messages), response.delay);
        note(response);
    }

    // The main thread's way in to the synth.
    template <typename Function> auto withSynth(Function&& function)
    {
        // The function runs with the lock held and must not call the Receiver's other locking
        // methods, as a std::mutex cannot be locked twice by one thread. The plain auto return
        // type hands the result out by value, so no reference to the synth's state leaves the lock
        // that way.
        const std::lock_guard lock(stateLock);
        return function(synth);
    }

    bool logFailed() const { return logBroken.load(); }
    bool firmwareEnded() const { return endReceived.load(); }

    // The main thread's clock and commands for the synth's power.
    void powerOnIfDue(Clock::time_point now)
    {
        // Called once per round of the main loop, so a restart ends at the first round after its
        // time is up, not at the exact moment.
        const std::lock_guard lock(stateLock);
        if (backOnAt && now >= *backOnAt)
            switchOn();
    }
    void powerOn()
    {
        const std::lock_guard lock(stateLock);
        if (synth.poweredOn())
            say("quor-sim: already on");
        else
            switchOn();
    }
    void shutDown()
    {
        const std::lock_guard lock(stateLock);
        // Forgets a restart under way; otherwise powerOnIfDue() would soon switch the synth back
        // on after it was told to stay off.
        backOnAt.reset();
        synth.powerOff();
        say("quor-sim: shut down; type 'power on' to power it up");
    }

    // Prints the comparison unless the latest end message already did; returns it.
    FirmwareComparison::Verdict finalVerdict()
    {
        // An update that never reached its end message has had no verdict shown, so its comparison
        // is printed here. The verdict is worked out anew either way, as the exit status depends
        // on it.
        const std::lock_guard lock(stateLock);
        auto verdict = synth.firmwareVerdict();
        if (!verdictShown)
            show(verdict);
        return verdict;
    }

private:
    // The caller holds stateLock. Clearing backOnAt matters when the user types 'power on' during
    // a restart: the timer would otherwise switch the synth on a second time.
    void switchOn()
    {
        backOnAt.reset();
        synth.powerOn();
        say("quor-sim: powered on, software " + softwareVersionLabel(synth.settings().softwareVersion));
    }

    void record(Bytes bytes)
    {
        // With neither a log nor an echo a message costs no text at all: a
        // firmware update is thousands of messages, and the sim must not be
        // what sets its pace.
        const bool toLog = log != nullptr && !logBroken;
        if (!options.echo && !toLog)
            return;
        const auto line = hexText(bytes);
        if (options.echo)
            say(line);
        if (!toLog)
            return;
        // Flushed line by line so that the log can be followed live. One failed write ends the
        // logging for good, and the main loop, seeing logFailed(), stops the sim with a failure.
        if (std::fputs((line + "\n").c_str(), log) < 0 || std::fflush(log) != 0)
            logBroken = true;
    }

    // The caller holds stateLock. A match is a note on stdout, while a difference goes to stderr.
    void show(const FirmwareComparison::Verdict& verdict)
    {
        if (verdict.identical)
            say("quor-sim: " + verdict.explanation + " (" + options.expectFirmwarePath + ")");
        else
            complain(verdict.explanation);
        verdictShown = true;
    }

    // Runs after the synth has taken the message, so the counts and versions printed are those
    // after it. Start and data messages go on to the fault notes at the bottom; an end message and
    // anything else return before them. The caller holds stateLock.
    void note(const Response& response)
    {
        switch (response.kind)
        {
        case Response::Kind::firmwareStart:
        {
            const auto version = synth.updateVersion();
            say("quor-sim: firmware update started" +
                (version ? " (file version " + quor::versionText(*version) + ")" : std::string()));
            // A new update needs a verdict of its own, even if the one before it was already
            // compared.
            verdictShown = false;
            break;
        }
        case Response::Kind::firmwareEnd:
            say("quor-sim: firmware update ended after " + std::to_string(synth.messagesInUpdate()) +
                " messages; software version " + softwareVersionLabel(synth.settings().softwareVersion));
            if (synth.expectsFirmware())
                show(synth.firmwareVerdict());
            if (response.poweredOff)
            {
                // With a time given the synth restarts by itself: 3000 ms sets backOnAt three
                // seconds from now. Without one it stays off until a 'power on' command.
                if (response.offFor)
                {
                    backOnAt = Clock::now() + *response.offFor;
                    say("quor-sim: restarting, silent for " + std::to_string(response.offFor->count()) +
                        " ms");
                }
                else
                {
                    backOnAt.reset();
                    say("quor-sim: shut down; type 'power on' to power it up");
                }
            }
            // Set last, after the notes and the verdict, because the main thread reads it without
            // the lock and may end the sim on it.
            endReceived = true;
            return;
        case Response::Kind::firmwareData:
            break;
        default:
            return;
        }
        // The tests below ask for equality, not for a range, so a fault that lasts from some
        // message on is announced where it begins and not again at each message after it.
        const auto& faults = synth.faultSettings();
        const auto number = std::to_string(response.firmwareMessage);
        if (response.firmwareMessage == faults.failAt)
            say("quor-sim: firmware message " + number + " refused with status " +
                std::to_string(faults.failStatus));
        if (response.firmwareMessage == faults.silentFrom)
            say("quor-sim: silent from firmware message " + number + " on");
        if (response.firmwareMessage == faults.unacknowledgedFrom)
            say("quor-sim: no acknowledgements from firmware message " + number + " on");
    }

    SimSynth& synth;
    ReplySender& sender;
    const SimOptions& options;
    std::FILE* log;
    // Guards the synth, verdictShown and backOnAt between the thread that delivers messages and
    // the main thread. consoleLock is taken while this one is held, never the other way round, so
    // the two cannot deadlock.
    std::mutex stateLock;
    bool verdictShown = false;
    std::optional<Clock::time_point> backOnAt; // when a restart ends
    std::atomic<bool> logBroken{false};
    std::atomic<bool> endReceived{false};
};

// Scripts tell the results apart by these numbers. A firmware difference is reported only when
// nothing else went wrong.
enum ExitStatus
{
    exitOk = 0,
    exitFailure = 1,
    exitBadOptions = 2,
    exitFirmwareDiffers = 3,
};

int makeUpdateFile(const CommandLine& line)
{
    std::string error;
    if (!writeUpdateFile(line.updateFilePath, line.updateFile, error))
    {
        complain(error);
        return exitFailure;
    }
    const auto& file = line.updateFile;
    // Each data message takes two bytes more than its body, so 3 messages with 10-byte bodies add
    // 36 bytes to the head and the tail.
    const auto size = updatefile::headSize + updatefile::tailSize + file.dataMessages * (file.bodySize + 2);
    say("quor-sim: wrote " + line.updateFilePath + ": version " + quor::versionText(file.version) + ", " +
        std::to_string(file.dataMessages) + " data messages with " + std::to_string(file.bodySize) +
        "-byte bodies, " + std::to_string(size) + " bytes");
    return exitOk;
}

// Reads commands from stdin without blocking the main loop.
class CommandReader
{
public:
    // Waits up to timeout for input; returns the complete lines read.
    std::vector<std::string> poll(std::chrono::milliseconds timeout)
    {
        std::vector<std::string> lines;
        if (!open)
        {
            // Keeps the main loop's pace once stdin is closed; returning at once would make it
            // spin.
            std::this_thread::sleep_for(timeout);
            return lines;
        }
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        // Zero is a time-out and a negative result may be a signal that broke the wait. Both
        // return no lines, so the caller gets to look at its flags.
        if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0)
            return lines;
        char chunk[256];
        const auto got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0)
        {
            // At the end of stdin (or /dev/null) the sim goes on; signals still reach it.
            if (got == 0 || errno != EINTR)
                open = false;
            return lines;
        }
        // A read may end in the middle of a line, so the rest stays for the next one: "a\nb"
        // returns "a" and keeps "b" until its newline comes.
        pending.append(chunk, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n'))
        {
            lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        return lines;
    }

private:
    bool open = true;
    std::string pending;
};

// Opens the files, then the ports or the raw device, prints the ready line and loops until a
// command, a signal, a failure or the end of an update stops it. The locals are declared in order
// of use: what a thread or callback works with comes before it, so that an early return destroys
// them in a workable order too. Returns the process's exit status.
int runSim(const SimOptions& options)
{
    SimSynth synth(options.synth, options.faults);

    if (!options.expectFirmwarePath.empty())
    {
        // Checked before any port exists, so that a wrong path ends as a bad option and not as a
        // firmware difference after a whole update.
        const auto check = checkUpdateFile(options.expectFirmwarePath);
        if (check.outcome != UpdateFileCheck::accepted)
        {
            complain("--expect-firmware: " + options.expectFirmwarePath +
                     (check.outcome == UpdateFileCheck::cannotOpen ? " cannot be opened"
                                                                   : " is not an update file"));
            return exitBadOptions;
        }
        synth.expectFirmware(openFileByteSource(options.expectFirmwarePath));
    }

    // Declared before the receiver that writes to it, so it is closed after the receiver is gone.
    // With no log path it stays null and fclose is not called.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(nullptr, &std::fclose);
    if (!options.logPath.empty())
    {
        log.reset(std::fopen(options.logPath.c_str(), "w"));
        if (log == nullptr)
        {
            complain("cannot write the log " + options.logPath + ": " + std::strerror(errno));
            return exitFailure;
        }
    }

    // What it sends, as a .syx file; written on the sending thread only.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> sentFile(nullptr, &std::fclose);
    if (!options.sentPath.empty())
    {
        sentFile.reset(std::fopen(options.sentPath.c_str(), "wb"));
        if (sentFile == nullptr)
        {
            complain("cannot write " + options.sentPath + ": " + std::strerror(errno));
            return exitFailure;
        }
    }
    // Set on the sending thread and read by the main loop, which ends the sim; the sending thread
    // itself just carries on.
    std::atomic<bool> sentFileFailed{false};
    const auto keepSent = [&](Bytes message)
    {
        if (sentFile != nullptr &&
            (std::fwrite(message.data(), 1, message.size(), sentFile.get()) != message.size() ||
             std::fflush(sentFile.get()) != 0))
            sentFileFailed = true;
    };

    // In place before the ready line, so a script that waits for that line can send its signals at
    // once.
    installSignalHandlers();

    // The synth's two ends: the sim's own ports, or a sound card's raw MIDI
    // device (the USB gadget's side), read by a thread of its own.
    std::unique_ptr<juce::MidiOutput> output;
    std::unique_ptr<juce::MidiInput> input;
#if JUCE_LINUX
    std::unique_ptr<rawmidi::Device> rawDevice;
#endif
    std::unique_ptr<ReplySender> sender;
    std::optional<Receiver> receiver;
    // Tells the reader thread to finish; the flag after it goes the other way, telling the main
    // loop that a read or write on the device failed.
    std::atomic<bool> readerStop{false};
    std::atomic<bool> rawDeviceFailed{false};
    std::thread reader;
    std::string readyWhere;
    if (!options.rawMidiDevice.empty())
    {
#if !JUCE_LINUX
        complain("--raw-midi needs Linux's raw MIDI devices");
        return exitFailure;
#else
        rawDevice =
            rawmidi::Device::open(options.rawMidiDevice, rawmidi::Device::input | rawmidi::Device::output);
        if (rawDevice == nullptr)
        {
            complain("cannot open the raw MIDI device " + options.rawMidiDevice);
            return exitFailure;
        }
        // Room for a whole firmware message and more, as a device side cannot
        // hold the host back.
        rawDevice->setInputBufferBytes(1 << 20);
        sender = std::make_unique<ReplySender>(
            [&](Bytes message)
            {
                if (!rawDevice->write(message, std::chrono::milliseconds(1500)))
                    rawDeviceFailed = true;
                keepSent(message);
            },
            options.faults.dinPacing);
        receiver.emplace(synth, *sender, options, log.get());
        // Started only now, as its first message already needs both the receiver and the sender.
        reader = std::thread(
            [&]
            {
                // Lives across reads, because one message can arrive in several pieces and one
                // read can hold several messages.
                MidiStreamFramer framer;
                std::uint8_t buffer[4096];
                while (!readerStop)
                {
                    // The short time-out bounds how long the shutdown waits for this thread to
                    // notice readerStop. A result of 0 is no failure and merely feeds no bytes.
                    const auto got = rawDevice->read(buffer, sizeof buffer, std::chrono::milliseconds(50));
                    if (got < 0)
                    {
                        rawDeviceFailed = true;
                        return;
                    }
                    framer.feed(Bytes(buffer, static_cast<std::size_t>(got)),
                                [&](Bytes message) { receiver->receive(message); });
                }
            });
        readyWhere = "raw MIDI device " + options.rawMidiDevice;
#endif
    }
    else
    {
        output = juce::MidiOutput::createNewDevice(options.portName);
        if (output == nullptr)
        {
            complain("cannot make the MIDI port \"" + options.portName +
                     "\": this needs an ALSA sequencer (/dev/snd/seq; try tests/env/midi-env)");
            return exitFailure;
        }
        // The sending thread uses the port through a plain pointer, so the sender has to be gone
        // before the output is. The shutdown below keeps to that.
        sender = std::make_unique<ReplySender>(
            [out = output.get(), &keepSent](Bytes message)
            {
                out->sendMessageNow(juce::MidiMessage(message.data(), static_cast<int>(message.size())));
                keepSent(message);
            },
            options.faults.dinPacing);
        receiver.emplace(synth, *sender, options, log.get());
        // The input comes last, and starts after that, so that no message arrives before there is
        // a receiver to take it and a sender to answer it.
        input = juce::MidiInput::createNewDevice(options.inputPortName(), &*receiver);
        if (input == nullptr)
        {
            complain("cannot make the MIDI port \"" + options.inputPortName() + "\"");
            return exitFailure;
        }
        input->start();
        readyWhere = "ports \"" + options.portName + "\"/\"" + options.inputPortName() + "\"";
    }

    say("quor-sim: ready (device " + std::to_string(options.synth.deviceId) + ", " + readyWhere +
        ", software " + softwareVersionLabel(options.synth.softwareVersion) + ")");

    // Builds the dumps under the receiver's lock, so that they show one state of the synth and no
    // message changes it halfway. They are posted after the lock is released.
    const auto postDumps = [&](const RunCommand& what)
    {
        auto messages = receiver->withSynth(
            [&](SimSynth& synth)
            {
                std::vector<ByteVector> dumps;
                if (what.kind == RunCommand::Kind::badSlot)
                    dumps.push_back(synth.slotDumpWithWrongChecksum(static_cast<std::uint8_t>(what.first)));
                // A badSlot command has its single dump by now and leaves here with it; other
                // kinds that are not dumps leave with none.
                if (what.kind != RunCommand::Kind::dumps)
                    return dumps;
                if (what.patch)
                    dumps.push_back(synth.editBufferDump());
                // Both ends count: first 3 and last 5 give slots 3, 4 and 5. The second test stops
                // at the last slot there is, whatever the range asked for.
                for (auto slot = what.first; slot <= what.last && slot < slotCount; ++slot)
                    dumps.push_back(synth.slotDump(static_cast<std::uint8_t>(slot)));
                return dumps;
            });
        sender->post(std::move(messages), std::chrono::microseconds(0), true);
    };
    // The edit buffer and then each slot, for the dump signal and the dump timer.
    const RunCommand everything{RunCommand::Kind::dumps, true, 0, slotCount - 1};

    const auto startedAt = Clock::now();
    bool dumpedOnTimer = false;
    int status = exitOk;
    CommandReader commands;
    while (stopRequested == 0)
    {
        // Waiting for input here sets the pace of the loop, so the timers and flags below are
        // looked at about every 20 ms. A quit sets the flag but does not cut the round short:
        // lines read along with it are still carried out.
        for (const auto& raw : commands.poll(std::chrono::milliseconds(20)))
        {
            const auto parsed = parseRunCommand(raw);
            if (!parsed.error.empty())
                complain(parsed.error);
            else if (!parsed.command)
                continue;
            else if (parsed.command->kind == RunCommand::Kind::quit)
                stopRequested = 1;
            else if (parsed.command->kind == RunCommand::Kind::shutDown)
                receiver->shutDown();
            else if (parsed.command->kind == RunCommand::Kind::powerOn)
                receiver->powerOn();
            else
                postDumps(*parsed.command);
        }
        receiver->powerOnIfDue(Clock::now());
        if (dumpRequested != 0)
        {
            // Cleared before the dumps are made, so that a signal arriving meanwhile is kept for
            // the next round.
            dumpRequested = 0;
            postDumps(everything);
        }
        if (options.dumpAfter && !dumpedOnTimer && Clock::now() - startedAt >= *options.dumpAfter)
        {
            dumpedOnTimer = true;
            postDumps(everything);
        }
        // This failure and the ones below leave by break, not by return, so that the threads are
        // stopped in order and the firmware is still compared.
        if (rawDeviceFailed)
        {
            complain("the raw MIDI device " + options.rawMidiDevice + " has gone");
            status = exitFailure;
            break;
        }
        if (sentFileFailed)
        {
            complain("cannot write " + options.sentPath);
            status = exitFailure;
            break;
        }
        if (receiver->logFailed())
        {
            complain("cannot write the log " + options.logPath);
            status = exitFailure;
            break;
        }
        if (options.exitAfterFirmware && receiver->firmwareEnded())
        {
            // The answer to the end message may still be waiting to go out, and the sender is
            // destroyed below.
            sender->drain();
            break;
        }
    }

    // The order matters: first nothing more may come in, from the port or the reader thread, since
    // receiving posts to the sender. Then the sender goes, since its thread writes to the output
    // or the raw device, and only then those two.
    if (input != nullptr)
        input->stop();
    input.reset();
    readerStop = true;
    if (reader.joinable())
        reader.join();
    sender.reset();
    output.reset();
#if JUCE_LINUX
    rawDevice.reset();
#endif

    // finalVerdict() stands before the test of status, so the comparison is printed even after a
    // failure, but the failure keeps its own exit status.
    if (synth.expectsFirmware() && !receiver->finalVerdict().identical && status == exitOk)
        status = exitFirmwareDiffers;
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    // Its own line says when there is no sequencer; alsa-lib's would come on top.
    silenceMidiLibraryMessages();
    // Leaves out the program's own name.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto line = parseCommandLine(args);
    switch (line.mode)
    {
    case CommandLine::Mode::help:
        std::fputs(helpText().c_str(), stdout);
        return exitOk;
    case CommandLine::Mode::error:
        complain(line.error);
        std::fputs("Try 'quor-sim --help'.\n", stderr);
        return exitBadOptions;
    case CommandLine::Mode::makeUpdateFile:
        return makeUpdateFile(line);
    case CommandLine::Mode::run:
        break;
    }
    return runSim(line.sim);
}
