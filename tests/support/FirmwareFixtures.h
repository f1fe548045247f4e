#pragma once

// Firmware update files for tests, built from lists of messages joined back
// to back, and temporary files to read them from.

#include "core/SysExWriters.h"
#include "core/UpdateFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quor::fixtures
{

// F0 3E 22 <device> 15 00 .. 00 <major> <minor> 00 F7, 16 bytes: the version
// lands on file bytes 12 and 13.
inline ByteVector startMessage(FirmwareVersion version = {1, 5}, std::uint8_t device = 0x11)
{
    return writeFirmwareStart(device, version.major, version.minor);
}

// A message whose body has exactly bodySize bytes: 3E 22 11 <command> as far
// as they fit, then a filler running through every byte value but 0xF7, 0xF0
// and bytes above 0x7F included. A MIDI link cannot carry such a body; the
// transfer still sends it as it stands.
inline ByteVector rawDataMessage(std::size_t bodySize, std::uint8_t command = 0x17, std::uint8_t seed = 0)
{
    const std::uint8_t header[] = {0x3E, 0x22, 0x11, command};
    ByteVector message{0xF0};
    for (std::size_t i = 0; i < bodySize; ++i)
    {
        auto byte = i < sizeof header ? header[i] : static_cast<std::uint8_t>(seed + i * 31);
        message.push_back(byte == 0xF7 ? std::uint8_t{0xF0} : byte);
    }
    message.push_back(0xF7);
    return message;
}

// The same with a filler running through every 7-bit value, as in a real
// update file.
inline ByteVector dataMessage(std::size_t bodySize, std::uint8_t command = 0x17, std::uint8_t seed = 0)
{
    auto message = rawDataMessage(bodySize, command, seed);
    for (std::size_t i = 5; i + 1 < message.size(); ++i)
        message[i] = static_cast<std::uint8_t>((seed + i * 31) & 0x7F);
    return message;
}

// F0 3E 22 <device> 16 01 02 03 F7, the nine bytes the tail check reads.
inline ByteVector endMessage(std::uint8_t device = 0x11)
{
    return writeFirmwareEnd(device, {0x01, 0x02, 0x03});
}

inline ByteVector joinMessages(const std::vector<ByteVector>& messages)
{
    ByteVector file;
    for (const auto& message : messages)
        file.insert(file.end(), message.begin(), message.end());
    return file;
}
inline ByteVector joinMessages(std::initializer_list<ByteVector> messages)
{
    return joinMessages(std::vector<ByteVector>(messages));
}

// A start message, dataMessages messages of bodySize bytes, an end message:
// every byte inside them 7-bit, as a MIDI link carries it.
inline std::vector<ByteVector> updateMessages(FirmwareVersion version, std::size_t dataMessages,
                                              std::size_t bodySize)
{
    std::vector<ByteVector> messages{startMessage(version)};
    for (std::size_t i = 0; i < dataMessages; ++i)
        messages.push_back(dataMessage(bodySize, 0x17, static_cast<std::uint8_t>(i)));
    messages.push_back(endMessage());
    return messages;
}

// The same messages back to back, as an update file holds them.
inline ByteVector updateFile(FirmwareVersion version, std::size_t dataMessages, std::size_t bodySize)
{
    return joinMessages(updateMessages(version, dataMessages, bodySize));
}

// A file in the temp folder holding the given bytes, removed with the object.
// Names are random: test processes may run side by side.
class TempFile
{
public:
    explicit TempFile(const ByteVector& contents)
    {
        std::random_device random;
        const auto name = "quor-fw-" + std::to_string(random()) + "-" + std::to_string(random()) + ".syx";
        filePath = std::filesystem::temp_directory_path() / name;
        std::ofstream out(filePath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(contents.data()),
                  static_cast<std::streamsize>(contents.size()));
        if (!out)
            throw std::runtime_error("cannot write " + filePath.string());
    }
    ~TempFile()
    {
        std::error_code ignored;
        std::filesystem::remove(filePath, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    std::string path() const { return filePath.string(); }

private:
    std::filesystem::path filePath;
};

} // namespace quor::fixtures
