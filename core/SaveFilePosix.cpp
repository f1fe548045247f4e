// Saving a whole file where there are POSIX file calls.
#include "core/SaveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quor
{
namespace
{
// Gives the folder to flush after the rename. A bare name means the current folder, and a slash at
// position 0 is kept because cutting before it would leave an empty path: "/a" gives "/", "/x/a"
// gives "/x".
std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string failure(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// A name of its own beside the chosen one, hidden, so that two saves (or two
// programs) never write into the same temporary file.
std::string temporaryNameFor(const std::string& path, unsigned attempt)
{
    // The process ID keeps programs apart; this counter keeps saves within one process apart, on
    // several threads too.
    static std::atomic<unsigned> counter{0};
    const auto slash = path.find_last_of('/');
    const auto folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const auto name = slash == std::string::npos ? path : path.substr(slash + 1);
    char suffix[48];
    // In process 41 the first name for "/home/a.syx" is "/home/.a.syx.41.0.0.tmp".
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.%u.tmp", static_cast<long>(::getpid()), counter++, attempt);
    return folder + "." + name + suffix;
}
} // namespace

std::string saveFileReplacing(const std::string& utf8Path, Bytes bytes)
{
    if (utf8Path.empty() || utf8Path.back() == '/')
        return "No file name was given.";

    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temporary = temporaryNameFor(utf8Path, attempt);
        // O_EXCL makes the open fail on an existing name, so a leftover file is never written
        // over. Only that failure is worth trying another name.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return failure("The file could not be created", errno);
    }
    if (fd < 0)
        return failure("The file could not be created", EEXIST);

    const auto abandon = [&](const char* what)
    {
        // Saved first, because close and unlink may overwrite errno.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.c_str());
        return failure(what, error);
    };

    std::size_t written = 0;
    while (written < bytes.size())
    {
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // A write that returns 0 sets no errno, so one is supplied for the message.
            if (n == 0)
                errno = EIO;
            return abandon("The file could not be written");
        }
        written += static_cast<std::size_t>(n);
    }
    // The bytes must reach the disk before the rename, or a crash could leave the chosen name on
    // an incomplete file.
    if (::fsync(fd) != 0)
        return abandon("The file could not be written");
    const int closed = ::close(fd);
    // Cleared before the result is checked, so that abandon does not close a descriptor number
    // that may already be in use again.
    fd = -1;
    if (closed != 0)
        return abandon("The file could not be written");
    if (::rename(temporary.c_str(), utf8Path.c_str()) != 0)
        return abandon("The file could not be given its name");

    // The new name itself lasts once the folder is on the disk too.
    const int folder = ::open(folderOf(utf8Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure from here on is not reported: the file already has its name, and an error would
    // tell the caller that nothing had changed.
    if (folder >= 0)
    {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}
} // namespace quor
