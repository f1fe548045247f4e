/*
 * Computes SHA-256 incrementally and uses it to fingerprint a byte source or a block of memory.
 * update cuts its input into 64-byte blocks for compressBlock and keeps the remainder in pending;
 * finish pads that remainder through update itself and writes out the state. Both fingerprintOf
 * overloads run on this one class, so the same bytes give the same fingerprint by either route.
 */
#include "core/FileDigest.h"

#include "core/ByteSource.h"

#include <algorithm>
#include <vector>

namespace quor
{

namespace
{
constexpr std::array<std::uint32_t, 64> roundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// bits must stay between 1 and 31, since 0 would shift by 32, which is undefined; the callers use
// 2 to 25.
constexpr std::uint32_t rotateRight(std::uint32_t value, int bits)
{
    return (value >> bits) | (value << (32 - bits));
}
} // namespace

Sha256::Sha256()
    : state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
{
}

void Sha256::compressBlock(const std::uint8_t* block)
{
    std::array<std::uint32_t, 64> w{};
    // Words are read big-endian whatever the host: bytes 01 02 03 04 become 0x01020304. The casts
    // come before the shifts because a byte would otherwise promote to signed int.
    for (std::size_t i = 0; i < 16; ++i)
        w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 |
               static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<std::uint32_t>(block[4 * i + 2]) << 8 |
               static_cast<std::uint32_t>(block[4 * i + 3]);
    for (std::size_t i = 16; i < 64; ++i)
    {
        const auto s0 = rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const auto s1 = rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }

    // These are copies, so state keeps its old value through the rounds and the result can be
    // added to it at the end. The unsigned sums wrap modulo 2^32, as the algorithm requires.
    auto [a, b, c, d, e, f, g, h] = state;
    for (std::size_t i = 0; i < 64; ++i)
    {
        const auto s1 = rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
        const auto choice = (e & f) ^ (~e & g);
        const auto t1 = h + s1 + choice + roundConstants[i] + w[i];
        const auto s0 = rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
        const auto majority = (a & b) ^ (a & c) ^ (b & c);
        const auto t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const std::array<std::uint32_t, 8> added{a, b, c, d, e, f, g, h};
    for (std::size_t i = 0; i < state.size(); ++i)
        state[i] += added[i];
}

void Sha256::update(Bytes data)
{
    totalBytes += data.size();
    std::size_t used = 0;
    // A partial block from an earlier call is filled first. With 60 bytes pending and 10 fed, 4
    // complete the block and the other 6 become the new remainder.
    if (pendingSize > 0)
    {
        used = std::min(data.size(), pending.size() - pendingSize);
        std::copy_n(data.begin(), used, pending.begin() + static_cast<std::ptrdiff_t>(pendingSize));
        pendingSize += used;
        // Returning here keeps the tail copy below from overwriting the pending bytes and their
        // count.
        if (pendingSize < pending.size())
            return;
        compressBlock(pending.data());
        pendingSize = 0;
    }
    // Whole blocks are compressed straight from the input without passing through pending.
    for (; data.size() - used >= pending.size(); used += pending.size())
        compressBlock(data.data() + used);
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(used), data.end(), pending.begin());
    pendingSize = data.size() - used;
}

Digest Sha256::finish()
{
    // Taken before the padding is fed, because update adds the padding to totalBytes as well.
    const std::uint64_t totalBits = totalBytes * 8;
    // 0x80, zeros up to 56 bytes into a block, then the length in bits.
    std::array<std::uint8_t, 72> padding{};
    padding[0] = 0x80;
    // The count includes the 0x80 byte. With 3 bytes pending it is 53, and 3 + 53 + 8 fills one
    // block; with 56 pending the length no longer fits, so it is 64 and two blocks are filled.
    // That case needs the full 72 bytes of padding.
    const std::size_t zeros = (pendingSize < 56 ? 56 : 120) - pendingSize;
    for (int i = 0; i < 8; ++i)
        padding[zeros + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(totalBits >> (56 - 8 * i));
    // The padded input ends on a block boundary, so this call compresses everything and leaves
    // nothing pending.
    update(Bytes(padding.data(), zeros + 8));

    Digest digest{};
    for (std::size_t i = 0; i < state.size(); ++i)
        for (std::size_t j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * j));
    return digest;
}

std::optional<FileFingerprint> fingerprintOf(ByteSource& source, const std::function<bool()>& stop)
{
    if (!source.seek(0))
        return std::nullopt;
    Sha256 sha;
    std::uint64_t size = 0;
    // readUntil hands over the buffered source's blocks without a call per byte;
    // the stop byte it consumes is put back into the digest in order.
    std::vector<std::uint8_t> buffer(16 * 1024);
    constexpr std::uint8_t anyStop = sysex::end;
    for (;;)
    {
        if (stop && stop())
            return std::nullopt;
        const auto run = source.readUntil(anyStop, buffer);
        sha.update(Bytes(buffer.data(), run.copied));
        size += run.copied;
        if (run.stopped)
        {
            sha.update(Bytes(&anyStop, 1));
            ++size;
        }
        else if (run.copied < buffer.size())
            break;
    }
    // A read that breaks off early leaves the loop just as the end of the source does; comparing
    // with the length tells them apart.
    if (size != source.length())
        return std::nullopt;
    return FileFingerprint{size, sha.finish()};
}

FileFingerprint fingerprintOf(Bytes data)
{
    Sha256 sha;
    sha.update(data);
    return {data.size(), sha.finish()};
}

} // namespace quor
