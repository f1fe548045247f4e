#include "midi/MidiReceive.h"

#include "core/SysExAssembly.h"
#include "midi/WinMmNames.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it builds on.
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The framework's input on Windows hands the driver back every buffer that is
// marked done whenever it is called back for one of them. A driver that marks
// a buffer done before its call-back is delivered (Wine's does: a thread of
// its own fills the buffers, another calls back) can get a buffer back while
// the message in it still awaits its call-back; the driver then empties it,
// and the message (a firmware acknowledgement, say) is lost. This port opens
// the device with WinMM itself and gives back only the buffer it was called
// back for, once its bytes are taken.

namespace
{
using Clock = std::chrono::steady_clock;

// A driver that has been told to give back its buffers (midiInReset) does so
// at once; this is how long it may take before it counts as not doing so.
constexpr std::chrono::milliseconds giveBackTimeout{1000};

constexpr std::size_t bufferCount = 32;
constexpr std::size_t bufferBytes = 256;

// One SysEx buffer with its header. Once handed to the driver it must stay
// where it is until the driver has finished with it.
struct InputBuffer
{
    MIDIHDR header{};
    std::array<char, bufferBytes> bytes{};
    bool prepared = false;
};

class WinMmReceivePort;

// The ports open now, under a number that is never used again: a call-back
// that comes late, after its port has closed, finds no port under its number
// and touches nothing. Holding the lock during a call-back lets closing wait
// for one in progress.
std::mutex openPortsLock;
std::map<std::uint64_t, WinMmReceivePort*> openPorts;
std::uint64_t lastPortNumber = 0;

class WinMmReceivePort final : public MidiReceivePort
{
public:
    static std::unique_ptr<MidiReceivePort> open(const juce::MidiDeviceInfo& device, Handler handler)
    {
        if (!handler)
            return {};
        // The framework numbers WinMM's devices by their place in its list.
        const auto devices = juce::MidiInput::getAvailableDevices();
        int index = -1;
        for (int i = 0; i < devices.size() && index < 0; ++i)
            if (devices.getReference(i).identifier == device.identifier)
                index = i;
        if (index < 0)
            return {};

        // Where the framework's list and WinMM's numbering disagree (a device
        // whose details could not be read is missing from the list), that
        // number is another port: open nothing rather than the wrong one.
        MIDIINCAPSW caps{};
        if (midiInGetDevCapsW(static_cast<UINT_PTR>(index), &caps, sizeof(caps)) != MMSYSERR_NOERROR ||
            !winmm::isListedNameOf(device.name, juce::String(caps.szPname)))
            return {};

        std::unique_ptr<WinMmReceivePort> port(
            new WinMmReceivePort(device.identifier.toStdString(), std::move(handler)));
        {
            const std::lock_guard lock(openPortsLock);
            port->number = ++lastPortNumber;
        }
        HMIDIIN handle = nullptr;
        if (midiInOpen(&handle, static_cast<UINT>(index), reinterpret_cast<DWORD_PTR>(&callBack),
                       static_cast<DWORD_PTR>(port->number), CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
            return {};
        port->handle = handle;
        if (!port->start())
            return {};
        return port;
    }

    ~WinMmReceivePort() override
    {
        // Waits for a call-back in progress; none reaches this port after it.
        {
            const std::lock_guard lock(openPortsLock);
            openPorts.erase(number);
        }
        if (handle == nullptr)
            return;
        midiInStop(handle);
        midiInReset(handle);
        const auto deadline = Clock::now() + giveBackTimeout;
        bool stuck = false;
        for (auto& buffer : buffers)
        {
            while (buffer->prepared && (buffer->header.dwFlags & MHDR_INQUEUE) != 0 &&
                   Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (buffer->prepared &&
                midiInUnprepareHeader(handle, &buffer->header, sizeof(MIDIHDR)) != MMSYSERR_NOERROR)
                stuck = true;
            else
                buffer->prepared = false;
        }
        if (stuck)
        {
            // The driver still holds a buffer and may write to it: leave the
            // buffers, and the handle, as they are rather than free memory in use.
            for (auto& buffer : buffers)
                (void)buffer.release();
            return;
        }
        midiInClose(handle);
    }

private:
    WinMmReceivePort(std::string identifierToUse, Handler handlerToUse)
        : identifier(std::move(identifierToUse)), handler(std::move(handlerToUse))
    {
        buffers.reserve(bufferCount);
        for (std::size_t i = 0; i < bufferCount; ++i)
            buffers.push_back(std::make_unique<InputBuffer>());
    }

    bool start()
    {
        for (auto& buffer : buffers)
        {
            buffer->header.lpData = buffer->bytes.data();
            buffer->header.dwBufferLength = static_cast<DWORD>(buffer->bytes.size());
            if (midiInPrepareHeader(handle, &buffer->header, sizeof(MIDIHDR)) != MMSYSERR_NOERROR)
                return false;
            buffer->prepared = true;
            if (midiInAddBuffer(handle, &buffer->header, sizeof(MIDIHDR)) != MMSYSERR_NOERROR)
                return false;
        }
        {
            const std::lock_guard lock(openPortsLock);
            openPorts[number] = this;
        }
        return midiInStart(handle) == MMSYSERR_NOERROR;
    }

    static void CALLBACK callBack(HMIDIIN, UINT kind, DWORD_PTR instance, DWORD_PTR first, DWORD_PTR)
    {
        if (kind != MIM_DATA && kind != MIM_LONGDATA && kind != MIM_LONGERROR)
            return;
        const std::lock_guard lock(openPortsLock);
        const auto found = openPorts.find(static_cast<std::uint64_t>(instance));
        if (found == openPorts.end())
            return;
        if (kind == MIM_DATA)
            found->second->takeShort(static_cast<DWORD>(first));
        else
            found->second->takeLong(reinterpret_cast<MIDIHDR*>(first), kind == MIM_LONGERROR);
    }

    void takeShort(DWORD packed)
    {
        const std::array<std::uint8_t, 3> bytes{static_cast<std::uint8_t>(packed & 0xff),
                                                static_cast<std::uint8_t>((packed >> 8) & 0xff),
                                                static_cast<std::uint8_t>((packed >> 16) & 0xff)};
        const auto length =
            static_cast<std::size_t>(juce::MidiMessage::getMessageLengthFromFirstByte(bytes[0]));
        if (bytes[0] < 0x80 || bytes[0] == quor::sysex::start || length == 0 || length > bytes.size())
            return;
        handler(identifier, quor::Bytes(bytes.data(), length));
    }

    void takeLong(MIDIHDR* header, bool broken)
    {
        const auto buffer = std::find_if(buffers.begin(), buffers.end(),
                                         [header](const auto& b) { return &b->header == header; });
        if (buffer == buffers.end())
            return;
        const auto recorded = std::min<std::size_t>(header->dwBytesRecorded, bufferBytes);
        const quor::Bytes piece(reinterpret_cast<const std::uint8_t*>((*buffer)->bytes.data()), recorded);
        if (broken)
            // A SysEx the driver cut short: a following F0 starts afresh.
            assembly.take(piece, [](quor::Bytes) {});
        else
            assembly.take(piece, [this](quor::Bytes message) { handler(identifier, message); });
        // Only this buffer, whose bytes are taken now, goes back.
        midiInAddBuffer(handle, header, sizeof(MIDIHDR));
    }

    const std::string identifier;
    const Handler handler;
    std::uint64_t number = 0;
    HMIDIIN handle = nullptr;
    std::vector<std::unique_ptr<InputBuffer>> buffers;
    SysExAssembly assembly;
};
} // namespace

std::unique_ptr<MidiReceivePort> MidiReceivePort::open(const juce::MidiDeviceInfo& device, Handler handler)
{
    return WinMmReceivePort::open(device, std::move(handler));
}
