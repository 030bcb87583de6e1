// Hexadecimal, both ways, for the whole program. The hex line format of the received-data list:
// each byte as a blank and two upper-case hexadecimal digits (" 30 0A FF"); the receiver, the frame
// encoder, the list, the tools' logs and the tests all format and read lines with these, so there
// is one spelling of the format. Also the name of one byte in the tools' logs ("0xCC"), and the
// digits of hexadecimal numbers people type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trevalo
{

// Characters of a hex line per byte: a blank and two upper-case hex digits.
constexpr int kHexGroupLength = 3;

// The upper-case digit of the low four bits of nibble.
constexpr char HexDigit(unsigned nibble)
{
    return "0123456789ABCDEF"[nibble & 0x0Fu];
}

// Writes the group " XX" of byte to out[0..2].
constexpr void WriteHexGroup(char *out, std::uint8_t byte)
{
    out[0] = ' ';
    out[1] = HexDigit(byte >> 4u);
    out[2] = HexDigit(byte);
}

// Appends " XX" for one byte.
inline void AppendHexGroup(std::string &line, std::uint8_t byte)
{
    char group[kHexGroupLength];
    WriteHexGroup(group, byte);
    line.append(group, kHexGroupLength);
}

// The hex line of bytes: one group per byte, empty for no bytes.
std::string HexLine(std::string_view bytes);

// Value of an upper-case hex digit ('0'-'9', 'A'-'F'); -1 for any other character, lower case
// included: a line in the list's own form reads back exactly as it was written.
constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Value of a hex digit in either letter case; -1 for any other character. For text people type
// (code texts, scripts, commands), not for lines read back.
constexpr int HexDigitValueAnyCase(char c)
{
    return HexDigitValue(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
}

// "0xCC": how the tools' logs and listings name one byte.
inline std::string ByteName(std::uint8_t byte)
{
    return {'0', 'x', HexDigit(byte >> 4u), HexDigit(byte)};
}

// Reads a hex line back into its bytes, replacing bytes' contents. Returns false, with bytes
// unspecified, for any text that HexLine could not have made (a missing blank, a lower-case or
// other character, a group cut short).
bool ParseHexLine(std::string_view line, std::string &bytes);

} // namespace trevalo
