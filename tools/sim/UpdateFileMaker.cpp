/*
 * Builds synthetic update files as a run of SysEx messages: a start message with the version,
 * numbered data messages, and an end message. One function makes the message for a given index,
 * and that index alone decides its kind. The other two functions walk the indices from zero to one
 * past the last data message. One gathers the bytes in memory, the other writes each message to
 * disk as it is made.
 */
#include "UpdateFileMaker.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quor::sim
{

ByteVector updateFileMessage(const UpdateFileLayout& file, std::size_t index)
{
    using namespace layout;
    if (index == 0)
    {
        // Sixteen bytes; the version lands on file bytes 12 and 13.
        ByteVector start{sysex::start, sysex::manufacturer,    sysex::model,
                         fileDevice,   command::firmwareStart, 0x00};
        start.resize(updatefile::headSize - 1, 0x00);
        start[updatefile::versionMajorByte] = file.version.major;
        start[updatefile::versionMinorByte] = file.version.minor;
        start.push_back(sysex::end);
        return start;
    }
    if (index > file.dataMessages)
        return {sysex::start, sysex::manufacturer, sysex::model, fileDevice, command::firmwareEnd, 0x00, 0x00,
                0x00,         sysex::end};

    ByteVector message{sysex::start, sysex::manufacturer, sysex::model, fileDevice, dataCommand, 0x00};
    // With the end byte added below, the whole message is two bytes longer than the larger of the
    // two body sizes.
    message.resize(1 + std::max(file.bodySize, minBodySize));
    // The message's index in two 7-bit bytes, then a filler that differs per message.
    const std::uint8_t numbered[] = {static_cast<std::uint8_t>((index >> 7) & 0x7F),
                                     static_cast<std::uint8_t>(index & 0x7F)};
    // The masks keep data bytes below 0x80, as SysEx requires. Index 300 is written as 2 and 44;
    // for index 1, byte 8 is 13 + 56 = 69.
    for (std::size_t i = 6; i < message.size(); ++i)
        message[i] = i - 6 < std::size(numbered) ? numbered[i - 6]
                                                 : static_cast<std::uint8_t>((index * 13 + i * 7) & 0x7F);
    message.push_back(sysex::end);
    return message;
}

ByteVector makeUpdateFile(const UpdateFileLayout& file)
{
    ByteVector bytes;
    for (std::size_t index = 0; index <= file.dataMessages + 1; ++index)
    {
        const auto message = updateFileMessage(file, index);
        bytes.insert(bytes.end(), message.begin(), message.end());
    }
    return bytes;
}

bool writeUpdateFile(const std::string& path, const UpdateFileLayout& file, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
    {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    for (std::size_t index = 0; index <= file.dataMessages + 1 && out; ++index)
    {
        const auto message = updateFileMessage(file, index);
        out.write(reinterpret_cast<const char*>(message.data()),
                  static_cast<std::streamsize>(message.size()));
    }
    // Closing flushes what is still buffered, so a late write error shows in the check below.
    out.close();
    if (!out)
    {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace quor::sim
