#pragma once

// Where the bytes of an update file come from: memory, or a file or stream
// read in blocks. The check, the digest and the transfer all read through it.

#include "core/SysEx.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quor
{

// A file as the transfer reads it: the accepted file's bytes in memory, or a
// file read in blocks (openFileByteSource).
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    // The next byte, or nothing at the end of the source or on a read error.
    virtual std::optional<std::uint8_t> readByte() = 0;
    // Length of the whole source in bytes.
    virtual std::uint64_t length() const = 0;
    // Offset of the byte the next readByte() returns.
    virtual std::uint64_t position() const = 0;
    // Moves to an offset from the start; false if the source cannot go there.
    virtual bool seek(std::uint64_t offset) = 0;

    struct Run
    {
        std::size_t copied = 0;
        bool stopped = false; // the stop byte was found (and consumed, not copied)
    };
    // Copies bytes into out up to the first stop byte. Returns with stopped
    // false once out is full, before looking at the next byte, or at the end of
    // the source. Byte by byte here; buffered sources scan in blocks.
    virtual Run readUntil(std::uint8_t stop, std::span<std::uint8_t> out);
};

class MemoryByteSource final : public ByteSource
{
public:
    explicit MemoryByteSource(Bytes data) : data(data) {}

    std::optional<std::uint8_t> readByte() override;
    std::uint64_t length() const override { return data.size(); }
    std::uint64_t position() const override { return next; }
    bool seek(std::uint64_t offset) override;
    Run readUntil(std::uint8_t stop, std::span<std::uint8_t> out) override;

private:
    Bytes data;
    std::size_t next = 0;
};

// A source that reads what lies beneath (a file, a framework stream) in blocks
// into a fixed buffer of its own, so that a byte costs an index step rather
// than a call into the file. Its position is the byte handed out next; the
// block beneath may reach further.
class BlockByteSource : public ByteSource
{
public:
    static constexpr std::size_t defaultBlockSize = 64 * 1024;

    std::optional<std::uint8_t> readByte() final;
    std::uint64_t position() const final { return blockStart + index; }
    bool seek(std::uint64_t offset) final;
    Run readUntil(std::uint8_t stop, std::span<std::uint8_t> out) final;

protected:
    // startOffset: where what lies beneath stands now.
    explicit BlockByteSource(std::uint64_t startOffset = 0, std::size_t blockSize = defaultBlockSize);

    // Reads up to out.size() bytes from where what lies beneath stands; 0 at
    // its end or on a read error.
    virtual std::size_t readBlock(std::span<std::uint8_t> out) = 0;
    // Moves what lies beneath to an offset no greater than length().
    virtual bool moveTo(std::uint64_t offset) = 0;

private:
    bool refill();

    std::vector<std::uint8_t> block;
    std::uint64_t blockStart = 0; // offset of block[0]; what lies beneath stands at blockStart + filled
    std::size_t filled = 0;
    std::size_t index = 0;
};

} // namespace quor
