// Reading a whole update file on Windows, through the buffered reader, which
// opens regular files only.
#include "core/UpdateFile.h"

#include <new>

namespace quor
{

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& utf8Path, std::size_t limit)
{
    const auto source = openFileByteSource(utf8Path);
    if (!source)
        return std::nullopt;
    try
    {
        const bool whole = source->length() <= limit;
        const auto wanted = static_cast<std::size_t>(whole ? source->length() : limit);
        std::vector<std::uint8_t> bytes;
        bytes.reserve(wanted);
        while (bytes.size() < wanted)
        {
            const auto byte = source->readByte();
            if (!byte)
                break;
            bytes.push_back(*byte);
        }
        if (bytes.size() != wanted)
            return std::nullopt;
        return bytes;
    }
    catch (const std::bad_alloc&)
    {
        return std::nullopt;
    }
}

} // namespace quor
