#pragma once

// The history of firmware updates: one line of text per update that started,
// written when it ends, which a person can read and a script can split:
//
//   2027-01-04T05:49:37Z outcome=completed before=v1.09 after=v1.10 confirmed=v1.10
//     serial=00012345678 size=153600 sha256=<64 hex digits> file="Quor v1.10.syx"
//
// (one line; broken here to fit). The fields come in that order, separated by
// one space: the time the update ended (UTC), the outcome ("completed",
// "cancelled" or "error-0xNN" with the result code), the version the synth
// reported before and the file's version, the version the synth reported
// after it came back ("-" while not known), its serial number ("-" when it
// was never read), the file's size in bytes and SHA-256, and last its name,
// quoted, with \" \\ and \xNN (for control bytes) escaped. Lines starting
// with '#' are comments. Plain code: the file itself is the session's.

#include "core/FileDigest.h"
#include "core/SysEx.h"
#include "core/UpdateFile.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quor::history
{

using Seconds = std::chrono::sys_seconds;

struct Entry
{
    Seconds endedAt{};
    // The transfer's result code: 0 completed, 0xFA cancelled, anything else an error.
    std::uint8_t resultCode = 0;
    FirmwareVersion before;
    FirmwareVersion after;
    std::optional<FirmwareVersion> confirmed;
    std::string serialNumber; // as the page shows it; empty when never read
    FileFingerprint file;
    std::string fileName; // the name only, UTF-8

    friend bool operator==(const Entry&, const Entry&) = default;
};

// The first line of a history file this program starts.
constexpr std::string_view header = "# Quor Manager firmware update history, one line per update";

// A history file larger than this is not read (nor appended to) as ours.
constexpr std::size_t maxFileSize = 4 * 1024 * 1024;

// The line for an entry, without its newline.
std::string formatLine(const Entry& entry);

// What a line that is not one of ours is, by the first thing that is wrong.
struct ForeignLine
{
    std::string why;
};

// An entry, or why the line is not one; never trusts a field it has not
// checked. A line longer than maxLineSize is foreign.
constexpr std::size_t maxLineSize = 8192;
std::variant<Entry, ForeignLine> parseLine(std::string_view line);

// "completed", "cancelled", "error-0x05".
std::string outcomeText(std::uint8_t resultCode);
// "2027-01-04T05:49:37Z".
std::string timeText(Seconds time);

struct Contents
{
    std::vector<Entry> entries; // in file order
    // The 1-based number and reason of the first line that is not ours; 0 when all are.
    std::size_t firstForeignLine = 0;
    std::string why;
};

// Reads a whole history file's text: blank and comment lines are skipped; a
// last line without its newline (a write cut short) counts as foreign.
Contents parseFile(std::string_view text);

// The most recent entry for the synth with this serial number.
std::optional<Entry> lastFor(const std::vector<Entry>& entries, std::string_view serialNumber);

// How a history file's old text becomes one with the entry added.
struct AppendPlan
{
    // The old file is not ours (or is corrupt): keep it under another name
    // and start a new one; it is never written over.
    bool moveAside = false;
    // What to write: appended to the file as it is, or, when moveAside or
    // when there is no file yet, the whole text of the new file.
    std::string text;
};
// existing: the file's text, or nothing when there is no file.
AppendPlan planAppend(const std::optional<std::string>& existing, const Entry& entry);

// The file's whole new text with the entry that matches `ended` (same time,
// digest and serial; the last such one) given the confirmed version; nothing
// when the file holds no such entry or is not wholly ours.
std::optional<std::string> withConfirmed(std::string_view text, const Entry& ended,
                                         FirmwareVersion confirmed);

// The one-line summary the firmware page shows of an entry; a version
// reported afterwards is called confirmed only when it is the file's.
std::string summaryText(const Entry& entry);

} // namespace quor::history
