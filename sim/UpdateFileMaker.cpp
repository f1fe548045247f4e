/*
 * Builds a generated update file one message at a time. writeUpdateFile takes each index from 0 to
 * the end message, gets its bytes from updateFileMessage and appends them, so only one message is
 * in memory however long the file grows. A body size below the minimum is raised to it.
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
        return writeFirmwareStart(fileDevice, file.version.major, file.version.minor);
    if (index > file.dataMessages)
        return writeFirmwareEnd(fileDevice);

    // Bytes 6 on: the message's index in two 7-bit bytes, then a filler that
    // differs per message.
    ByteVector fields(std::max(file.bodySize, minBodySize) - minBodySize);
    // High seven bits first: index 300 becomes 02 2C, as 300 = 2 * 128 + 44.
    const std::uint8_t numbered[] = {static_cast<std::uint8_t>((index >> 7) & 0x7F),
                                     static_cast<std::uint8_t>(index & 0x7F)};
    for (std::size_t k = 0; k < fields.size(); ++k)
    {
        const auto i = k + 6;
        fields[k] =
            k < std::size(numbered) ? numbered[k] : static_cast<std::uint8_t>((index * 13 + i * 7) & 0x7F);
    }
    return writeMessage(fileDevice, dataCommand, fields);
}

bool writeUpdateFile(const std::string& path, const UpdateFileLayout& file, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
    {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // The bound takes in the start and end messages, so a layout without data messages still gives
    // two.
    for (std::size_t index = 0; index <= file.dataMessages + 1 && out; ++index)
    {
        const auto message = updateFileMessage(file, index);
        out.write(reinterpret_cast<const char*>(message.data()),
                  static_cast<std::streamsize>(message.size()));
    }
    // Closing flushes what is still buffered, so a full disk may show only now; hence the test
    // after it.
    out.close();
    if (!out)
    {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace quor::sim
