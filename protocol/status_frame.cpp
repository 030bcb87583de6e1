#include "status_frame.h"

#include <array>
#include <stdexcept>

namespace trevalo
{

namespace
{

char HexDigit(int nibble)
{
    return "0123456789ABCDEF"[nibble & 0x0F];
}

} // namespace

std::string EncodeStatusFrame(int item, int value)
{
    if (item < 0 || item > 0xFF)
        throw std::out_of_range("status item " + std::to_string(item) + " is not 0 to 255");
    std::string frame;
    frame.reserve(kStatusFrameSize);
    frame += HexDigit(item >> 4);
    frame += HexDigit(item);
    frame += kStatusFiller;
    if (IsNumberItem(item)) {
        if (value < 0 || value > 99)
            throw std::out_of_range("number " + std::to_string(value) + " of status item " +
                                    std::to_string(item) + " is not 0 to 99");
        frame += static_cast<char>('0' + value / 10);
        frame += static_cast<char>('0' + value % 10);
    } else {
        if (value < 0 || value > 0xFF)
            throw std::out_of_range("value " + std::to_string(value) + " of status item " +
                                    std::to_string(item) + " is not 0 to 255");
        frame += HexDigit(value >> 4);
        frame += HexDigit(value);
    }
    frame += kStatusTerminator;
    return frame;
}

const char *StatusItemName(int item)
{
    static constexpr std::array<const char *, 11> kNames = {
        "Tray",  "Disc Type", "Play Mode", "PCB",     "Power",  "Repeat",
        "Title", "Chapter",   "Hours",     "Minutes", "Seconds"};
    if (item < 1 || item > static_cast<int>(kNames.size()))
        return nullptr;
    return kNames[static_cast<std::size_t>(item - 1)];
}

} // namespace trevalo
