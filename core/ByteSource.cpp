/*
 * Reads bytes one at a time or in runs up to a stop byte, from memory or through a buffer refilled
 * block by block. Both sources share scanUntil for runs, and each then moves its own cursor by the
 * bytes consumed. In the block source a read that finds the buffer used up calls refill, while
 * seek stays within the buffer when it can.
 */
#include "core/ByteSource.h"

#include <algorithm>

namespace quor
{

ByteSource::Run ByteSource::readUntil(std::uint8_t stop, std::span<std::uint8_t> out)
{
    Run run;
    while (run.copied < out.size())
    {
        const auto byte = readByte();
        if (!byte)
            return run;
        if (*byte == stop)
        {
            run.stopped = true;
            return run;
        }
        out[run.copied++] = *byte;
    }
    return run;
}

namespace
{
// Copies from available into out up to the first stop byte, as
// ByteSource::readUntil does; consumed counts the stop byte when found.
ByteSource::Run scanUntil(std::uint8_t stop, Bytes available, std::span<std::uint8_t> out,
                          std::size_t& consumed)
{
    // The search stops where out ends, so a stop byte just past it stays unread: with out of 4 and
    // the stop byte at index 4, this copies 4 with stopped false, and the next call copies 0 with
    // stopped true.
    const auto window = available.first(std::min(available.size(), out.size()));
    const auto found = std::find(window.begin(), window.end(), stop);
    const auto copied = static_cast<std::size_t>(found - window.begin());
    std::copy(window.begin(), found, out.begin());
    const bool stopped = found != window.end();
    consumed = copied + (stopped ? 1 : 0);
    return {copied, stopped};
}
} // namespace

std::optional<std::uint8_t> MemoryByteSource::readByte()
{
    if (next >= data.size())
        return std::nullopt;
    return data[next++];
}

bool MemoryByteSource::seek(std::uint64_t offset)
{
    // An offset equal to the size is accepted and leaves the source at its end.
    if (offset > data.size())
        return false;
    next = static_cast<std::size_t>(offset);
    return true;
}

ByteSource::Run MemoryByteSource::readUntil(std::uint8_t stop, std::span<std::uint8_t> out)
{
    std::size_t consumed = 0;
    const auto run = scanUntil(stop, data.subspan(std::min(next, data.size())), out, consumed);
    next += consumed;
    return run;
}

// A block size of 0 becomes 1, since an empty buffer could never be refilled.
BlockByteSource::BlockByteSource(std::uint64_t startOffset, std::size_t blockSize)
    : block(std::max<std::size_t>(1, blockSize)), blockStart(startOffset)
{
}

std::optional<std::uint8_t> BlockByteSource::readByte()
{
    if (index == filled && !refill())
        return std::nullopt;
    return block[index++];
}

bool BlockByteSource::seek(std::uint64_t offset)
{
    // The first comparison keeps the unsigned subtraction from wrapping. An offset at the very end
    // of the block needs no move, because the next read refills from there.
    if (offset >= blockStart && offset - blockStart <= filled)
    {
        index = static_cast<std::size_t>(offset - blockStart);
        return true;
    }
    if (offset > length() || !moveTo(offset))
        return false;
    blockStart = offset;
    index = filled = 0;
    return true;
}

ByteSource::Run BlockByteSource::readUntil(std::uint8_t stop, std::span<std::uint8_t> out)
{
    Run run;
    while (run.copied < out.size())
    {
        if (index == filled && !refill())
            return run;
        std::size_t consumed = 0;
        const auto part =
            scanUntil(stop, Bytes(block.data() + index, filled - index), out.subspan(run.copied), consumed);
        index += consumed;
        run.copied += part.copied;
        if (part.stopped)
        {
            run.stopped = true;
            return run;
        }
    }
    return run;
}

// What lies beneath stands at blockStart + filled, so the next block follows on.
bool BlockByteSource::refill()
{
    // blockStart must advance before filled is cleared. At the end filled stays 0, so further
    // calls leave the position unchanged.
    blockStart += filled;
    index = filled = 0;
    filled = std::min(readBlock(block), block.size());
    return filled > 0;
}

} // namespace quor
