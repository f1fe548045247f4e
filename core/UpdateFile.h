#pragma once

// Firmware update files: SysEx messages back to back, from the firmware start
// message (command 0x15) to the firmware end message (command 0x16). They are
// read one byte at a time and never held whole, both when checked and when
// streamed into the synth.

#include "core/ByteSource.h"
#include "core/FileDigest.h"
#include "core/SysEx.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quor
{

struct FirmwareVersion
{
    std::uint8_t major = 0;
    std::uint8_t minor = 0;

    // Major first, then minor, both unsigned.
    friend auto operator<=>(const FirmwareVersion&, const FirmwareVersion&) = default;
};

namespace updatefile
{
// The transfer buffer holds a message body; filling it without a closing
// 0xF7 is an error, so a body has at most 8191 bytes.
constexpr std::size_t transferBufferSize = 8192;
constexpr std::size_t maxBodySize = transferBufferSize - 1;
constexpr std::size_t maxMessageSize = maxBodySize + 2;

constexpr std::size_t headSize = 16;
constexpr std::size_t tailSize = 9;
constexpr std::size_t versionMajorByte = 12;
constexpr std::size_t versionMinorByte = 13;
} // namespace updatefile

// A buffered reader of a file named by a UTF-8 path; nullptr when the path is
// not a regular file that can be opened for reading.
std::unique_ptr<ByteSource> openFileByteSource(const std::string& utf8Path);

// Every byte of a regular file named by a UTF-8 path, read once; nothing when
// it is anything else (a FIFO or a device would never end, or block the open)
// or cannot be read to its end. The update is sent from these bytes, so what
// is sent is what was checked, and no read of the file can stall the update.
// With a limit, only the file's first bytes, up to that many.
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& utf8Path,
                                                       std::size_t limit = SIZE_MAX);

enum class MessageRead : std::uint8_t
{
    message = 0x00,
    // A byte other than 0xF0, or none at all, where a message must begin.
    noMessageStart = 0xFC,
    // The body reached 8192 bytes without 0xF7, or the source ended inside it.
    unterminated = 0xFD,
};

// Splits a source into messages the way the transfer sends them: 0xF0, then
// every byte up to the first 0xF7. A 0xF0 inside a body is just a body byte.
// Only the current message is held.
class MessageReader
{
public:
    explicit MessageReader(ByteSource& source) : source(source) {}

    // Reads the message starting at the source's position. After an error the
    // source has consumed the bytes looked at and message() is empty.
    MessageRead next();

    // 0xF0, the body, 0xF7; valid until the next call to next().
    Bytes message() const { return Bytes(buffer.data(), size); }
    Bytes body() const;
    // Message byte 4; a body shorter than four bytes has no command.
    std::optional<std::uint8_t> command() const;
    bool isEndMessage() const { return command() == command::firmwareEnd; }

private:
    ByteSource& source;
    std::array<std::uint8_t, updatefile::maxMessageSize> buffer{};
    std::size_t size = 0;
};

enum class UpdateFileCheck
{
    accepted,
    cannotOpen,
    notUpdateFile,
};

// Which rule a refused file broke, and where: the first fault the check met.
struct UpdateFileRefusal
{
    enum class Rule : std::uint8_t
    {
        none, // not refused
        emptyFile,
        // Fewer than 16 bytes, all of them a start message's so far.
        tooShort,
        // The file does not begin with F0 3E 22 ?? 15: not a Quor update file at all.
        notQuorFile,
        // The last nine bytes are not F0 3E 22 11 16 ..: cut short, or more follows.
        noEndMessage,
        // Where a message must begin there is a byte other than 0xF0.
        noMessageStart,
        // No 0xF7 within the largest message, or before the file ends.
        noMessageEnd,
        // A message shorter than the framing, or without F0 3E 22.
        notQuorMessage,
        // A byte from 0x80 up between a message's F0 and its F7.
        byteAbove7F,
        // An end message with more of the file after it.
        endMessageNotLast,
    };

    Rule rule = Rule::none;
    std::uint64_t message = 0; // 1 for the first message of the file
    std::uint64_t offset = 0;  // from the file's first byte; the message's start, or the byte's own
    std::uint8_t byte = 0;     // the byte found there (noMessageStart, byteAbove7F)
    std::uint64_t length = 0;  // the file's length (tooShort)
    bool atEndOfFile = false;  // noMessageEnd: the file ended inside the message

    friend bool operator==(const UpdateFileRefusal&, const UpdateFileRefusal&) = default;
};

// One line for the user under "That doesn't appear to be a Quor Update File.": which rule,
// which message, where. Empty for Rule::none.
std::string refusalReason(const UpdateFileRefusal& refusal);

struct UpdateFileInfo
{
    UpdateFileCheck outcome = UpdateFileCheck::notUpdateFile;
    FirmwareVersion version;     // file bytes 12 and 13; set only when accepted
    FileFingerprint fingerprint; // the bytes checked; set only when accepted
    UpdateFileRefusal refusal;   // set only when notUpdateFile
};

// True for a message a MIDI link carries to the synth as it stands: the
// protocol's F0 3E 22 <device> <command> framing, and every byte between its
// F0 and its F7 below 0x80. A receiver takes any byte from 0x80 up as a
// status byte that ends the SysEx there.
bool isCarriableMessage(Bytes message);

// Accepts a file only if
//  - its first 16 bytes read F0 3E 22 ?? 15 (byte 3 is not judged),
//  - its last 9 bytes read F0 3E 22 11 16 (bytes 5..8 are not judged),
//  - it is a run of back-to-back messages, each split as MessageReader does,
//    from its first byte to its last, each one carriable as it stands, and
//  - the first end message is the last message, so the transfer cannot stop
//    early and report success with part of the firmware unsent.
UpdateFileInfo checkUpdateFile(const std::string& utf8Path);
// Reads from offset 0 whatever the source's position; never cannotOpen.
UpdateFileInfo checkUpdateFile(ByteSource& source);
UpdateFileInfo checkUpdateFile(Bytes file);

// "v%x.%02x": v1.05, v1.10, v2.0a.
std::string versionText(std::uint8_t major, std::uint8_t minor);
inline std::string versionText(FirmwareVersion version)
{
    return versionText(version.major, version.minor);
}

// What the firmware page asks before an update from synthVersion to fileVersion.
std::string comparisonSentence(FirmwareVersion synthVersion, FirmwareVersion fileVersion);

} // namespace quor
