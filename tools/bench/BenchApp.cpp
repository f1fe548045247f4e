// quor-bench-app: times update files sent to quor-sim through the app's own
// transfer path. Prints a "result" line per transfer, "probe" lines (costs on
// the way of an incoming message, timed alone) and "memory" lines;
// tools/bench/run-bench.sh sets them beside quor-bench-limit's.
//
//   quor-bench-app [--from NAME] [--to NAME] [--runs N] [--no-window] [--bare-panel] FILE...
//
// A session with the synth's ports chosen through the panel's boxes, the
// app's own main window over it with the application's tooltip window and X
// event pump, whose timers run on the message thread during a transfer as in
// the app (--bare-panel: the panel alone, off screen, with neither), on a JUCE
// message thread, and
// the acks reaching the session's acknowledgement mailbox on the MIDI thread.
// Each file goes twice per run: once through runTransfer on a worker thread
// over the worker's own link, timed around it (so the round trip of each ack
// can be timed where the worker sees it), and once through the page's own
// startUpdate(), i.e. the session's update job under its progress window
// (timed from the sends the manager sees). Needs an X display.

#include "BenchCommon.h"
#include "BenchWindow.h"

#include "app/FirmwareUpdatePage.h"
#include "app/QuorLookAndFeel.h"
#include "app/ThessaryEditor.h"
#include "app/ThessaryEditorApplication.h"
#include "app/XEventPump.h"
#include "core/Dispatcher.h"
#include "core/SysExWriters.h"
#include "core/TransferLoop.h"
#include "core/UpdateFile.h"
#include "midi/MidiManager.h"
#include "session/QuorSession.h"
#include "session/UpdateJob.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using bench::Clock;
using bench::Micros;
using bench::percentile;
using bench::printResult;
using bench::residentKilobytes;
using bench::Timings;

struct Options
{
    std::string from = "Quor Sim";
    std::string to;
    int runs = 1;
    bool window = true;
    bool barePanel = false;
    std::vector<std::string> files;
};

std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--from" && hasValue)
            options.from = argv[++i];
        else if (arg == "--to" && hasValue)
            options.to = argv[++i];
        else if (arg == "--runs" && hasValue)
            options.runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--no-window")
            options.window = false;
        else if (arg == "--bare-panel")
            options.barePanel = true;
        else if (arg.rfind("--", 0) == 0)
            return std::nullopt;
        else
            options.files.push_back(arg);
    }
    if (options.to.empty())
        options.to = options.from + " In";
    if (options.files.empty())
        return std::nullopt;
    return options;
}

// Stamps each ack as it reaches the MIDI thread.
class ArrivalStamp
{
public:
    void stamp() { nanos.store(Clock::now().time_since_epoch().count()); }
    Clock::time_point latest() const { return Clock::time_point(Clock::duration(nanos.load())); }

private:
    std::atomic<Clock::rep> nanos{0};
};

template <typename Devices> int indexOfName(const Devices& devices, const juce::String& name)
{
    for (int i = 0; i < devices.size(); ++i)
        if (devices[i].name == name)
            return i;
    return -1;
}

// Ports of a sim that has just started may take a moment to be listed.
bool waitForPorts(const Options& options)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (indexOfName(juce::MidiInput::getAvailableDevices(), options.from) < 0 ||
           indexOfName(juce::MidiOutput::getAvailableDevices(), options.to) < 0)
    {
        if (Clock::now() > deadline)
        {
            std::fprintf(stderr, "quor-bench-app: no ports \"%s\" and \"%s\"\n", options.from.c_str(),
                         options.to.c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// --- The app's path ----------------------------------------------------------

// The worker's own link, with its progress and end-message gate, timing each
// send and each round trip from the send to the moment the worker sees the
// ack; everything else goes to the link as it is.
class TimedWorkerLink : public quor::TransferLink
{
public:
    TimedWorkerLink(juce::Thread& thread, MidiManager& manager, AckMailbox& mailbox,
                    const ArrivalStamp& arrivalToUse)
        : link(thread, manager, mailbox, workerProgress, endGate), arrival(arrivalToUse)
    {
    }

    bool shouldExit() const override { return link.shouldExit(); }
    bool claimEndMessage() override { return link.claimEndMessage(); }
    double millisecondsNow() const override { return link.millisecondsNow(); }
    bool send(quor::Bytes message) override
    {
        sentAt = Clock::now();
        if (ackTakenAt)
            timings.endWaitMs = std::chrono::duration<double, std::milli>(sentAt - *ackTakenAt).count();
        const bool sent = link.send(message);
        timings.sends.push_back(Micros(Clock::now() - sentAt).count());
        ++messages;
        return sent;
    }
    void clearAck() override { link.clearAck(); }
    bool waitForAck(int milliseconds) override
    {
        const bool signalled = link.waitForAck(milliseconds);
        if (signalled)
        {
            const auto now = Clock::now();
            ackTakenAt = now;
            timings.roundTrips.push_back(Micros(now - sentAt).count());
            timings.handoffs.push_back(Micros(now - arrival.latest()).count());
        }
        return signalled;
    }
    std::uint8_t ackStatus() const override { return link.ackStatus(); }
    std::uint64_t acksReceived() const override { return link.acksReceived(); }
    void progress(double fraction, const std::string& statusText) override
    {
        link.progress(fraction, statusText);
    }

    Timings timings;
    std::size_t messages = 0;

private:
    // What the update job would own; declared before the link that uses them.
    WorkerProgress workerProgress;
    EndMessageGate endGate;
    WorkerLink link;
    const ArrivalStamp& arrival;
    Clock::time_point sentAt;
    std::optional<Clock::time_point> ackTakenAt;
};

// What the manager hands on while the page's own worker runs: the time of
// every send, kept without allocating once reserved.
struct SendClock
{
    void reset()
    {
        const std::lock_guard lock(mutex);
        times.clear();
        times.reserve(8192);
        endSentAt.reset();
    }
    void note(quor::Bytes message)
    {
        const auto now = Clock::now();
        const std::lock_guard lock(mutex);
        times.push_back(now);
        if (message.size() > quor::sysex::commandByte &&
            message[quor::sysex::commandByte] == quor::command::firmwareEnd)
            endSentAt = now;
    }

    std::mutex mutex;
    std::vector<Clock::time_point> times;
    std::optional<Clock::time_point> endSentAt;
};

void printProbe(const char* what, const std::vector<double>& micros)
{
    std::printf("probe what=%s us_median=%.0f us_p99=%.0f\n", what, percentile(micros, 0.5),
                percentile(micros, 0.99));
    std::fflush(stdout);
}

// Stamps each ack as it arrives, before the manager hands it on.
struct ArrivalTap
{
    void take(quor::Bytes message)
    {
        if (quor::hasQuorHeader(message, quor::sysex::defaultDeviceId) &&
            message[quor::sysex::commandByte] == quor::command::firmwareAck)
            arrival.stamp();
    }

    ArrivalStamp arrival;
};

class AppBench : public juce::Thread
{
public:
    AppBench(const Options& optionsToUse, QuorSession& sessionToUse, FirmwareUpdatePage& pageToUse,
             const ArrivalStamp& arrivalToUse)
        : juce::Thread("bench worker"), options(optionsToUse), session(sessionToUse),
          manager(sessionToUse.midiManager()), page(pageToUse), arrival(arrivalToUse)
    {
        page.showAlert = [this](const PageAlert& alert)
        {
            outcome = alert.message;
            outcomeShown.signal();
        };
    }

    ~AppBench() override { stopThread(10000); }

    void run() override
    {
        probeIncomingPath();
        probeFileReading();
        for (int run = 1; run <= options.runs && !threadShouldExit(); ++run)
            for (const auto& file : options.files)
            {
                timeWorkerLink(file, run);
                if (options.window)
                    timePageWorker(file, run);
            }
        juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    }

private:
    // Times a job on the message thread, posted from here as an incoming
    // message is: from the post to the job's end.
    template <typename Job> std::vector<double> timeOnMessageThread(Job job)
    {
        constexpr int samples = 300;
        std::vector<double> micros;
        for (int i = 0; i < samples; ++i)
        {
            auto done = std::make_shared<juce::WaitableEvent>();
            auto took = std::make_shared<double>(0.0);
            const auto posted = Clock::now();
            juce::MessageManager::callAsync(
                [job, done, took, posted]
                {
                    job();
                    *took = Micros(Clock::now() - posted).count();
                    done->signal();
                });
            if (done->wait(5000))
                micros.push_back(*took);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return micros;
    }

    // What an incoming message costs on its way to the page, piece by piece.
    void probeIncomingPath()
    {
        printProbe("message-thread-hop", timeOnMessageThread([] {}));
        printProbe("hop+port-list-read",
                   timeOnMessageThread([] { [[maybe_unused]] const auto names = midiInputNames(); }));
        const auto ack = quor::writeFirmwareAck(0x11, 0x00);
        const std::string source(manager.acceptanceRule().chosenInputIdentifier);
        auto* owner = &manager;
        // The MIDI thread's own part for an ack, timed here behind a hop for comparison.
        printProbe(
            "hop+take-ack",
            timeOnMessageThread([owner, ack, source] { owner->takeFirmwareAck(source, quor::Bytes(ack)); }));
        session.ackMailbox().arrived.reset();
        // What the synth may send besides replies, e.g. active sensing, from the chosen port.
        const std::array<std::uint8_t, 1> sensing{0xFE};
        printProbe(
            "hop+dispatch-other",
            timeOnMessageThread([owner, sensing, source] { owner->dispatch(source, quor::Bytes(sensing)); }));
    }

    // The worker's reading of an update file alone: runTransfer over a link
    // that sends nothing and finds every ack there at once.
    void probeFileReading()
    {
        class NullLink : public quor::TransferLink
        {
        public:
            bool shouldExit() const override { return false; }
            bool send(quor::Bytes) override { return true; }
            void clearAck() override {}
            // Every wait takes its whole time on a clock of its own, so the
            // wait before the end message passes at once.
            bool waitForAck(int milliseconds) override
            {
                clockMs += milliseconds;
                return true;
            }
            std::uint8_t ackStatus() const override { return quor::transfer::completed; }
            std::uint64_t acksReceived() const override { return 0; }
            void progress(double, const std::string&) override {}
            double millisecondsNow() const override { return clockMs; }

        private:
            double clockMs = 0.0;
        };
        for (const auto& path : options.files)
        {
            const auto started = Clock::now();
            NullLink link;
            if (const auto source = quor::openFileByteSource(path))
                quor::runTransfer(*source, link);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            std::printf("probe what=file-read file=%s ms=%.1f\n", path.c_str(), ms);
            std::fflush(stdout);
        }
    }

    void timeWorkerLink(const std::string& path, int run)
    {
        const auto started = Clock::now();
        std::uint8_t result = quor::transfer::cannotOpen;
        TimedWorkerLink link(*this, manager, session.ackMailbox(), arrival);
        if (const auto source = quor::openFileByteSource(path))
            result = quor::runTransfer(*source, link);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        printResult("app", path, run, result, ms, link.messages, link.timings);
    }

    // The page's own path: startUpdate() on the message thread, as the Start
    // Update button does. The transfer counts from the first send to the end
    // message, as for the others; the window's launch before it is shown on
    // its own, and the gaps between sends stand for the round trips.
    void timePageWorker(const std::string& path, int run)
    {
        sendClock.reset();
        outcomeShown.reset();
        // Set while nothing sends; the worker that reads it starts later.
        manager.sendObserver = [this](quor::Bytes message) { sendClock.note(message); };
        const auto started = Clock::now();
        juce::MessageManager::callAsync(
            [this, path]
            {
                // As the load button does: only a checked file is sent.
                page.loadUpdateFileFrom(juce::File(path));
                page.startUpdate();
            });
        // The page reports the outcome once the progress window has closed.
        if (!outcomeShown.wait(600000))
        {
            // The worker may still be sending and using the observer: nothing can be torn down safely.
            std::fprintf(stderr, "quor-bench-app: the page's transfer did not end\n");
            std::_Exit(1);
        }
        manager.sendObserver = nullptr;

        Timings gaps;
        double ms = -1.0;
        std::size_t messages = 0;
        {
            const std::lock_guard lock(sendClock.mutex);
            const auto& times = sendClock.times;
            messages = times.size();
            for (std::size_t i = 1; i < times.size(); ++i)
                gaps.roundTrips.push_back(Micros(times[i] - times[i - 1]).count());
            if (sendClock.endSentAt && !times.empty())
            {
                ms = std::chrono::duration<double, std::milli>(*sendClock.endSentAt - times.front()).count();
                std::printf("probe what=window-launch file=%s ms=%.1f\n", path.c_str(),
                            std::chrono::duration<double, std::milli>(times.front() - started).count());
            }
        }
        const bool completed = outcome.startsWith("Update was completed");
        printResult("window", path, run,
                    completed ? quor::transfer::completed : quor::transfer::noAcknowledgement, ms, messages,
                    gaps);
    }

    const Options& options;
    QuorSession& session;
    MidiManager& manager;
    FirmwareUpdatePage& page;
    const ArrivalStamp& arrival;
    SendClock sendClock;
    juce::WaitableEvent outcomeShown;
    juce::String outcome;
};

int runApp(const Options& options)
{
    internWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI framework;
    auto* messageManager = juce::MessageManager::getInstance();
    {
        if (!waitForPorts(options))
            return 1;
        QuorSession session;
        MidiManager& manager = session.midiManager();
        // Set while no input is open yet.
        ArrivalTap tap;
        manager.arrivalObserver = [&tap](std::string_view, quor::Bytes message) { tap.take(message); };
        // As the application object has them, in its order.
        ScopedQuorLookAndFeel lookAndFeel;
        std::unique_ptr<XEventPump> eventPump;
        std::optional<juce::TooltipWindow> tooltips;
        std::unique_ptr<ThessaryEditorApplication::MainWindow> window;
        std::unique_ptr<ThessaryEditor> barePanel;
        ThessaryEditor* panel = nullptr;
        if (options.barePanel)
        {
            barePanel = std::make_unique<ThessaryEditor>(session);
            panel = barePanel.get();
        }
        else
        {
            eventPump = std::make_unique<XEventPump>();
            tooltips.emplace(nullptr, 700);
            window = ThessaryEditorApplication::createMainWindow("Quor Manager", session);
            panel = dynamic_cast<ThessaryEditor*>(window->getContentComponent());
        }
        // Let the panel's own start-up choices arrive first, then choose the sim's ports as a user would.
        messageManager->runDispatchLoopUntil(300);
        const int input = indexOfName(juce::MidiInput::getAvailableDevices(), options.from);
        const int output = indexOfName(juce::MidiOutput::getAvailableDevices(), options.to);
        panel->midiInputBox.setSelectedItemIndex(input + 1, juce::sendNotificationSync);
        panel->midiOutputBox.setSelectedItemIndex(output + 1, juce::sendNotificationSync);
        messageManager->runDispatchLoopUntil(100);
        auto* page = panel->firmwarePage();
        if (page == nullptr || !manager.hasOutput())
        {
            std::fprintf(stderr, "quor-bench-app: the panel has no page or no output\n");
            return 1;
        }
        std::printf("memory phase=ready rss_kb=%ld\n", residentKilobytes());
        std::fflush(stdout);

        {
            AppBench bench(options, session, *page, tap.arrival);
            bench.startThread();
            messageManager->runDispatchLoop();
            bench.stopThread(10000);
        }
        // Whatever the last transfer left queued (its alert, timers) goes before the panel.
        messageManager->runDispatchLoopUntil(200);
        std::printf("memory phase=after rss_kb=%ld\n", residentKilobytes());
        std::fflush(stdout);
        window.reset();
        barePanel.reset();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    if (!options)
    {
        std::fputs("usage: quor-bench-app [--from NAME] [--to NAME] [--runs N] [--no-window] [--bare-panel] "
                   "FILE...\n",
                   stderr);
        return 2;
    }
    return runApp(*options);
}
