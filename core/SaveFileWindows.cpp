// Saving a whole file on Windows.
#include "core/SaveFile.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

namespace quor
{
namespace
{
// The first call measures and the second fills. The length is passed explicitly, so no terminating
// zero is counted. A failed conversion gives an empty string, which saveFileReplacing refuses as a
// missing name.
std::wstring widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string failure(const char* what, DWORD error)
{
    char text[512] = {};
    // Returns 0 when the system has no text, which leaves the reason empty and shows the number
    // instead, such as "error 5". System texts usually end in a full stop and a line break,
    // trimmed below.
    const auto length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                       error, 0, text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return std::string(what) + ": " + (reason.empty() ? "error " + std::to_string(error) : reason);
}
} // namespace

std::string saveFileReplacing(const std::string& utf8Path, Bytes bytes)
{
    const auto path = widen(utf8Path);
    if (path.empty() || path.back() == L'\\' || path.back() == L'/')
        return "No file name was given.";

    static std::atomic<unsigned> counter{0};
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt)
    {
        wchar_t suffix[64];
        std::swprintf(suffix, 64, L".%lu.%u.tmp", GetCurrentProcessId(), counter++);
        // Appending to the full path keeps the temporary file in the target's folder, so the final
        // move stays on one volume.
        temporary = path + suffix;
        // CREATE_NEW fails on an existing name instead of opening it, and the counter gives the
        // next attempt a different one. Share mode 0 keeps others from opening the file while it
        // is written.
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return failure("The file could not be created", GetLastError());
    }
    if (file == INVALID_HANDLE_VALUE)
        return failure("The file could not be created", ERROR_FILE_EXISTS);

    const auto abandon = [&](const char* what)
    {
        // Read first, because the clean-up calls can replace the last error. The handle is closed
        // before the delete, which would fail while it is open without sharing.
        const DWORD error = GetLastError();
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        DeleteFileW(temporary.c_str());
        return failure(what, error);
    };

    std::size_t written = 0;
    while (written < bytes.size())
    {
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 MiB: 2500000
        // bytes are offered as 1048576, 1048576 and 402848.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 20));
        DWORD n = 0;
        if (!WriteFile(file, bytes.data() + written, chunk, &n, nullptr) || n == 0)
            return abandon("The file could not be written");
        written += n;
    }
    if (!FlushFileBuffers(file))
        return abandon("The file could not be written");
    const bool closed = CloseHandle(file) != 0;
    // Marks the handle as gone, so that abandon does not close it a second time.
    file = INVALID_HANDLE_VALUE;
    if (!closed)
        return abandon("The file could not be written");
    // Comes after the flush and the close: the open handle would block the move. Without the
    // replace flag the call would fail whenever the chosen name exists.
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return abandon("The file could not be given its name");
    return {};
}
} // namespace quor
