#include "cli/TerminalCommand.h"

#include "cli/StopSignals.h"
#include "core/SaveFile.h"
#include "midi/MidiSystem.h"
#include "midi/PortList.h"
#include "session/QuorSession.h"
#include "session/UpdateHistoryFile.h"

#include <juce_events/juce_events.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace
{
namespace status = quor::commandline::status;
using quor::commandline::Decision;

// As long as the firmware page waits for the system information reply.
constexpr int replyWaitMs = 3000;
// How often the command looks at a stop signal and the terminal while it waits.
constexpr int pumpMs = 20;
// A terminal's bar is redrawn at most this often.
constexpr double redrawMs = 100.0;

const char* const noReplyText =
    "No reply from Quor. Check the MIDI cables (or the USB cable), the ports (--in, --out; "
    "quor-manager --list-ports lists them) and that --device-id matches the one set on the synth.";

void printError(const std::string& text)
{
    std::fprintf(stderr, "quor-manager: %s\n", text.c_str());
}

void printLine(const std::string& text)
{
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Runs the message loop (the MIDI link's replies and the session's timers)
// until done() holds, a stop signal came or the time ran out. True when
// done() holds.
bool pumpUntil(const std::function<bool()>& done, StopSignals& stop, bool& stopped, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!done())
    {
        if (stop.takeRequest())
        {
            stopped = true;
            return false;
        }
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(pumpMs);
    }
    return true;
}

// The replies the command waits for, heard on the message thread.
struct Replies : QuorSession::Listener
{
    std::optional<quor::SystemInfo> info;
    std::optional<quor::SerialNumber> serial;
    std::optional<double> progressFraction;
    std::string progressText;
    bool progressChanged = false;
    std::optional<std::uint8_t> outcome;

    void systemInformationReceived(const quor::SystemInfo& received) override { info = received; }
    void serialNumberReceived(const quor::SerialNumber& received) override { serial = received; }
    void updateProgressed(double fraction, const std::string& text) override
    {
        progressFraction = fraction;
        progressText = text;
        progressChanged = true;
    }
    void updateFinished(std::uint8_t code) override { outcome = code; }
};

// A bar redrawn in place on a terminal; elsewhere (a pipe, a log file) a
// plain line at each tenth of the file, so a log is short and readable.
class ProgressView
{
public:
    ProgressView() : onTerminal(isatty(STDOUT_FILENO) == 1) {}

    void show(double fraction, const std::string& text)
    {
        if (onTerminal)
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (now - lastDrawMs < redrawMs && fraction < 1.0)
                return;
            lastDrawMs = now;
            std::fputs(("\r" + quor::commandline::progressBar(fraction, text) + "\033[K").c_str(), stdout);
            std::fflush(stdout);
            drawn = true;
            return;
        }
        const int tenth = static_cast<int>(std::min(std::max(fraction, 0.0), 1.0) * 10.0);
        if (tenth <= lastTenth)
            return;
        lastTenth = tenth;
        printLine("Sent " + std::to_string(tenth * 10) + "%" + (text.empty() ? "" : " (" + text + ")"));
    }

    // Ends the bar's line, so what follows starts on a line of its own.
    void finish()
    {
        if (drawn)
            printLine("");
        drawn = false;
    }

private:
    bool onTerminal;
    bool drawn = false;
    double lastDrawMs = -redrawMs;
    int lastTenth = 0;
};

// Asks a question on the terminal and reads one line of answer from stdin;
// no answer (end of input) is a no. A stop signal ends the wait.
bool askYes(const std::string& question, StopSignals& stop, bool& stopped)
{
    std::fputs(question.c_str(), stdout);
    std::fflush(stdout);
    std::string answer;
    for (;;)
    {
        if (stop.takeRequest())
        {
            stopped = true;
            printLine("");
            return false;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, pumpMs);
        if (ready <= 0)
            continue; // nothing yet, or a signal came (seen above)
        char c = 0;
        const auto got = read(STDIN_FILENO, &c, 1);
        if (got <= 0)
        {
            if (got < 0 && errno == EINTR)
                continue;
            printLine("");
            return false;
        }
        if (c == '\n')
            return quor::commandline::isYes(answer);
        // An answer is a word; a screenful pasted by mistake is a no.
        if (answer.size() < 64)
            answer += c;
    }
}

// The history as it stands, one line per update, for a person or a script;
// a part of the file that is not a history is named on stderr, not printed.
int printHistory()
{
    const auto path = UpdateHistoryFile::defaultPath();
    if (path.empty())
    {
        printError("no folder for the update history (neither XDG_STATE_HOME nor HOME is set)");
        return status::done;
    }
    const auto u8path = path.u8string();
    const std::string where(u8path.begin(), u8path.end());
    const auto text = UpdateHistoryFile(path).read();
    if (!text)
        return status::done; // no update yet
    if (text->size() > quor::history::maxFileSize)
    {
        printError(where + " is too large to be an update history; it is left as it is");
        return status::done;
    }
    const auto contents = quor::history::parseFile(*text);
    for (const auto& entry : contents.entries)
        printLine(quor::history::formatLine(entry));
    if (contents.firstForeignLine != 0)
        printError(where + ": line " + std::to_string(contents.firstForeignLine) +
                   " is not an update history line (" + contents.why + "); the rest is not shown");
    return status::done;
}

int listPorts()
{
    if (!midiPortsCanBeListed())
    {
        printError("no MIDI system (on Linux the ALSA sequencer, /dev/snd/seq, does not open)");
        return status::noPort;
    }
    const auto print = [](const char* heading, const std::vector<ports::ListedPort>& listed)
    {
        printLine(heading);
        if (listed.empty())
            printLine("  (none)");
        for (const auto& port : listed)
            printLine("  " + port.name);
    };
    print("MIDI inputs (--in):", listedMidiInputs());
    print("MIDI outputs (--out):", listedMidiOutputs());
    return status::done;
}

// The port the decision names, or the first "Quor" port; says why when there is none.
std::optional<ports::ListedPort> findPort(const std::vector<ports::ListedPort>& listed,
                                          const std::string& name, const char* kind)
{
    if (auto port = quor::commandline::pickPort(listed, name))
        return port;
    if (name.empty())
        printError(std::string("no MIDI ") + kind + " port whose name contains \"Quor\"; name one with --" +
                   (std::string(kind) == "input" ? "in" : "out") + " (quor-manager --list-ports lists them)");
    else
        printError(std::string("no MIDI ") + kind + " port named '" + name +
                   "' (quor-manager --list-ports lists them)");
    return std::nullopt;
}

juce::MidiDeviceInfo deviceInfo(const ports::ListedPort& port)
{
    return juce::MidiDeviceInfo(juce::String(port.name), juce::String(port.identifier));
}

// Opens the ports on the session; the exit status when that fails.
std::optional<int> connect(QuorSession& session, const Decision& decision)
{
    if (!midiPortsCanBeListed())
    {
        printError("no MIDI system (on Linux the ALSA sequencer, /dev/snd/seq, does not open)");
        return status::noPort;
    }
    const auto input = findPort(listedMidiInputs(), decision.inputName, "input");
    const auto output = findPort(listedMidiOutputs(), decision.outputName, "output");
    if (!input || !output)
        return status::noPort;
    session.setDeviceId(decision.deviceId);
    session.chooseInputPort(deviceInfo(*input));
    session.chooseOutputPort(deviceInfo(*output));
    if (!session.midiManager().isListening())
    {
        printError("the MIDI input '" + input->name + "' cannot be opened");
        return status::noPort;
    }
    if (!session.midiManager().hasOutput())
    {
        printError("the MIDI output '" + output->name + "' cannot be opened");
        return status::noPort;
    }
    printLine("MIDI from Quor: " + input->name + "\nMIDI to Quor: " + output->name +
              "\nDevice ID: " + std::to_string(decision.deviceId));
    return std::nullopt;
}

// Asks for the system information and serial number and prints them as the
// firmware page shows them; the exit status when no reply came.
std::optional<int> showSystemInformation(QuorSession& session, Replies& replies, StopSignals& stop)
{
    session.requestSystemInformation();
    bool stopped = false;
    // The serial number's reply follows the system information's; either may be lost.
    pumpUntil([&] { return replies.info && replies.serial; }, stop, stopped, replyWaitMs);
    if (stopped)
        return status::cancelled;
    if (!replies.info)
    {
        printError(noReplyText);
        return status::noReply;
    }
    const auto& info = *replies.info;
    printLine("Quor Software Version: " + quor::softwareVersionText(info.softwareVersion, info.releaseKind));
    printLine("Control Panel Firmware Version: " + quor::panelFirmwareVersionText(info.panelFirmwareVersion));
    printLine("System Serial Number: " + (replies.serial ? quor::serialNumberText(*replies.serial) : "-"));
    printLine("FPGA Build Version: " + quor::fpgaVersionText(info.fpgaVersion));
    return std::nullopt;
}

// One line of what has come so far.
std::string receivedLine(const quor::DumpRecord& dumps)
{
    return "Received: " + std::to_string(dumps.slotsReceived()) + " of " + std::to_string(quor::slotCount) +
           " slots, " + std::to_string(dumps.slotNamesReceived()) + " names" +
           (dumps.patchReceived() ? ", the edit buffer" : "") + " (" + std::to_string(dumps.messageCount()) +
           " messages, " + std::to_string(dumps.bytes().size()) + " bytes)";
}

struct DumpWatch : QuorSession::Listener
{
    bool changed = false;
    void dumpRecordChanged() override { changed = true; }
};

// Whether the file for the dumps can be written, found before anything is
// received: the status when it cannot.
std::optional<int> checkDumpsFile(const Decision& decision)
{
    const std::filesystem::path target(decision.dumpsFile);
    if (!target.has_filename())
    {
        printError("no file name in " + decision.dumpsFile);
        return status::notSaved;
    }
    const auto probe = target.parent_path() / ("." + target.filename().string() + ".quor-write-check");
    if (const auto error = quor::saveFileReplacing(probe.string(), {}); !error.empty())
    {
        printError("cannot write beside " + decision.dumpsFile + ": " + error);
        return status::notSaved;
    }
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return std::nullopt;
}

// Records what the synth sends until stopped or the time is up, then saves it.
int receiveDumps(QuorSession& session, StopSignals& stop, const Decision& decision)
{
    const auto& dumps = session.dumpRecord();
    DumpWatch watch;
    session.addListener(watch);
    printLine("Recording what Quor sends into " + decision.dumpsFile +
              "; send the dumps from Quor's own menu.");
    printLine(decision.seconds
                  ? "Recording for " + std::to_string(*decision.seconds) + " seconds; Ctrl+C ends it sooner."
                  : "Ctrl+C ends the recording and saves it.");
    const auto started = juce::Time::getMillisecondCounterHiRes();
    double lastLineMs = started - 1000.0;
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (stop.takeRequest() || (decision.seconds && now - started >= *decision.seconds * 1000.0))
            break;
        // A line a second at most while dumps come in: 128 slots come in about a second.
        if (watch.changed && now - lastLineMs >= 1000.0)
        {
            watch.changed = false;
            lastLineMs = now;
            printLine(receivedLine(dumps));
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(pumpMs);
    }
    session.removeListener(watch);
    if (watch.changed)
        printLine(receivedLine(dumps));

    if (dumps.empty())
    {
        printError("nothing came from Quor, so no file was written. Send the dumps from Quor's own menu "
                   "while recording; check the ports and the device ID if they do not come.");
        return status::noReply;
    }
    if (const auto error = session.saveDumps(decision.dumpsFile); !error.empty())
    {
        printError("what was received could not be saved as " + decision.dumpsFile + ": " + error);
        return status::notSaved;
    }
    printLine("Saved " + std::to_string(dumps.messageCount()) + " messages (" +
              std::to_string(dumps.bytes().size()) + " bytes) as " + decision.dumpsFile +
              ", in the order they arrived.");
    return status::done;
}

int sendUpdate(QuorSession& session, Replies& replies, StopSignals& stop, const Decision& decision)
{
    const auto check = session.checkUpdateFile(decision.updateFile);
    if (const auto* refused = std::get_if<QuorSession::FileRefused>(&check))
    {
        printError(refused->text);
        return status::fileRefused;
    }
    printLine(session.comparisonSentence());
    bool stopped = false;
    if (!decision.confirmed &&
        !askYes("Do not power down synth during update! Send the update to Quor now? [y/N] ", stop, stopped))
    {
        printLine("Nothing was sent.");
        return stopped ? status::cancelled : status::notConfirmed;
    }

    if (!session.startUpdate())
    {
        printError("the update could not be started");
        return status::updateFailed;
    }
    if (session.holdsSleepLock())
        printLine("The computer is kept awake until the update is over.");
    printLine("Sending the update; Ctrl+C stops it before the end message.");

    ProgressView view;
    bool toldTooLate = false;
    while (!replies.outcome)
    {
        if (stop.takeRequest())
        {
            // Through the session's gate, as the window's Cancel: once the end
            // message is on its way, the synth is taking the firmware and the
            // update runs to its end.
            if (!session.requestStop() && !toldTooLate)
            {
                view.finish();
                printLine("Too late to stop: Quor is taking the new firmware. Do not power it down.");
                toldTooLate = true;
            }
        }
        if (replies.progressChanged)
        {
            replies.progressChanged = false;
            view.show(replies.progressFraction.value_or(0.0), replies.progressText);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(pumpMs);
    }
    const auto code = *replies.outcome;
    // The last progress may still have been on its way when the transfer ended.
    if (code == quor::transfer::completed)
        view.show(1.0, replies.progressText);
    view.finish();
    const auto text = quor::commandline::updateOutcomeText(code);
    if (code == quor::transfer::completed)
        printLine(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
    if (code == quor::transfer::cancelled)
        std::fputs("The end message was not sent: Quor was not told to take the new firmware.\n", stderr);
    return quor::commandline::updateStatus(code);
}
} // namespace

int runTerminalCommand(const Decision& decision)
{
    silenceMidiLibraryMessages();
    // The message loop without a window: the MIDI link hands the synth's
    // replies to it, and the session's timers run on it.
    const juce::ScopedJuceInitialiser_GUI framework;
    if (decision.action == Decision::Action::listPorts)
        return listPorts();
    if (decision.action == Decision::Action::showHistory)
        return printHistory();

    StopSignals stop;
    Replies replies;
    QuorSession session;
    session.addListener(replies);
    const auto result = [&]() -> int
    {
        if (decision.action == Decision::Action::receiveDumps)
            if (const auto failed = checkDumpsFile(decision))
                return *failed;
        if (const auto failed = connect(session, decision))
            return *failed;
        if (decision.action == Decision::Action::receiveDumps)
            return receiveDumps(session, stop, decision);
        if (const auto failed = showSystemInformation(session, replies, stop))
            return *failed;
        if (decision.action == Decision::Action::showInfo)
            return status::done;
        return sendUpdate(session, replies, stop, decision);
    }();
    session.removeListener(replies);
    return result;
}
