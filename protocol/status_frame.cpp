/*
 * Builds one frame in wire order, checking the item before any byte is written and the value once
 * the item has decided between decimal and hexadecimal digits.
 */
#include "status_frame.h"

#include "hex.h"

#include <stdexcept>

namespace trevalo
{

std::string EncodeStatusFrame(int item, int value)
{
    if (item < 0 || item > 0xFF)
        throw std::out_of_range("status item " + std::to_string(item) + " is not 0 to 255");
    std::string frame;
    frame.reserve(kStatusFrameSize);
    frame += HexDigit(static_cast<unsigned>(item) >> 4);
    // The whole item is passed, so this digit relies on HexDigit using just the low four bits:
    // item 11 becomes "0B".
    frame += HexDigit(static_cast<unsigned>(item));
    frame += kStatusFiller;
    if (IsNumberItem(item)) {
        if (value < 0 || value > 99)
            throw std::out_of_range("number " + std::to_string(value) + " of status item " +
                                    std::to_string(item) + " is not 0 to 99");
        // The range check keeps both digits single: 42 gives "42", 7 gives "07".
        frame += static_cast<char>('0' + value / 10);
        frame += static_cast<char>('0' + value % 10);
    } else {
        if (value < 0 || value > 0xFF)
            throw std::out_of_range("value " + std::to_string(value) + " of status item " +
                                    std::to_string(item) + " is not 0 to 255");
        frame += HexDigit(static_cast<unsigned>(value) >> 4);
        frame += HexDigit(static_cast<unsigned>(value));
    }
    frame += kStatusTerminator;
    return frame;
}

} // namespace trevalo
