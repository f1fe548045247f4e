#pragma once

#include <juce_core/juce_core.h>

#include "firmware/UpdateFile.h"

#include <algorithm>

// An update file as the worker reads it: one byte at a time through a framework stream
// (a BufferedInputStream over the file in the app).
class StreamByteSource : public quor::ByteSource
{
public:
    explicit StreamByteSource(juce::InputStream& streamToUse) : stream(streamToUse) {}

    std::optional<std::uint8_t> readByte() override
    {
        std::uint8_t byte = 0;
        if (stream.read(&byte, 1) != 1)
            return std::nullopt;
        return byte;
    }
    std::uint64_t length() override
    {
        return static_cast<std::uint64_t>(std::max<juce::int64>(0, stream.getTotalLength()));
    }
    std::uint64_t position() override
    {
        return static_cast<std::uint64_t>(std::max<juce::int64>(0, stream.getPosition()));
    }
    bool seek(std::uint64_t offset) override { return stream.setPosition(static_cast<juce::int64>(offset)); }

private:
    juce::InputStream& stream;
};
