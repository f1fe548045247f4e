// Reading a whole update file where there are POSIX file calls: the file is
// opened without blocking and read only when it is a regular file.
#include "core/UpdateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace quor
{

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& utf8Path, std::size_t limit)
{
    // Non-blocking, so that a FIFO put in the file's place cannot hold up the
    // open; only a regular file is read on.
    const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
        return std::nullopt;
    try
    {
        const auto size = static_cast<std::uint64_t>(info.st_size);
        const bool whole = size <= limit;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(whole ? size : limit));
        std::size_t got = 0;
        while (got < bytes.size())
        {
            const auto n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::nullopt; // cut short while read, or a read error
            got += static_cast<std::size_t>(n);
        }
        // Grown while read: not the file whose size was taken.
        std::uint8_t extra = 0;
        if (whole && ::read(fd, &extra, 1) != 0)
            return std::nullopt;
        return bytes;
    }
    catch (const std::bad_alloc&)
    {
        return std::nullopt;
    }
}

} // namespace quor
