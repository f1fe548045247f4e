/*
 * Decides whether a file is a firmware update that can be sent, and splits it into the messages to
 * send. A check reads the first sixteen bytes, then the tail, then walks the whole file message by
 * message while hashing it; the first fault found ends the check and is kept as a rule with its
 * place, which is later turned into a sentence for the user. An accepted file yields its version,
 * length and digest. The steps share one byte source and each seeks to where it needs to be, so
 * their order can matter for the position but not for what they read.
 */
#include "core/UpdateFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

namespace quor
{

namespace
{

// A file on disk as a byte source. The base class asks for blocks and moves through the two
// private overrides; open must have succeeded before either is of use.
class FileByteSource final : public BlockByteSource
{
public:
    bool open(const std::filesystem::path& path)
    {
        std::error_code error;
        // A FIFO would block the open and a directory opens but cannot be read.
        if (!std::filesystem::is_regular_file(path, error))
            return false;
        stream.open(path, std::ios::binary);
        if (!stream.is_open())
            return false;
        // The length is measured once, by seeking to the end, and stays at that value even if the
        // file grows or shrinks while it is open.
        stream.seekg(0, std::ios::end);
        const auto end = stream.tellg();
        stream.seekg(0, std::ios::beg);
        if (!stream || end < 0)
            return false;
        size = static_cast<std::uint64_t>(end);
        return true;
    }

    std::uint64_t length() const override { return size; }

private:
    std::size_t readBlock(std::span<std::uint8_t> out) override
    {
        stream.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
        // A read that reaches the end of the file sets the stream's fail bit but still delivers
        // bytes, so the count decides and not the stream state. Zero stands for both the end and a
        // read error.
        const auto got = stream.gcount();
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

    bool moveTo(std::uint64_t offset) override
    {
        // A short read leaves the fail bit set, and seekg does nothing on a failed stream; without
        // the clear, no seek would work once the end had been reached.
        stream.clear();
        stream.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        return static_cast<bool>(stream);
    }

    std::ifstream stream;
    std::uint64_t size = 0;
};

// Fills the whole array or returns false; after a false the array holds the bytes that did arrive,
// followed by its old contents.
template <std::size_t N> bool readExactly(ByteSource& source, std::array<std::uint8_t, N>& out)
{
    for (auto& byte : out)
    {
        const auto read = source.readByte();
        if (!read)
            return false;
        byte = *read;
    }
    return true;
}

using Head = std::array<std::uint8_t, updatefile::headSize>;
using Rule = UpdateFileRefusal::Rule;

// The zero defaults serve the rules that concern the file as a whole, since messages are numbered
// from 1. Length and atEndOfFile are set afterwards by the callers that need them.
UpdateFileRefusal refusal(Rule rule, std::uint64_t message = 0, std::uint64_t offset = 0,
                          std::uint8_t byte = 0)
{
    UpdateFileRefusal result;
    result.rule = rule;
    result.message = message;
    result.offset = offset;
    result.byte = byte;
    return result;
}

// The first 16 bytes: F0 3E 22 ?? 15. Judges the bytes that are there before
// it counts them, so a text file reads as no Quor file rather than a short one.
std::optional<UpdateFileRefusal> headFault(ByteSource& source, Head& head)
{
    std::size_t got = 0;
    for (; got < head.size(); ++got)
    {
        const auto byte = source.readByte();
        if (!byte)
            break;
        head[got] = *byte;
    }
    if (got == 0)
        return refusal(Rule::emptyFile);
    const std::pair<std::size_t, std::uint8_t> wanted[] = {{0, sysex::start},
                                                           {1, sysex::manufacturer},
                                                           {2, sysex::model},
                                                           {sysex::commandByte, command::firmwareStart}};
    // Only bytes that were read are compared. A file of just F0 3E passes this loop and is
    // reported as too short with length 2, while one that starts with a letter is refused here
    // whatever its length.
    for (const auto& [index, value] : wanted)
        if (index < got && head[index] != value)
            return refusal(Rule::notQuorFile);
    if (got < head.size())
    {
        auto result = refusal(Rule::tooShort);
        result.length = got;
        return result;
    }
    return std::nullopt;
}

// Update files address their end message to the default device, 0x11.
bool endsLikeUpdateFile(ByteSource& source, std::uint64_t length)
{
    std::array<std::uint8_t, updatefile::tailSize> tail{};
    // The length test must come first: the subtraction is unsigned and would wrap round for a file
    // shorter than the tail.
    return length >= tail.size() && source.seek(length - tail.size()) && readExactly(source, tail) &&
           tail[0] == sysex::start && tail[1] == sysex::manufacturer && tail[2] == sysex::model &&
           tail[sysex::deviceByte] == sysex::defaultDeviceId &&
           tail[sysex::commandByte] == command::firmwareEnd;
}

// Marks a fault that has no single byte to point at; no index into a message can reach this value.
constexpr std::size_t framingOnly = std::numeric_limits<std::size_t>::max();

// Why a message as MessageReader split it cannot be carried: framingOnly for
// a missing or short framing, else the index of its first byte from 0x80 up.
std::optional<std::size_t> carriageFault(Bytes message)
{
    // The size is tested first because front, back and the fixed indexes need those bytes to
    // exist. The shortest message let through has six bytes: bytes 0 to 4 and the closing F7.
    if (message.size() < sysex::commandByte + 2 || message.front() != sysex::start ||
        message.back() != sysex::end || message[1] != sysex::manufacturer || message[2] != sysex::model)
        return framingOnly;
    const auto last = message.end() - 1;
    // The search leaves out the first and last bytes, as F0 and F7 are themselves above 0x7F. The
    // result still counts from the start of the message, so the caller can add it to the message's
    // offset: a fault at index 7 of a message at offset 16 is reported at 23.
    const auto high = std::find_if(message.begin() + 1, last, [](std::uint8_t byte) { return byte >= 0x80; });
    if (high != last)
        return static_cast<std::size_t>(high - message.begin());
    return std::nullopt;
}

// The transfer stops at the first end message, so that message must close the
// file. The run is the whole file, so its digest is the file's. On a fault,
// says which message broke which rule.
std::optional<Digest> wholeMessageRunDigest(ByteSource& source, std::uint64_t length,
                                            UpdateFileRefusal& fault)
{
    if (!source.seek(0))
    {
        fault = refusal(Rule::notQuorFile);
        return std::nullopt;
    }
    MessageReader reader(source);
    Sha256 sha;
    for (std::uint64_t index = 1;; ++index)
    {
        // Taken before the read, which moves the source on; faults are reported by where their
        // message begins.
        const auto offset = source.position();
        const auto read = reader.next();
        if (read == MessageRead::noMessageStart)
        {
            // The byte looked at is gone from the reader; read it again for the user.
            const auto byte = source.seek(offset) ? source.readByte() : std::nullopt;
            // With no byte to read, the file ended neatly between two messages, so what is missing
            // is the end message and not a start byte.
            fault = byte ? refusal(Rule::noMessageStart, index, offset, *byte) : refusal(Rule::noEndMessage);
            return std::nullopt;
        }
        if (read == MessageRead::unterminated)
        {
            fault = refusal(Rule::noMessageEnd, index, offset);
            // Tells a message cut off by the end of the file from one that ran past the longest
            // size allowed; the two get different sentences.
            fault.atEndOfFile = source.position() >= length;
            return std::nullopt;
        }
        const auto message = reader.message();
        if (const auto at = carriageFault(message))
        {
            fault = *at == framingOnly ? refusal(Rule::notQuorMessage, index, offset)
                                       : refusal(Rule::byteAbove7F, index, offset + *at, message[*at]);
            return std::nullopt;
        }
        sha.update(message);
        if (reader.isEndMessage())
        {
            if (source.position() != length)
            {
                fault = refusal(Rule::endMessageNotLast, index, offset);
                return std::nullopt;
            }
            return sha.finish();
        }
    }
}

} // namespace

std::unique_ptr<ByteSource> openFileByteSource(const std::string& utf8Path)
{
    try
    {
        auto source = std::make_unique<FileByteSource>();
        // Going through u8string makes the path read as UTF-8 on every platform; on Windows a
        // plain char string would be taken in the system's code page.
        if (!source->open(std::filesystem::path(std::u8string(utf8Path.begin(), utf8Path.end()))))
            return nullptr;
        return source;
    }
    catch (const std::exception&)
    {
        // A path the platform cannot represent, or no memory for the buffer.
        return nullptr;
    }
}

MessageRead MessageReader::next()
{
    // Cleared first, so that after a failed read body gives nothing and command gives nullopt
    // instead of the previous message's bytes.
    size = 0;
    const auto first = source.readByte();
    if (!first || *first != sysex::start)
        return MessageRead::noMessageStart;

    // The body is copied from index 1 on, which keeps index 0 for the start byte. The end byte is
    // not among the copied ones and is put back below: F0 10 20 F7 copies two bytes, writes F7 at
    // index 3 and has size 4.
    const auto run = source.readUntil(sysex::end, std::span(buffer).subspan(1, updatefile::maxBodySize));
    // A full body must be followed by its 0xF7; any other byte would be the 8192nd.
    if (!run.stopped && (run.copied < updatefile::maxBodySize || source.readByte() != sysex::end))
        return MessageRead::unterminated;
    const auto bodySize = run.copied;
    buffer[0] = sysex::start;
    buffer[1 + bodySize] = sysex::end;
    size = bodySize + 2;
    return MessageRead::message;
}

Bytes MessageReader::body() const
{
    // Without the test, the unsigned subtraction would wrap when no message is held.
    return size < 2 ? Bytes() : Bytes(buffer.data() + 1, size - 2);
}

std::optional<std::uint8_t> MessageReader::command() const
{
    // Message bytes 0 to 4 and the closing 0xF7: a body of at least four bytes.
    if (size < sysex::commandByte + 2)
        return std::nullopt;
    return buffer[sysex::commandByte];
}

bool isCarriableMessage(Bytes message)
{
    return !carriageFault(message);
}

UpdateFileInfo checkUpdateFile(ByteSource& source)
{
    const auto refused = [](UpdateFileRefusal fault)
    {
        UpdateFileInfo info;
        info.refusal = fault;
        return info;
    };
    // Filled by the head check and kept, because the version of an accepted file is read from
    // these bytes at the end.
    Head head{};
    if (!source.seek(0))
        return refused(refusal(Rule::notQuorFile));
    if (const auto fault = headFault(source, head))
        return refused(*fault);
    const auto length = source.length();
    // Looking at the tail before the full walk lets a file that was cut short be refused without
    // reading all of it.
    if (!endsLikeUpdateFile(source, length))
        return refused(refusal(Rule::noEndMessage));
    UpdateFileRefusal fault;
    const auto digest = wholeMessageRunDigest(source, length, fault);
    if (!digest)
        return refused(fault);
    // The length and digest together form the fingerprint that a transfer can later compare the
    // file with; the refusal stays empty.
    return {UpdateFileCheck::accepted,
            {head[updatefile::versionMajorByte], head[updatefile::versionMinorByte]},
            {length, *digest},
            {}};
}

UpdateFileInfo checkUpdateFile(Bytes file)
{
    MemoryByteSource source(file);
    return checkUpdateFile(source);
}

UpdateFileInfo checkUpdateFile(const std::string& utf8Path)
{
    const auto source = openFileByteSource(utf8Path);
    // A file that cannot be opened has its own outcome, apart from a refusal, as nothing in it has
    // been judged.
    if (!source)
        return {UpdateFileCheck::cannotOpen, {}, {}, {}};
    return checkUpdateFile(*source);
}

std::string refusalReason(const UpdateFileRefusal& refusal)
{
    const auto number = [](std::uint64_t value) { return std::to_string(value); };
    const auto hexByte = [](std::uint8_t value)
    {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
        return std::string(text);
    };
    // Opening words shared by the sentences that blame a whole message. The offset is that
    // message's first byte, whereas for a byte above 0x7F it is the offset of that byte.
    const auto message = "Message " + number(refusal.message) + ", at offset " + number(refusal.offset);
    switch (refusal.rule)
    {
    case Rule::none:
        return {};
    case Rule::emptyFile:
        return "The file is empty.";
    case Rule::tooShort:
        return "The file is only " + number(refusal.length) +
               " bytes long, shorter than any Quor update file.";
    case Rule::notQuorFile:
        return "It is not a Quor update file at all: it does not begin with a firmware start message "
               "(F0 3E 22 .. 15).";
    case Rule::noEndMessage:
        return "It does not end with the firmware end message (F0 3E 22 11 16): it may have been cut short.";
    case Rule::noMessageStart:
        return "Offset " + number(refusal.offset) + " holds " + hexByte(refusal.byte) + " where message " +
               number(refusal.message) + " should begin with F0: nothing may stand between messages.";
    case Rule::noMessageEnd:
        return message + ", has no end byte F7 " +
               (refusal.atEndOfFile ? std::string("before the file ends.")
                                    : "within " + number(updatefile::maxMessageSize) +
                                          " bytes, the longest a message may be.");
    case Rule::notQuorMessage:
        return message + ", is not a Quor message (F0 3E 22, a device byte and a command).";
    case Rule::byteAbove7F:
        return "Byte " + hexByte(refusal.byte) + " at offset " + number(refusal.offset) + ", in message " +
               number(refusal.message) + ", is above 0x7F: a MIDI link would end the message there.";
    case Rule::endMessageNotLast:
        return message + ", is an end message, but more of the file follows: the update would stop there.";
    }
    // Reached only when the rule holds a value that no case names.
    return {};
}

std::string versionText(std::uint8_t major, std::uint8_t minor)
{
    char text[16];
    // Both bytes are printed as hex digits, the minor one padded to two: 0x01 and 0x05 give v1.05,
    // and 0x01 and 0x23 give v1.23, not v1.35.
    std::snprintf(text, sizeof text, "v%x.%02x", static_cast<unsigned>(major), static_cast<unsigned>(minor));
    return text;
}

std::string comparisonSentence(FirmwareVersion synthVersion, FirmwareVersion fileVersion)
{
    if (fileVersion == synthVersion)
        return "You have chosen the same version (" + versionText(fileVersion) + ") of FW! Proceed?";
    // Equal versions have already returned, so whatever is not newer is older.
    const char* direction = fileVersion > synthVersion ? "upgrade" : "downgrade";
    return std::string("Ready to ") + direction + " from " + versionText(synthVersion) + " to " +
           versionText(fileVersion);
}

} // namespace quor
