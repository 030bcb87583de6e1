// The status frames a player sends: the item code, one filler byte, the value code and 0xFF.
// Shared by the simulated player and the tests so that both build frames the same way; the item
// and value codes are those of status_table.h.
#pragma once

#include "receiver.h"
#include "status_table.h"

#include <string>

namespace trevalo
{

// Byte 2: the console never reads it, so any byte but 0xFF would do; a blank keeps frames readable.
constexpr char kStatusFiller = ' ';
constexpr char kStatusTerminator = static_cast<char>(kFrameTerminator);
constexpr int kStatusFrameSize = 6;

constexpr bool IsNumberItem(int item)
{
    const StatusItemRow *row = FindStatusItem(item);
    return row != nullptr && row->isNumber;
}

// The six bytes of the frame that reports value for item. Items 7 to 11 carry value as two decimal
// digits and accept 0 to 99; every other item code carries it as two upper-case hexadecimal digits
// and accepts 0 to 255. The item code itself is sent as two upper-case hexadecimal digits, 0 to
// 255. Throws std::out_of_range for an item or value outside those ranges rather than sending
// digits the console would misread.
std::string EncodeStatusFrame(int item, int value);

} // namespace trevalo
