/*
 * Checks hex text both ways: what hexText prints parses back to the same bytes, and parseHexBytes
 * takes several spacings and either letter case.
 */
#include "HexText.h"

#include <gtest/gtest.h>

using namespace quor;
using namespace quor::sim;

TEST(HexText, EveryByteValueRoundTrips)
{
    ByteVector all;
    for (int value = 0; value < 256; ++value)
        all.push_back(static_cast<std::uint8_t>(value));
    const auto text = hexText(all);
    EXPECT_EQ(text.substr(0, 12), "00 01 02 03 ");
    EXPECT_EQ(text.substr(text.size() - 5), "FE FF");
    EXPECT_EQ(parseHexBytes(text), all);
}

TEST(HexText, ParsesTheFormsScriptsWrite)
{
    const ByteVector request{0xF0, 0x3E, 0x22, 0x11, 0x34, 0x00, 0x00, 0x00, 0xF7};
    for (const char* text : {"F0 3E 22 11 34 00 00 00 F7", "f03e2211340000 00f7",
                             "F0,3E,22,11,34,00,00,00,F7", "  F0 3E 22 11 34 00 00 00 F7\t"})
        EXPECT_EQ(parseHexBytes(text), request) << text;
    // Refused are text without a byte, an odd digit count, a byte split by a space and a 0x
    // prefix.
    for (const char* text : {"", " ", "F", "F0 3", "F 0", "G0", "0xF0"})
        EXPECT_FALSE(parseHexBytes(text)) << text;
    EXPECT_EQ(hexText({}), "");
}
