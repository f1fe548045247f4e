/*
 * Checks the SHA-256 digest against known answers, then with the same data cut into pieces of
 * different sizes, and last through a byte source whose result must equal the in-memory one. In
 * the hash tests each object takes its input through update and is closed by a single finish.
 */
#include "core/FileDigest.h"

#include "core/UpdateFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace quor;

namespace
{
std::string hex(const Digest& digest)
{
    std::string text;
    for (const auto byte : digest)
    {
        // Room for two hex digits and the terminator that snprintf adds.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(byte));
        text += pair;
    }
    return text;
}

Bytes bytesOf(const std::string& text)
{
    // This is a view and not a copy, so the string must outlive it.
    return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
} // namespace

// Published test vectors, around the lengths where padding spills into a second block.
TEST(Sha256, MatchesTheStandardVectors)
{
    const struct
    {
        std::string input;
        const char* digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& v : vectors)
    {
        // Keeps the million-character input out of the failure message.
        SCOPED_TRACE(v.input.substr(0, 20));
        Sha256 whole;
        whole.update(bytesOf(v.input));
        EXPECT_EQ(hex(whole.finish()), v.digest);
    }
}

TEST(Sha256, GivesTheSameDigestWhateverThePieces)
{
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    const auto expected = fingerprintOf(Bytes(data)).digest;
    // A block is 64 bytes and padding needs at least 9, so 55 bytes still fit one block and 56 do
    // not. 63, 64 and 65 lie around the block edge, and 129 is two blocks and one byte.
    for (const std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 129u})
    {
        SCOPED_TRACE(piece);
        Sha256 sha;
        // The last piece is cut to what is left: 300 bytes in pieces of 129 go in as 129, 129 and
        // 42.
        for (std::size_t at = 0; at < data.size(); at += piece)
            sha.update(Bytes(data).subspan(at, std::min(piece, data.size() - at)));
        EXPECT_EQ(sha.finish(), expected);
    }
}

TEST(FileFingerprint, ReadsTheWholeSourceFromItsStart)
{
    std::vector<std::uint8_t> data(70000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i % 251); // stop bytes included
    MemoryByteSource source(data);
    // Moves the source off its start, so a fingerprint taken from the current position would cover
    // only 68766 of the 70000 bytes.
    source.seek(1234);
    const auto read = fingerprintOf(source);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, fingerprintOf(Bytes(data)));
    EXPECT_EQ(read->size, data.size());
}
