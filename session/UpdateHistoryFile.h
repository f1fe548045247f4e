#pragma once

// The update history on disk (its lines: core/UpdateHistory.h), by default
// updates.log in the program's own folder of the user's state folder. Writes
// never throw and never hold up an update: a history that cannot be written
// is simply not written. A file that is not wholly ours, or is cut short, is
// renamed aside (updates.log.unreadable-<time>) before a new one is started.

#include "core/UpdateHistory.h"

#include <filesystem>
#include <optional>
#include <vector>

class UpdateHistoryFile
{
public:
    // The default file; empty when there is no state folder to put it in.
    static std::filesystem::path defaultPath();

    explicit UpdateHistoryFile(std::filesystem::path file);

    // Adds the entry's line; false when it could not be written.
    bool append(const quor::history::Entry& entry);
    // Gives the entry, appended before, the version the synth reported after
    // the update (the whole file replaced in one step); false when it could
    // not, or the entry is no longer there.
    bool recordConfirmed(const quor::history::Entry& entry, quor::FirmwareVersion confirmed);

    // What the file holds, as far as it is ours.
    std::vector<quor::history::Entry> entries() const;
    // The file's text, up to one byte past the largest history (so that a
    // file too large tells itself apart); nothing when it cannot be read.
    std::optional<std::string> read() const;

    const std::filesystem::path& path() const { return file; }
    // Where the last unreadable file was put; empty when none was.
    const std::filesystem::path& keptAside() const { return aside; }

private:
    std::filesystem::path file;
    std::filesystem::path aside;
};
