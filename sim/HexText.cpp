/*
 * Writes message bytes as hex text and parses such text back. The parser takes a looser form than
 * the writer makes, so what hexText gives for one or more bytes parses to the same bytes.
 */
#include "HexText.h"

namespace quor::sim
{

std::string hexText(Bytes bytes)
{
    constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const auto byte : bytes)
    {
        if (!text.empty())
            text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

namespace
{
int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<ByteVector> parseHexBytes(std::string_view text)
{
    ByteVector bytes;
    // The first digit of a pair while it waits for the second, or -1 between bytes. For "3E" it
    // holds 3, then 3 << 4 | 14 gives 0x3E.
    int high = -1;
    for (const char c : text)
    {
        if (c == ' ' || c == '\t' || c == ',')
        {
            // A separator may not split a byte's two digits.
            if (high >= 0)
                return std::nullopt;
            continue;
        }
        const int value = hexDigitValue(c);
        if (value < 0)
            return std::nullopt;
        if (high < 0)
        {
            high = value;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
        high = -1;
    }
    // A digit still waiting here means an odd count.
    if (high >= 0 || bytes.empty())
        return std::nullopt;
    return bytes;
}

} // namespace quor::sim
