/*
 * Converts between raw bytes and the spaced hex line, in both directions, with one fixed-width
 * group per byte.
 */
#include "hex.h"

namespace trevalo
{

std::string HexLine(std::string_view bytes)
{
    std::string line(bytes.size() * kHexGroupLength, ' ');
    char *out = line.data();
    for (const char c : bytes) {
        WriteHexGroup(out, static_cast<std::uint8_t>(c));
        out += kHexGroupLength;
    }
    return line;
}

bool ParseHexLine(std::string_view line, std::string &bytes)
{
    bytes.clear();
    // Whole groups only: this keeps line[i + 1] and line[i + 2] in range below. An empty line
    // passes and gives no bytes.
    if (line.size() % kHexGroupLength != 0)
        return false;
    bytes.reserve(line.size() / kHexGroupLength);
    for (std::size_t i = 0; i < line.size(); i += kHexGroupLength) {
        const int high = HexDigitValue(line[i + 1]);
        const int low = HexDigitValue(line[i + 2]);
        if (line[i] != ' ' || high < 0 || low < 0)
            return false;
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

} // namespace trevalo
