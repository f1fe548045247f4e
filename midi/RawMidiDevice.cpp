#include "midi/RawMidiDevice.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

namespace rawmidi
{
// These checks tie the bits spelled out in RawMidi.h to ALSA's own: a value that differs stops the
// build instead of making deviceBehind misjudge ports.
static_assert(portType::specific == SND_SEQ_PORT_TYPE_SPECIFIC);
static_assert(portType::midiGeneric == SND_SEQ_PORT_TYPE_MIDI_GENERIC);
static_assert(portType::synth == SND_SEQ_PORT_TYPE_SYNTH);
static_assert(portType::directSample == SND_SEQ_PORT_TYPE_DIRECT_SAMPLE);
static_assert(portType::sample == SND_SEQ_PORT_TYPE_SAMPLE);
static_assert(portType::hardware == SND_SEQ_PORT_TYPE_HARDWARE);
static_assert(portType::software == SND_SEQ_PORT_TYPE_SOFTWARE);
static_assert(portType::synthesizer == SND_SEQ_PORT_TYPE_SYNTHESIZER);
static_assert(portType::port == SND_SEQ_PORT_TYPE_PORT);
static_assert(portType::application == SND_SEQ_PORT_TYPE_APPLICATION);

namespace
{
std::optional<SubdeviceFacts> subdeviceOf(const DeviceAddress& address, snd_rawmidi_stream_t direction)
{
    snd_ctl_t* control = nullptr;
    if (snd_ctl_open(&control, ("hw:" + std::to_string(address.card)).c_str(), SND_CTL_NONBLOCK) < 0)
        return std::nullopt;
    snd_rawmidi_info_t* info = nullptr;
    snd_rawmidi_info_alloca(&info);
    // How many subdevices the device has in a direction; 0 when none.
    auto countOf = [&](snd_rawmidi_stream_t stream)
    {
        snd_rawmidi_info_set_device(info, static_cast<unsigned>(address.device));
        snd_rawmidi_info_set_subdevice(info, 0);
        snd_rawmidi_info_set_stream(info, stream);
        return snd_ctl_rawmidi_info(control, info) < 0
                   ? 0
                   : static_cast<int>(snd_rawmidi_info_get_subdevices_count(info));
    };
    const int inputs = countOf(SND_RAWMIDI_STREAM_INPUT);
    const int outputs = countOf(SND_RAWMIDI_STREAM_OUTPUT);
    std::optional<SubdeviceFacts> facts;
    snd_rawmidi_info_set_device(info, static_cast<unsigned>(address.device));
    snd_rawmidi_info_set_subdevice(info, static_cast<unsigned>(address.subdevice));
    snd_rawmidi_info_set_stream(info, direction);
    if (address.subdevice < (direction == SND_RAWMIDI_STREAM_OUTPUT ? outputs : inputs) &&
        snd_ctl_rawmidi_info(control, info) >= 0)
        facts = SubdeviceFacts{snd_rawmidi_info_get_name(info), snd_rawmidi_info_get_subdevice_name(info),
                               std::max(inputs, outputs)};
    snd_ctl_close(control);
    return facts;
}
} // namespace

std::optional<SubdeviceFacts> outputSubdevice(const DeviceAddress& address)
{
    return subdeviceOf(address, SND_RAWMIDI_STREAM_OUTPUT);
}

std::optional<SubdeviceFacts> inputSubdevice(const DeviceAddress& address)
{
    return subdeviceOf(address, SND_RAWMIDI_STREAM_INPUT);
}

namespace
{
enum class Ready
{
    ready,
    timedOut,
    failed,
    woken, // the wake-up descriptor is readable, or a signal came
};

// Waits for the handle's descriptors to be ready in the given direction, and
// for wakeFd to be readable when there is one (>= 0); a negative timeout
// waits without limit.
Ready waitFor(snd_rawmidi_t* handle, short events, std::chrono::milliseconds timeout, int wakeFd = -1)
{
    const int count = snd_rawmidi_poll_descriptors_count(handle);
    if (count <= 0)
        return Ready::failed;
    std::vector<pollfd> fds(static_cast<std::size_t>(count) + (wakeFd >= 0 ? 1 : 0));
    if (snd_rawmidi_poll_descriptors(handle, fds.data(), static_cast<unsigned>(count)) != count)
        return Ready::failed;
    for (int i = 0; i < count; ++i)
        fds[static_cast<std::size_t>(i)].events = events;
    if (wakeFd >= 0)
        fds.back() = {wakeFd, POLLIN, 0};
    const int result =
        ::poll(fds.data(), fds.size(), timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    if (result < 0)
        return errno != EINTR ? Ready::failed : wakeFd >= 0 ? Ready::woken : Ready::ready;
    if (result == 0)
        return Ready::timedOut;
    if (wakeFd >= 0 && fds.back().revents != 0)
        return Ready::woken;
    unsigned short revents = 0;
    if (snd_rawmidi_poll_descriptors_revents(handle, fds.data(), static_cast<unsigned>(count), &revents) < 0)
        return Ready::failed;
    // An unplugged device reports an error (or a hang-up) on its descriptor.
    if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return Ready::failed;
    return Ready::ready;
}
} // namespace

std::unique_ptr<Device> Device::open(const std::string& name, int directions, Writes writes)
{
    // A direction that was not asked for keeps a null handle, which the methods for that direction
    // check before they do anything else.
    snd_rawmidi_t* inputHandle = nullptr;
    snd_rawmidi_t* outputHandle = nullptr;
    // Non-blocking: every wait goes through poll with a time-out, so nothing
    // in the kernel can hold a send forever.
    if (snd_rawmidi_open((directions & input) != 0 ? &inputHandle : nullptr,
                         (directions & output) != 0 ? &outputHandle : nullptr, name.c_str(),
                         SND_RAWMIDI_NONBLOCK) < 0)
        return {};
    // Stays 0 for the other write mode, and also when the current parameters cannot be read;
    // writeSome then writes without looking at the buffer first.
    std::size_t outputBuffer = 0;
    if (outputHandle != nullptr && writes == Writes::intoIdleBuffer)
    {
        // Poll reports room only once at most a byte is left (the most alsa-lib
        // allows); the write then waits for the buffer to be empty (pieceFor).
        snd_rawmidi_params_t* params = nullptr;
        snd_rawmidi_params_alloca(&params);
        if (snd_rawmidi_params_current(outputHandle, params) >= 0)
        {
            // The size is only a request, so it is applied and read back, and the wake-up
            // threshold is taken from the size in force: 16384 gives 16383. The second call to
            // snd_rawmidi_params puts that threshold into effect.
            snd_rawmidi_params_set_buffer_size(outputHandle, params, outputBufferBytes);
            snd_rawmidi_params(outputHandle, params);
            snd_rawmidi_params_current(outputHandle, params);
            outputBuffer = snd_rawmidi_params_get_buffer_size(params);
            if (outputBuffer > 1)
                snd_rawmidi_params_set_avail_min(outputHandle, params, outputBuffer - 1);
            snd_rawmidi_params(outputHandle, params);
        }
    }
    // The new Device takes over both handles, and its destructor closes them.
    return std::unique_ptr<Device>(new Device(inputHandle, outputHandle, outputBuffer));
}

Device::Device(snd_rawmidi_t* inputToUse, snd_rawmidi_t* outputToUse, std::size_t outputBufferToUse)
    : in(inputToUse), out(outputToUse), outputBuffer(outputBufferToUse)
{
}

// The kernel lets the driver send what it still holds before the device
// closes; after a stall nothing is left (write drops it).
Device::~Device()
{
    if (out != nullptr)
        snd_rawmidi_close(out);
    if (in != nullptr)
        snd_rawmidi_close(in);
}

// Makes one attempt and never waits for room: 0 tells writeAll to wait and come back, and a
// negative number ends the send.
long Device::writeSome(const std::uint8_t* data, std::size_t size)
{
    auto piece = size;
    if (outputBuffer > 0)
    {
        snd_rawmidi_status_t* status = nullptr;
        snd_rawmidi_status_alloca(&status);
        if (snd_rawmidi_status(out, status) < 0)
            return -1;
        // For an output, avail is the free space in the driver's buffer. Leaving here while bytes
        // are still queued also keeps the drain below from having to wait for them.
        piece = pieceFor(snd_rawmidi_status_get_avail(status), outputBuffer, size);
        if (piece == 0)
            return 0;
        // The buffer is empty, so this only waits for the transfers in flight.
        if (driverMayBeSending(std::chrono::steady_clock::now() - lastWrite) && snd_rawmidi_drain(out) < 0)
            return -1;
    }
    const auto written = snd_rawmidi_write(out, data, piece);
    // Stamped after the call, so that the settle time counts from when the bytes were in the
    // buffer.
    lastWrite = std::chrono::steady_clock::now();
    if (written == -EAGAIN || written == -EINTR)
        return 0;
    return static_cast<long>(written);
}

bool Device::write(quor::Bytes message, std::chrono::milliseconds stallTimeout)
{
    if (out == nullptr)
        return false;
    WriteTarget target;
    target.write = [this](const std::uint8_t* data, std::size_t size) { return writeSome(data, size); };
    target.waitForRoom = [this](std::chrono::milliseconds timeout)
    {
        switch (waitFor(out, POLLOUT, timeout))
        {
        case Ready::ready:
        case Ready::woken: // (no wake-up descriptor here)
            return WriteTarget::Room::ready;
        case Ready::timedOut:
            return WriteTarget::Room::timedOut;
        case Ready::failed:
            break;
        }
        return WriteTarget::Room::failed;
    };
    if (writeAll(message, target, stallTimeout))
        return true;
    snd_rawmidi_drop(out);
    return false;
}

bool Device::drain(std::chrono::milliseconds stallTimeout)
{
    if (out == nullptr)
        return false;
    DrainTarget target;
    target.pending = [this]() -> long
    {
        snd_rawmidi_status_t* status = nullptr;
        snd_rawmidi_status_alloca(&status);
        snd_rawmidi_params_t* params = nullptr;
        snd_rawmidi_params_alloca(&params);
        // The buffer size is read afresh, because outputBuffer is 0 for a device opened in the
        // other write mode.
        if (snd_rawmidi_status(out, status) < 0 || snd_rawmidi_params_current(out, params) < 0)
            return -1;
        const auto size = snd_rawmidi_params_get_buffer_size(params);
        const auto avail = snd_rawmidi_status_get_avail(status);
        // Both numbers are unsigned, so the comparison comes first to keep the difference from
        // wrapping. With 16384 in size and 16000 free, 384 bytes are pending.
        return avail >= size ? 0 : static_cast<long>(size - avail);
    };
    // The kernel tells when there is room, not when the buffer is empty: look
    // again every few milliseconds, and at once when the device fails.
    target.wait = [this](std::chrono::milliseconds timeout)
    {
        // A zero time-out only asks whether the device has failed; having no room yet is fine
        // here.
        if (waitFor(out, POLLOUT, std::chrono::milliseconds(0)) == Ready::failed)
            return false;
        // Sleeps 2 ms at most, and less when less of the stall time-out is left.
        std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(2)));
        return true;
    };
    // With the buffer empty the driver's own drain waits only for what it
    // has in flight.
    if (drainWithin(target, stallTimeout) && snd_rawmidi_drain(out) >= 0)
        return true;
    snd_rawmidi_drop(out);
    return false;
}

bool Device::setInputBufferBytes(std::size_t size)
{
    if (in == nullptr)
        return false;
    snd_rawmidi_params_t* params = nullptr;
    snd_rawmidi_params_alloca(&params);
    // The current parameters are loaded first so that only the size changes; a refusal at any step
    // gives false.
    return snd_rawmidi_params_current(in, params) >= 0 &&
           snd_rawmidi_params_set_buffer_size(in, params, size) >= 0 && snd_rawmidi_params(in, params) >= 0;
}

long Device::read(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout)
{
    if (in == nullptr)
        return -1;
    auto got = snd_rawmidi_read(in, data, size);
    if (got == -EAGAIN || got == -EINTR)
    {
        switch (waitFor(in, POLLIN, timeout))
        {
        case Ready::timedOut:
            return 0;
        case Ready::failed:
            return -1;
        case Ready::ready:
        case Ready::woken: // (no wake-up descriptor here)
            break;
        }
        got = snd_rawmidi_read(in, data, size);
        if (got == -EAGAIN || got == -EINTR)
            return 0;
    }
    return got < 0 ? -1 : static_cast<long>(got);
}
Device::Wake Device::waitForInputOrWake(int wakeFd)
{
    if (in == nullptr)
        return Wake::failed;
    switch (waitFor(in, POLLIN, std::chrono::milliseconds(-1), wakeFd))
    {
    case Ready::ready:
        return Wake::input;
    case Ready::woken:
        return Wake::woken;
    case Ready::timedOut:
    case Ready::failed:
        break;
    }
    return Wake::failed;
}
} // namespace rawmidi
