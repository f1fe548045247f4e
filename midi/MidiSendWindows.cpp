#include "midi/MidiSend.h"

#include "core/PieceSender.h"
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
#include <chrono>
#include <thread>
#include <vector>

// The framework's output on Windows (sendMessageNow) reports nothing: it
// ignores what WinMM returns and waits without limit for the driver to finish
// a SysEx. This port opens the device with WinMM itself and sends through its
// own handle, so that a refused or stalled message fails the send.

namespace
{
using Clock = std::chrono::steady_clock;

// A driver that has been told to give back a buffer (midiOutReset) does so
// at once; this is how long it may take before it counts as not doing so.
constexpr std::chrono::milliseconds giveBackTimeout{1000};

// One long-message buffer with its header. Once handed to the driver it must
// stay where it is until the driver has finished with it.
struct LongBuffer
{
    MIDIHDR header{};
    std::vector<char> bytes;
    bool prepared = false;
};

class WinMmSendPort final : public MidiSendPort, private quor::pieces::PieceOutput
{
public:
    static std::unique_ptr<MidiSendPort> open(const juce::MidiDeviceInfo& device,
                                              const MidiSendOptions& options)
    {
        // The framework numbers WinMM's devices by their place in its list.
        const auto devices = juce::MidiOutput::getAvailableDevices();
        int index = -1;
        for (int i = 0; i < devices.size() && index < 0; ++i)
            if (devices.getReference(i).identifier == device.identifier)
                index = i;
        if (index < 0)
            return {};

        // Where the framework's list and WinMM's numbering disagree (a device
        // whose details could not be read is missing from the list), that
        // number is another port: open nothing rather than the wrong one.
        MIDIOUTCAPSW caps{};
        if (midiOutGetDevCapsW(static_cast<UINT_PTR>(index), &caps, sizeof(caps)) != MMSYSERR_NOERROR ||
            !winmm::isListedNameOf(device.name, juce::String(caps.szPname)))
            return {};

        // Signalled by the driver whenever it has finished with a buffer.
        const HANDLE doneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (doneEvent == nullptr)
            return {};

        HMIDIOUT handle = nullptr;
        MMRESULT result = MMSYSERR_ERROR;
        // Another program may be closing the port just now.
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            result = midiOutOpen(&handle, static_cast<UINT>(index), reinterpret_cast<DWORD_PTR>(doneEvent), 0,
                                 CALLBACK_EVENT);
            if (result != MMSYSERR_ALLOCATED)
                break;
            Sleep(100);
        }
        if (result != MMSYSERR_NOERROR)
        {
            CloseHandle(doneEvent);
            return {};
        }

        quor::pieces::PieceOptions pieceOptions;
        pieceOptions.pieceBytes = options.driverChunkBytes;
        pieceOptions.stallTimeout = std::chrono::milliseconds(std::max(0, options.stallTimeoutMs));
        return std::unique_ptr<MidiSendPort>(new WinMmSendPort(handle, doneEvent, pieceOptions));
    }

    ~WinMmSendPort() override
    {
        // Only a buffer the driver still holds is called back (midiOutReset).
        // With none, the port closes without a word to the synth: a reset
        // would also send it "all notes off" and "sustain off" on every
        // channel, and this port speaks to it in SysEx only.
        if (buffer->prepared)
            abandon();
        if (stuck)
        {
            // The driver still holds the buffer and may write to its header:
            // leave both, and the handle, as they are rather than free memory
            // in use.
            (void)buffer.release();
            return;
        }
        midiOutClose(handle);
        CloseHandle(doneEvent);
    }

    bool send(quor::Bytes message) override
    {
        if (message.empty() || stuck)
            return false;
        if (message.front() == quor::sysex::start)
            return quor::pieces::sendInPieces(*this, message, pieceOptions);
        if (message.size() <= 3)
            return sendShort(message);
        return false; // no complete MIDI message but a SysEx is longer than three bytes
    }

private:
    WinMmSendPort(HMIDIOUT handleToUse, HANDLE doneEventToUse, const quor::pieces::PieceOptions& optionsToUse)
        : handle(handleToUse), doneEvent(doneEventToUse), pieceOptions(optionsToUse),
          buffer(std::make_unique<LongBuffer>())
    {
    }

    bool begin(quor::Bytes piece) override
    {
        if (stuck || buffer->prepared)
            return false;
        buffer->bytes.assign(piece.begin(), piece.end());
        buffer->header = {};
        buffer->header.lpData = buffer->bytes.data();
        buffer->header.dwBufferLength = static_cast<DWORD>(buffer->bytes.size());
        buffer->header.dwBytesRecorded = buffer->header.dwBufferLength;
        ResetEvent(doneEvent);
        if (midiOutPrepareHeader(handle, &buffer->header, sizeof(MIDIHDR)) != MMSYSERR_NOERROR)
            return false;
        buffer->prepared = true;
        if (midiOutLongMsg(handle, &buffer->header, sizeof(MIDIHDR)) != MMSYSERR_NOERROR)
        {
            // Not queued: the driver holds nothing.
            unprepare();
            return false;
        }
        return true;
    }

    bool waitDone(std::chrono::milliseconds timeout) override
    {
        if (!waitForDoneFlag(timeout))
            return false;
        return unprepare();
    }

    void abandon() override
    {
        // Makes the driver give back every buffer it holds, marked done.
        midiOutReset(handle);
        if (!waitForDoneFlag(giveBackTimeout) || !unprepare())
            stuck = true;
    }

    bool waitForDoneFlag(std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;)
        {
            if ((buffer->header.dwFlags & MHDR_DONE) != 0)
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            // The event is also signalled on opening and closing; the flag is
            // what counts. Looking again now and then covers a signal that
            // came before the wait.
            WaitForSingleObject(doneEvent, static_cast<DWORD>(std::min<long long>(left.count(), 10)));
        }
    }

    bool unprepare()
    {
        if (midiOutUnprepareHeader(handle, &buffer->header, sizeof(MIDIHDR)) != MMSYSERR_NOERROR)
            return false;
        buffer->prepared = false;
        return true;
    }

    bool sendShort(quor::Bytes message)
    {
        DWORD packed = 0;
        for (std::size_t i = 0; i < message.size(); ++i)
            packed |= static_cast<DWORD>(message[i]) << (8 * i);
        const auto deadline = Clock::now() + pieceOptions.stallTimeout;
        for (;;)
        {
            const auto result = midiOutShortMsg(handle, packed);
            if (result == MMSYSERR_NOERROR)
                return true;
            // Busy with a long message of someone else's: ask again shortly.
            if (result != MIDIERR_NOTREADY || Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    HMIDIOUT handle;
    HANDLE doneEvent;
    quor::pieces::PieceOptions pieceOptions;
    std::unique_ptr<LongBuffer> buffer;
    // The driver kept a buffer it was told to give back: nothing more is sent.
    bool stuck = false;
};
} // namespace

std::unique_ptr<MidiSendPort> MidiSendPort::open(const juce::MidiDeviceInfo& device,
                                                 const MidiSendOptions& options)
{
    return WinMmSendPort::open(device, options);
}
