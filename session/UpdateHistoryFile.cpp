/*
 * Keeps the update history in one text file, which is read whole and then written by appending,
 * starting afresh or replacing. An append reads the file first and lets quor::history::planAppend
 * decide whether the old file must be renamed out of the way. Recording a confirmed version
 * rewrites the text it has just read, so the same entry has to be appended before it. File errors
 * come back as false or as an empty result.
 */
#include "session/UpdateHistoryFile.h"

#include "core/SaveFile.h"
#include "core/UpdateFile.h"
#include "session/StateFolder.h"

#include <fstream>
#include <string>
#include <system_error>

namespace
{
std::string utf8(const std::filesystem::path& path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Drops dashes and colons so that the time can stand in a file name, where Windows allows no
// colon: 12-34:56 would become 123456.
std::string compactTime(quor::history::Seconds time)
{
    std::string text;
    for (char c : quor::history::timeText(time))
        if (c != '-' && c != ':')
            text += c;
    return text;
}

// The flush comes before good(), as a full disk may only show once the buffered text is written
// out.
bool writeAll(const std::filesystem::path& path, const std::string& text, std::ios::openmode mode)
{
    std::ofstream out(path, mode | std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    return out.good();
}
} // namespace

std::filesystem::path UpdateHistoryFile::defaultPath()
{
    const auto folder = quor::statefolder::userStateFolder();
    if (folder.empty())
        return {};
    return folder / "quor-manager" / "updates.log";
}

UpdateHistoryFile::UpdateHistoryFile(std::filesystem::path file) : file(std::move(file)) {}

std::optional<std::string> UpdateHistoryFile::read() const
{
    // One byte past the limit tells a file that is too large from one that just fits.
    auto bytes = quor::readWholeFile(utf8(file), quor::history::maxFileSize + 1);
    if (!bytes)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

bool UpdateHistoryFile::append(const quor::history::Entry& entry)
{
    if (file.empty())
        return false;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return false;

    const bool exists = std::filesystem::exists(file, error);
    if (error)
        return false;
    const auto existing = read();
    // A file there that cannot be read is not one to write into blindly.
    if (exists && !existing)
        return false;
    const auto plan = quor::history::planAppend(existing, entry);
    if (plan.moveAside)
    {
        auto target = file;
        target += ".unreadable-" + compactTime(entry.endedAt);
        // An error from exists() also enters the loop, where it returns false. The first name has
        // no number, the next ones end in -2, -3 and so on to -100.
        for (int n = 2; std::filesystem::exists(target, error) || error; ++n)
        {
            if (error || n > 100)
                return false;
            target = file;
            target += ".unreadable-" + compactTime(entry.endedAt) + "-" + std::to_string(n);
        }
        std::filesystem::rename(file, target, error);
        if (error)
            return false;
        // Set as soon as the rename has worked, so keptAside() names the old file even if the new
        // one cannot be written.
        aside = target;
        return writeAll(file, plan.text, std::ios::out | std::ios::trunc);
    }
    return writeAll(file, plan.text, existing ? std::ios::app : (std::ios::out | std::ios::trunc));
}

bool UpdateHistoryFile::recordConfirmed(const quor::history::Entry& entry, quor::FirmwareVersion confirmed)
{
    const auto existing = read();
    if (!existing)
        return false;
    const auto text = quor::history::withConfirmed(*existing, entry, confirmed);
    if (!text)
        return false;
    // Replaced in one step, so that a failed write leaves the history as it was.
    const quor::Bytes bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    return quor::saveFileReplacing(utf8(file), bytes).empty();
}

std::vector<quor::history::Entry> UpdateHistoryFile::entries() const
{
    // Text over the limit was cut short by read(), so it is not parsed at all.
    const auto text = read();
    if (!text || text->size() > quor::history::maxFileSize)
        return {};
    return quor::history::parseFile(*text).entries;
}
