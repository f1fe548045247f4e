// sysex-sizes: which SysEx sizes arrive whole at the two kinds of sequencer
// port, through the framework's MidiOutput::sendMessageNow and through the
// app's own send layer (midi/MidiSend). Needs an ALSA sequencer; run it
// through tests/env/midi-env. Receivers:
//   other process  a framework virtual input in a child process of this tool
//   same process   a framework virtual input in this process
//   raw MIDI       an snd-virmidi port, read back from its /dev/snd/midiC*D*

#include "core/SysExWriters.h"
#include "midi/MidiSend.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;
using quor::ByteVector;

// The defaults are repeated here as text, so a change to those in Settings has to be made here
// too.
constexpr const char* usage = R"(sysex-sizes: which SysEx sizes arrive whole at sequencer ports.

Usage: sysex-sizes [OPTIONS]
  --path juce|own|both  send path(s) to measure (default both)
  --sizes LIST          comma-separated message sizes in bytes, F0 and F7 included
                        (default 256,1024,2048,4000,4096,4200,5000,5500,6000,8193)
  --burst N             then N messages of 8193 bytes back to back (default 50; 0: none)
  --raw-burst N         the burst size at the raw MIDI port (default: as --burst)
  --chunk N             own path: largest SysEx piece (default: half a program's
                        input pool, 256 to a driver's port)
  --rate BPS            own path: pacing of driver ports in bytes/s (default 3125; 0: none)
  --vanish              own path: end the receiving process during a burst and
                        report what the sends return and how long they take
)";

// A message reduced to length and hash, so that bursts are compared without keeping the received
// bytes and the child process can report a message as one short line.
struct Record
{
    std::size_t size = 0;
    std::uint64_t hash = 0;
    bool operator==(const Record&) const = default;
};

// 64-bit FNV-1a; the unsigned product is meant to wrap. Sent and received messages must both go
// through this function, here and in the child, for their records to match.
std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

Record recordOf(const ByteVector& m)
{
    return {m.size(), fnv1a(m.data(), m.size())};
}

// Needs a size of at least 2, for the F0 and the F7; parse() drops smaller ones. Without the i >>
// 7 term the filling would repeat every 128 bytes and a swapped block could go unnoticed: with
// seed 0, byte 1 is 7 and byte 129 is 8. The seed tells the messages of a burst apart.
ByteVector makeSysEx(std::size_t size, unsigned seed)
{
    ByteVector m(size);
    m.front() = 0xF0;
    for (std::size_t i = 1; i + 1 < size; ++i)
        m[i] = static_cast<std::uint8_t>((i * 7 + seed * 13 + (i >> 7)) & 0x7F);
    m.back() = 0xF7;
    return m;
}

// --- receivers -------------------------------------------------------------

class Sink
{
public:
    virtual ~Sink() = default;
    virtual std::string title() const = 0;
    virtual juce::String portName() const = 0;
    virtual void clear() = 0;
    // What has arrived as whole messages, and the bytes in any unfinished one.
    virtual std::vector<Record> records() = 0;
    // Stays zero for the framework sinks, which record messages and not a byte stream.
    virtual std::size_t unfinishedBytes() { return 0; }
    // Time that counts as "nothing more is coming".
    virtual int idleMs() const { return 1500; }
    // Moments of activity, to tell a slow receiver from a finished one.
    virtual std::uint64_t activity() = 0;
};

// Collects (size, hash) records; both framework sinks feed one of these.
class RecordList
{
public:
    // Runs on the receiving thread while the main thread polls, so list and counter change under
    // one lock.
    void add(Record r)
    {
        const std::lock_guard lock(mutex);
        list.push_back(r);
        ++events;
    }
    // The event counter runs on: collect() only looks at whether it changed.
    void clear()
    {
        const std::lock_guard lock(mutex);
        list.clear();
    }
    std::vector<Record> get()
    {
        const std::lock_guard lock(mutex);
        return list;
    }
    std::uint64_t activity()
    {
        const std::lock_guard lock(mutex);
        return events;
    }

private:
    std::mutex mutex;
    std::vector<Record> list;
    std::uint64_t events = 0;
};

class SameProcessSink final : public Sink, private juce::MidiInputCallback
{
public:
    // The process id keeps the ports of two runs apart. The device is created in the body, when
    // list already exists, because callbacks may begin once it is started.
    SameProcessSink() : name("sysex-sizes same " + juce::String(getpid()))
    {
        port = juce::MidiInput::createNewDevice(name, this);
        if (port != nullptr)
            port->start();
    }
    // list is declared after port and so is destroyed before it; stopping the port first keeps a
    // late callback from reaching a dead list.
    ~SameProcessSink() override
    {
        if (port != nullptr)
            port->stop();
    }
    bool ok() const { return port != nullptr; }
    std::string title() const override { return "same process"; }
    juce::String portName() const override { return name; }
    void clear() override { list.clear(); }
    std::vector<Record> records() override { return list.get(); }
    std::uint64_t activity() override { return list.activity(); }

private:
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& m) override
    {
        list.add({static_cast<std::size_t>(m.getRawDataSize()),
                  fnv1a(m.getRawData(), static_cast<std::size_t>(m.getRawDataSize()))});
    }

    juce::String name;
    std::unique_ptr<juce::MidiInput> port;
    RecordList list;
};

// This tool started again with --sink NAME; it prints "size hash" a message.
class OtherProcessSink final : public Sink
{
public:
    // The count separates sinks within one run: vanish() makes a second one while main still holds
    // the first, so their names end in -1 and -2.
    OtherProcessSink() : name("sysex-sizes other " + juce::String(getpid()) + "-" + juce::String(++count))
    {
        start();
    }
    ~OtherProcessSink() override { stop(); }

    bool ok() const { return pid > 0; }
    std::string title() const override { return "other process"; }
    juce::String portName() const override { return name; }
    void clear() override { list.clear(); }
    std::vector<Record> records() override { return list.get(); }
    std::uint64_t activity() override { return list.activity(); }

    // The order matters. When the child ends, the pipe loses its last writer, read() returns 0 and
    // the thread can be joined; only then is the descriptor closed, so the thread cannot read from
    // a reused number. Records stay available, and a second call, as from the destructor after
    // vanish(), finds nothing left to do.
    void stop()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            // Makes ok() false and keeps a later call from signalling a process id that has since
            // been reused.
            pid = -1;
        }
        if (reader.joinable())
            reader.join();
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

private:
    void start()
    {
        int fds[2];
        // Both ends close on exec, but the copy that dup2 puts on descriptor 1 does not, so the
        // child keeps only that one.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // argv needs writable characters, hence the named strings. The path leads to the running
        // executable wherever it was started from.
        std::string self = "/proc/self/exe", flag = "--sink", portName = name.toStdString();
        char* argv[] = {self.data(), flag.data(), portName.data(), nullptr};
        if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // If the parent kept its write end, the reader would never see the end of the pipe when
        // the child exits.
        close(fds[1]);
        fd = fds[0];
        if (pid <= 0)
            return;

        std::promise<void> readyPromise;
        auto ready = readyPromise.get_future();
        reader = std::thread(
            [this, promise = std::move(readyPromise)]() mutable
            {
                // Lives across reads, since one read may end in the middle of a line.
                std::string line;
                bool announced = false;
                char buffer[4096];
                for (;;)
                {
                    const auto n = read(fd, buffer, sizeof buffer);
                    if (n <= 0)
                        break;
                    for (ssize_t i = 0; i < n; ++i)
                    {
                        if (buffer[i] != '\n')
                        {
                            line += buffer[i];
                            continue;
                        }
                        if (line == "ready")
                        {
                            // A promise can be fulfilled only once; the flag keeps the code after
                            // the loop from doing it again.
                            announced = true;
                            promise.set_value();
                        }
                        else
                        {
                            unsigned long long size = 0, hash = 0;
                            // Reads back the decimal size and hexadecimal hash printed by
                            // runSink(); lines of another form are skipped.
                            if (std::sscanf(line.c_str(), "%llu %llx", &size, &hash) == 2)
                                list.add({static_cast<std::size_t>(size), hash});
                        }
                        line.clear();
                    }
                }
                // The child ended before it was ready: release the waiting constructor now, not
                // after the full 20 seconds.
                if (!announced)
                    promise.set_value();
            });
        // A child that stays silent is ended, which makes ok() false so that the sink is left out.
        if (ready.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            stop();
    }

    static inline int count = 0;
    juce::String name;
    pid_t pid = -1;
    int fd = -1;
    std::thread reader;
    RecordList list;
};

// Reads the raw MIDI side of an snd-virmidi port, "VirMIDI C-D" -> /dev/snd/midiCcDd.
class RawMidiSink final : public Sink
{
public:
    explicit RawMidiSink(const juce::String& sequencerPortName) : name(sequencerPortName)
    {
        // "VirMIDI 2-3" gives card 2 and device 3, hence /dev/snd/midiC2D3.
        const auto numbers = name.fromFirstOccurrenceOf("VirMIDI ", false, false);
        const auto card = numbers.upToFirstOccurrenceOf("-", false, false);
        const auto device = numbers.fromFirstOccurrenceOf("-", false, false);
        path = "/dev/snd/midiC" + card.toStdString() + "D" + device.toStdString();
        // Non-blocking, so that the first read below returns at once when no data waits; the
        // thread does its waiting in poll().
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        // The first read starts the input; virmidi passes nothing on before it.
        std::uint8_t byte;
        [[maybe_unused]] const auto ignored = read(fd, &byte, 1);
        reader = std::thread(
            [this]
            {
                std::uint8_t buffer[4096];
                while (!stopping)
                {
                    // The 50 ms limit bounds how long the destructor waits for the thread to
                    // notice the stopping flag.
                    pollfd p{fd, POLLIN, 0};
                    if (poll(&p, 1, 50) <= 0)
                        continue;
                    const auto n = read(fd, buffer, sizeof buffer);
                    if (n <= 0)
                        continue;
                    const std::lock_guard lock(mutex);
                    bytes.insert(bytes.end(), buffer, buffer + n);
                    // Counts reads, not messages, so collect() sees progress while a long message
                    // is still coming in.
                    ++events;
                }
            });
    }
    ~RawMidiSink() override
    {
        stopping = true;
        if (reader.joinable())
            reader.join();
        if (fd >= 0)
            close(fd);
    }

    bool ok() const { return fd >= 0; }
    std::string title() const override { return "raw MIDI (" + path + ")"; }
    juce::String portName() const override { return name; }
    void clear() override
    {
        const std::lock_guard lock(mutex);
        bytes.clear();
    }
    std::uint64_t activity() override
    {
        const std::lock_guard lock(mutex);
        return events;
    }

    // Whole messages are the runs from an F0 to the next F7.
    std::vector<Record> records() override
    {
        const std::lock_guard lock(mutex);
        std::vector<Record> result;
        // bytes.size() stands for "no message open", so a stray F7 fails the start < i test. A
        // second F0 drops what came before it: F0 01 F0 02 F7 yields one record of 3 bytes.
        std::size_t start = bytes.size();
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            if (bytes[i] == 0xF0)
                start = i;
            else if (bytes[i] == 0xF7 && start < i)
            {
                result.push_back({i + 1 - start, fnv1a(bytes.data() + start, i + 1 - start)});
                start = bytes.size();
            }
        }
        return result;
    }

    // Counts the bytes other than F7 in the whole buffer, those of complete messages included. The
    // figure describes a cut message only when records() is empty, which is when verdict() asks
    // for it.
    std::size_t unfinishedBytes() override
    {
        const std::lock_guard lock(mutex);
        std::size_t total = 0;
        for (auto b : bytes)
            total += b == 0xF7 ? 0 : 1;
        return total;
    }

private:
    juce::String name;
    std::string path;
    int fd = -1;
    std::atomic<bool> stopping{false};
    std::thread reader;
    std::mutex mutex;
    std::vector<std::uint8_t> bytes;
    std::uint64_t events = 0;
};

// --- senders ---------------------------------------------------------------

using SendFunction = std::function<bool(const ByteVector&)>;

// Tries for about five seconds (100 times 50 ms, plus the listing itself), because a port created
// a moment ago may not be listed yet.
std::optional<juce::MidiDeviceInfo> outputNamed(const juce::String& name)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        for (const auto& device : juce::MidiOutput::getAvailableDevices())
            if (device.name == name)
                return device;
        juce::Thread::sleep(50);
    }
    return std::nullopt;
}

// Keeps the port open for as long as send is used. At most one of the pointers is set, by path;
// send stays empty when opening failed, which measure() tests. The function holds a plain pointer
// to the port: moving a Sender leaves it valid, but a copy of the function must not outlive the
// Sender.
struct Sender
{
    std::unique_ptr<juce::MidiOutput> framework;
    std::unique_ptr<MidiSendPort> own;
    SendFunction send;
};

Sender openSender(bool ownPath, const juce::MidiDeviceInfo& device, const MidiSendOptions& options)
{
    Sender sender;
    if (ownPath)
    {
        sender.own = MidiSendPort::open(device, options);
        if (sender.own != nullptr)
            sender.send = [port = sender.own.get()](const ByteVector& m)
            { return port->send(quor::Bytes(m)); };
    }
    else
    {
        sender.framework = juce::MidiOutput::openDevice(device.identifier);
        if (sender.framework != nullptr)
            sender.send = [port = sender.framework.get()](const ByteVector& m)
            {
                port->sendMessageNow(juce::MidiMessage(m.data(), static_cast<int>(m.size())));
                // sendMessageNow() returns nothing, so a failure on this path shows only in what
                // arrives.
                return true;
            };
    }
    return sender;
}

// Waits until the expected number of messages is in, or nothing has moved for
// the sink's idle time.
std::vector<Record> collect(Sink& sink, std::size_t expected)
{
    auto lastActivity = sink.activity();
    auto lastChange = Clock::now();
    for (;;)
    {
        // Read before the activity count: if that count is unchanged, nothing came in between and
        // got is complete.
        auto got = sink.records();
        if (got.size() >= expected)
        {
            juce::Thread::sleep(100); // anything extra shows up as a mismatch
            return sink.records();
        }
        // Movement restarts the idle time. At 3125 B/s a message of 8193 bytes takes about 2.6 s,
        // longer than the 1.5 s allowed, so a paced port needs activity reported from within a
        // message.
        const auto now = sink.activity();
        if (now != lastActivity)
        {
            lastActivity = now;
            lastChange = Clock::now();
        }
        else if (Clock::now() - lastChange > std::chrono::milliseconds(sink.idleMs()))
            return got;
        juce::Thread::sleep(10);
    }
}

std::string verdict(Sink& sink, const std::vector<ByteVector>& sent, const std::vector<Record>& got)
{
    std::vector<Record> expected;
    for (const auto& m : sent)
        expected.push_back(recordOf(m));
    if (got == expected)
        return "yes";
    // Counts the sent messages found in order, and stays at the first one missing: with A B C
    // sent, A X B C received counts 3, but A C counts 1.
    std::size_t whole = 0;
    for (std::size_t i = 0, j = 0; i < got.size() && j < expected.size(); ++i)
        if (got[i] == expected[j])
        {
            ++whole;
            ++j;
        }
    // A burst gets a count, a single message its fate: nothing, a piece without its end, or the
    // size of the first record. If that size equals the one sent, the bytes changed or something
    // extra came along.
    std::string text = "no";
    if (sent.size() > 1)
        text += " (" + std::to_string(whole) + "/" + std::to_string(sent.size()) + " in order)";
    else if (got.empty())
        text += sink.unfinishedBytes() > 0 ? " (cut: " + std::to_string(sink.unfinishedBytes()) + " B, no F7)"
                                           : " (nothing)";
    else
        text += " (got " + std::to_string(got.front().size) + " B)";
    return text;
}

// One receiver on one send path. Cells go by position and follow the row names built in main: the
// sizes in order, then the burst.
struct Column
{
    std::string heading;
    std::vector<std::string> cells;
};

void printTable(const std::vector<std::string>& rowNames, const std::vector<Column>& columns)
{
    std::size_t firstWidth = 6;
    for (const auto& r : rowNames)
        firstWidth = std::max(firstWidth, r.size());
    std::vector<std::size_t> widths;
    for (const auto& c : columns)
    {
        auto w = c.heading.size();
        for (const auto& cell : c.cells)
            w = std::max(w, cell.size());
        widths.push_back(w);
    }
    std::printf("%-*s", static_cast<int>(firstWidth), "size");
    for (std::size_t c = 0; c < columns.size(); ++c)
        std::printf(" | %-*s", static_cast<int>(widths[c]), columns[c].heading.c_str());
    std::printf("\n");
    for (std::size_t r = 0; r < rowNames.size(); ++r)
    {
        std::printf("%-*s", static_cast<int>(firstWidth), rowNames[r].c_str());
        // A column can be shorter than the table, as when only the raw port has its burst switched
        // off; the gap prints blank.
        for (std::size_t c = 0; c < columns.size(); ++c)
            std::printf(" | %-*s", static_cast<int>(widths[c]),
                        r < columns[c].cells.size() ? columns[c].cells[r].c_str() : "");
        std::printf("\n");
    }
    std::fflush(stdout);
}

struct Settings
{
    bool framework = true, own = true, vanish = false;
    std::vector<std::size_t> sizes{256, 1024, 2048, 4000, 4096, 4200, 5000, 5500, 6000, 8193};
    int burst = 50;
    // Negative means the raw port follows burst; 0 means no burst there.
    int rawBurst = -1;
    MidiSendOptions options;
};

// Tests each size on its own and then the burst, clearing the sink before each so that earlier
// arrivals do not count against the next message.
Column measure(bool ownPath, Sink& sink, const Settings& settings)
{
    Column column{std::string(ownPath ? "after: " : "before: ") + sink.title(), {}};
    const auto device = outputNamed(sink.portName());
    if (!device)
    {
        // One cell more than there are sizes, so that the burst row shows the reason too; without
        // such a row printTable() never reaches it.
        column.cells.assign(settings.sizes.size() + 1, "no port");
        return column;
    }
    auto sender = openSender(ownPath, *device, settings.options);
    if (!sender.send)
    {
        column.cells.assign(settings.sizes.size() + 1, "cannot open");
        return column;
    }
    for (const auto size : settings.sizes)
    {
        sink.clear();
        const std::vector<ByteVector> sent{makeSysEx(size, static_cast<unsigned>(size))};
        // Kept apart from the verdict, because what send reports and what arrives can disagree.
        const bool taken = sender.send(sent.front());
        auto cell = verdict(sink, sent, collect(sink, 1));
        if (!taken)
            cell += " [send failed]";
        column.cells.push_back(cell);
        juce::Thread::sleep(50);
    }
    const bool raw = dynamic_cast<RawMidiSink*>(&sink) != nullptr;
    // With --burst 50 --raw-burst 5 the raw port gets 5 messages and the others 50; without
    // --raw-burst all get 50.
    const int burst = raw && settings.rawBurst >= 0 ? settings.rawBurst : settings.burst;
    if (burst > 0)
    {
        sink.clear();
        std::vector<ByteVector> sent;
        for (int i = 0; i < burst; ++i)
            sent.push_back(makeSysEx(8193, static_cast<unsigned>(i)));
        int failed = 0;
        const auto t0 = Clock::now();
        for (const auto& m : sent)
            failed += sender.send(m) ? 0 : 1;
        const auto t1 = Clock::now();
        const auto got = collect(sink, sent.size());
        // Covers the send calls alone, not the wait for arrival. The rate counts 1024 bytes to the
        // KB: 50 messages are about 400 KB, so 2 s gives 200 KB/s. The lower bound in the division
        // keeps a zero time from dividing.
        const std::chrono::duration<double> sendTime = t1 - t0;
        char timing[96];
        std::snprintf(timing, sizeof timing, ", %.1f s, %.0f KB/s", sendTime.count(),
                      static_cast<double>(sent.size()) * 8193.0 / 1024.0 / std::max(1e-6, sendTime.count()));
        auto cell = verdict(sink, sent, got) +
                    (got.size() == sent.size() ? "" : " " + std::to_string(got.size()) + " arrived");
        cell += timing;
        if (failed > 0)
            cell += " [" + std::to_string(failed) + " sends failed]";
        column.cells.push_back(cell);
    }
    return column;
}

// Ends the receiving process midway through a burst of 8193-byte messages.
void vanish(const Settings& settings)
{
    OtherProcessSink sink;
    const auto device = sink.ok() ? outputNamed(sink.portName()) : std::nullopt;
    if (!device)
    {
        std::printf("vanish: no receiver\n");
        return;
    }
    auto port = MidiSendPort::open(*device, settings.options);
    if (port == nullptr)
    {
        std::printf("vanish: cannot open\n");
        return;
    }
    std::printf("\nreceiving process ended during a burst (own path):\n");
    // Messages 0 to 3 go to a live receiver. stop() returns only after the child has exited, so 4
    // to 11 go to a port whose owner is gone.
    for (int i = 0; i < 12; ++i)
    {
        if (i == 4)
            sink.stop();
        const auto m = makeSysEx(8193, static_cast<unsigned>(i));
        const auto t0 = Clock::now();
        const bool ok = port->send(quor::Bytes(m));
        const std::chrono::duration<double, std::milli> took = Clock::now() - t0;
        std::printf("  message %2d: send %s in %.1f ms%s\n", i, ok ? "true " : "false", took.count(),
                    i == 4 ? "  (receiver ended just before)" : "");
    }
    std::fflush(stdout);
}

// The child's side of OtherProcessSink. It returns only when the port cannot be created; the pipe
// then closes, which ends the parent's wait.
int runSink(const juce::String& name)
{
    // Ends the child if the tool dies without calling stop(); otherwise it would sit in pause()
    // for good.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct Callback : juce::MidiInputCallback
    {
        void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& m) override
        {
            // Room for the longest line: 20 digits, a space, 16 hex digits, a newline and the
            // terminator make 39 bytes.
            char line[64];
            const auto size = static_cast<std::size_t>(m.getRawDataSize());
            const int n = std::snprintf(line, sizeof line, "%zu %llx\n", size,
                                        static_cast<unsigned long long>(fnv1a(m.getRawData(), size)));
            // Written directly, since stdio would buffer output to a pipe and lose it when the
            // signal ends the process.
            [[maybe_unused]] const auto ignored = write(1, line, static_cast<std::size_t>(n));
        }
    } callback;
    auto port = juce::MidiInput::createNewDevice(name, &callback);
    if (port == nullptr)
        return 1;
    port->start();
    // Comes after start(), because the parent takes this line as the sign that the port can be
    // used.
    [[maybe_unused]] const auto ignored = write(1, "ready\n", 6);
    for (;;)
        pause();
}

std::optional<Settings> parse(int argc, char** argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        // Takes the following argument and moves the loop past it. At the end of the command line
        // it gives an empty string, which reads as 0, so a trailing --burst without a number means
        // no burst.
        const auto next = [&]() -> juce::String
        { return i + 1 < argc ? juce::String(argv[++i]) : juce::String(); };
        if (arg == "--path")
        {
            const auto v = next();
            s.framework = v == "juce" || v == "both";
            s.own = v == "own" || v == "both";
            if (!s.framework && !s.own)
                return std::nullopt;
        }
        else if (arg == "--sizes")
        {
            // The list replaces the defaults. Entries below 2 have no room for F0 and F7 and are
            // dropped, as are words, which read as 0: "256,1,x,4096" leaves 256 and 4096.
            s.sizes.clear();
            for (const auto& t : juce::StringArray::fromTokens(next(), ",", ""))
                if (t.getIntValue() >= 2)
                    s.sizes.push_back(static_cast<std::size_t>(t.getIntValue()));
        }
        else if (arg == "--burst")
            s.burst = next().getIntValue();
        else if (arg == "--raw-burst")
            s.rawBurst = next().getIntValue();
        else if (arg == "--chunk")
            s.options.chunkBytes = s.options.driverChunkBytes =
                static_cast<std::size_t>(std::max(1, next().getIntValue()));
        else if (arg == "--rate")
            s.options.driverPortBytesPerSecond = next().getDoubleValue();
        else if (arg == "--vanish")
            s.vanish = true;
        else
            return std::nullopt;
    }
    return s;
}
} // namespace

int main(int argc, char** argv)
{
    // Tested first, because parse() does not know --sink and would reject it, and the child would
    // end with the usage text.
    if (argc == 3 && juce::String(argv[1]) == "--sink")
        return runSink(argv[2]);
    const auto settings = parse(argc, argv);
    if (!settings)
    {
        std::fputs(usage, stderr);
        return 2;
    }

    juce::String virmidi;
    for (const auto& device : juce::MidiOutput::getAvailableDevices())
        if (device.name.startsWith("VirMIDI ") && virmidi.isEmpty())
            virmidi = device.name;

    OtherProcessSink other;
    SameProcessSink same;
    std::unique_ptr<RawMidiSink> raw;
    if (virmidi.isNotEmpty())
        raw = std::make_unique<RawMidiSink>(virmidi);
    // Plain pointers to the sinks above, which live until main returns. A receiver that could not
    // be set up is left out and the run goes on with the rest.
    std::vector<Sink*> sinks;
    if (other.ok())
        sinks.push_back(&other);
    else
        std::printf("no receiver in another process\n");
    if (same.ok())
        sinks.push_back(&same);
    if (raw != nullptr && raw->ok())
        sinks.push_back(raw.get());
    else
        std::printf("no snd-virmidi port to read back\n");

    // The largest size_t stands for "half the pool" and is printed as words. The temporary string
    // lives until printf() has returned, so its c_str() stays valid.
    std::printf(
        "SysEx arriving whole and unchanged; own path: pieces of up to %s to programs, %zu B to driver "
        "ports paced at %.0f B/s\n",
        settings->options.chunkBytes == std::numeric_limits<std::size_t>::max()
            ? "half the input pool"
            : (std::to_string(settings->options.chunkBytes) + " B").c_str(),
        settings->options.driverChunkBytes, settings->options.driverPortBytesPerSecond);
    std::vector<std::string> rows;
    for (const auto size : settings->sizes)
        rows.push_back(std::to_string(size));
    // One positive count is enough for the row; a receiver without a burst leaves its cell blank.
    if (settings->burst > 0 || settings->rawBurst > 0)
        rows.push_back("burst of 8193 B");

    std::vector<Column> columns;
    for (const bool ownPath : {false, true})
    {
        if ((ownPath && !settings->own) || (!ownPath && !settings->framework))
            continue;
        for (auto* sink : sinks)
            columns.push_back(measure(ownPath, *sink, *settings));
    }
    printTable(rows, columns);

    // Uses the own path whatever --path says, and starts a child of its own while the sinks above
    // are still open.
    if (settings->vanish)
        vanish(*settings);
    return 0;
}
