#pragma once

#include <juce_core/juce_core.h>

#include "core/UpdateFile.h"

#include <algorithm>

// An update file as the worker reads it: a framework stream (a FileInputStream
// in the app), read in blocks into the source's own buffer, so the worker
// spends no call into the stream per byte between an ack and the next send.
class StreamByteSource final : public quor::BlockByteSource
{
public:
    explicit StreamByteSource(juce::InputStream& streamToUse, std::size_t blockSize = defaultBlockSize)
        : BlockByteSource(static_cast<std::uint64_t>(std::max<juce::int64>(0, streamToUse.getPosition())),
                          blockSize),
          stream(streamToUse)
    {
    }

    std::uint64_t length() const override
    {
        return static_cast<std::uint64_t>(std::max<juce::int64>(0, stream.getTotalLength()));
    }

private:
    std::size_t readBlock(std::span<std::uint8_t> out) override
    {
        const auto wanted = static_cast<int>(std::min<std::size_t>(out.size(), 1 << 30));
        const auto got = stream.read(out.data(), wanted);
        return got > 0 ? std::min(static_cast<std::size_t>(got), out.size()) : 0;
    }
    bool moveTo(std::uint64_t offset) override
    {
        return stream.setPosition(static_cast<juce::int64>(offset));
    }

    juce::InputStream& stream;
};
