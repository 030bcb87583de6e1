// The status frames a player sends: the item code, one filler byte, the value code and 0xFF.
// Shared by the simulated player and the tests so that both build frames the same way.
#pragma once

#include "receiver.h"

#include <string>

namespace trevalo
{

// Item codes, bytes 0 and 1 of a frame.
namespace status_item
{
constexpr int kTray = 1;
constexpr int kDiscType = 2;
constexpr int kPlayMode = 3;
constexpr int kPcb = 4;
constexpr int kPower = 5;
constexpr int kRepeat = 6;
constexpr int kTitle = 7; // items 7 to 11 carry a number
constexpr int kChapter = 8;
constexpr int kHours = 9;
constexpr int kMinutes = 10;
constexpr int kSeconds = 11;
} // namespace status_item

// Value codes of the word items, bytes 3 and 4 of a frame.
namespace status_value
{
constexpr int kTrayOpen = 0x00;
constexpr int kTrayClose = 0x01; // the console reads every value but 0 as closed
constexpr int kNoDisc = 0x02;
constexpr int kDiscRead = 0x03;
constexpr int kDvd = 0x04;
constexpr int kVcd = 0x05;
constexpr int kMp3 = 0x06;
constexpr int kCdda = 0x07;
constexpr int kJpg = 0x2C;
constexpr int kNotAvailable = 0x08;
constexpr int kPlay = 0x09;
constexpr int kStop = 0x0A;
constexpr int kPause = 0x0B;
constexpr int kStep = 0x0C;
constexpr int kForward2 = 0x0D;
constexpr int kForward4 = 0x0E;
constexpr int kForward8 = 0x0F;
constexpr int kRewind2 = 0x10;
constexpr int kRewind4 = 0x11;
constexpr int kRewind8 = 0x12;
constexpr int kSlowForward = 0x13;
constexpr int kSlowBackward = 0x14;
constexpr int kMute = 0x15;
constexpr int kUnMute = 0x16;
constexpr int kZoomOn = 0x17;
constexpr int kZoomOff = 0x18;
constexpr int kRootMenu = 0x23;
constexpr int kPcbOn = 0x19;
constexpr int kPcbOff = 0x1A; // any value but 0x19 reads as off; 0x1A continues the sequence
constexpr int kPowerOn = 0x1B;
constexpr int kPowerOff = 0x1C; // likewise: anything but 0x1B reads as off
constexpr int kRepeatOff = 0x1D;
constexpr int kRepeatChapter = 0x1E;
constexpr int kRepeatTitle = 0x1F;
constexpr int kRepeatDisc = 0x20;
constexpr int kAbOn = 0x21;
constexpr int kAbOff = 0x22;
} // namespace status_value

// Byte 2: the console never reads it, so any byte but 0xFF would do; a blank keeps frames readable.
constexpr char kStatusFiller = ' ';
constexpr char kStatusTerminator = static_cast<char>(kFrameTerminator);
constexpr int kStatusFrameSize = 6;

constexpr bool IsNumberItem(int item)
{
    return item >= status_item::kTitle && item <= status_item::kSeconds;
}

// The six bytes of the frame that reports value for item. Items 7 to 11 carry value as two decimal
// digits and accept 0 to 99; every other item code carries it as two upper-case hexadecimal digits
// and accepts 0 to 255. The item code itself is sent as two upper-case hexadecimal digits, 0 to
// 255. Throws std::out_of_range for an item or value outside those ranges rather than sending
// digits the console would misread.
std::string EncodeStatusFrame(int item, int value);

// A short English name of item 1 to 11 ("Tray", "Play Mode", "Seconds"); nullptr for other codes.
const char *StatusItemName(int item);

} // namespace trevalo
