// The line settings of TComm in the system's own units.
#pragma once

#include "port_types.h"

#include <cstdint>
#include <string>

// Baud rate in bits per second (br56000 is 56000, br128000 128000 ...).
std::int32_t BitsPerSecond(TBaudrate value);

// The setting `which` as `settings` asks for it, in words an operator reads: "4800 baud",
// "8 data bits", "space parity", "1 stop bit", "the handshake", "XON/XOFF"; empty for None.
std::string SettingInWords(LineSetting which, const LineSettings &settings);
