/*
 * Wires one SynthState and one DumpRecord into the same DispatchTargets, so a message given to
 * handle can reach both. playSession mixes messages the record must keep with ones it must skip
 * and returns the kept bytes, for comparison with dumps.bytes(). SetUp hooks up the change counter
 * and makes the folder before each test, and TearDown removes it.
 */
#pragma once

// A session's worth of dumps through the dispatcher into a record, and a
// folder of its own to save them in.

#include <gtest/gtest.h>

#include "core/Dispatcher.h"
#include "core/DumpRecord.h"
#include "core/SynthState.h"
#include "core/SysExWriters.h"
#include "support/SynthReplies.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace quor::fixtures
{
namespace fs = std::filesystem;

inline ByteVector nameOf(const char* name22)
{
    return ByteVector(name22, name22 + patchNameLength);
}

inline ByteVector badChecksum(ByteVector m)
{
    m[m.size() - 2] ^= 0x01;
    return m;
}

inline ByteVector readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end-of-stream iterator, so a file that cannot be opened reads as no
    // bytes.
    return ByteVector(std::istreambuf_iterator<char>(in), {});
}

struct DumpRecordFixture : testing::Test
{
    SynthState state;
    DumpRecord dumps;
    int changes = 0;
    // Name requests set off by slot dumps are thrown away; the tests supply the replies
    // themselves.
    RequestContext requestContext{[] { return std::uint8_t{0x11}; }, [](Bytes) {}};
    DispatchTargets targets{&state, &requestContext, nullptr, &dumps};
    fs::path folder;

    void SetUp() override
    {
        dumps.changed = [this] { ++changes; };
        // The random suffix keeps runs that share the temporary directory apart.
        folder = fs::temp_directory_path() / ("quor-dump-record-" + std::to_string(std::random_device{}()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        // Restores the owner's rights first, since remove_all cannot empty a folder left
        // read-only.
        fs::permissions(folder, fs::perms::owner_all);
        fs::remove_all(folder);
    }

    void handle(const ByteVector& m) { handleAcceptedMessage(targets, Bytes(m)); }

    // A session's worth of traffic; returns the bytes that should be kept.
    ByteVector playSession()
    {
        ByteVector patch(patchSize, 0x10);
        const auto name = nameOf("Glass Bells           ");
        // The 22 characters take bytes 202 to 223, where patchNameOf finds them.
        std::copy(name.begin(), name.end(), patch.begin() + 202);
        const ByteVector accepted[] = {
            writePatchDump(0x11, editBufferBank, 0, patch),
            writeSlotDump(0x11, 3, recordFor(1, 5)),
            writeSlotDump(0x11, 9, recordFor(2, 7)),
            writePatchNameReply(0x11, 1, 5, nameOf("Warm Pad              ")),
        };
        const ByteVector dropped[] = {
            writePatchDump(0x11, 0x05, 0, patch),                        // not the edit buffer
            badChecksum(writePatchDump(0x11, editBufferBank, 0, patch)), // bad checksum
            badChecksum(writePatchNameReply(0x11, 2, 7, nameOf("Lost Name             "))),
            writeSystemInfoReply(0x11, SystemInfo{0x0102, 0x0110, 2, 0x7FFF}), // not a dump
        };
        // The reply for 1/5 must follow the dump of slot 3, because a name only reaches slots that
        // already refer to its location.
        handle(accepted[0]);
        handle(dropped[0]);
        handle(accepted[1]);
        handle(dropped[1]);
        handle(accepted[2]);
        handle(dropped[2]);
        handle(accepted[3]);
        handle(dropped[3]);
        ByteVector expected;
        for (const auto& m : accepted)
            expected.insert(expected.end(), m.begin(), m.end());
        return expected;
    }
};
} // namespace quor::fixtures
