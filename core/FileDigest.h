#pragma once

// A fingerprint of an update file: its size and a SHA-256 digest of its bytes.
// The file is checked when it is loaded and opened again when the transfer
// starts; the fingerprint is what ties the bytes sent to the bytes checked.

#include "core/SysEx.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace quor
{

class ByteSource;

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4), fed in pieces of any size.
class Sha256
{
public:
    Sha256();
    void update(Bytes data);
    // The digest of everything fed so far; the object must not be fed afterwards.
    Digest finish();

private:
    void compressBlock(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state{};
    std::array<std::uint8_t, 64> pending{};
    std::size_t pendingSize = 0;
    std::uint64_t totalBytes = 0;
};

struct FileFingerprint
{
    std::uint64_t size = 0;
    Digest digest{};

    friend bool operator==(const FileFingerprint&, const FileFingerprint&) = default;
};

// The fingerprint of every byte of the source from offset 0, whatever its
// position; nothing when it cannot be read to its length, or when stop says
// so (asked between blocks, so that a long read can be left at once). Leaves
// the source at its end.
std::optional<FileFingerprint> fingerprintOf(ByteSource& source, const std::function<bool()>& stop = {});
FileFingerprint fingerprintOf(Bytes data);

} // namespace quor
