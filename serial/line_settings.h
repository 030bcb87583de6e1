// The line settings of TComm in the system's own units.
#pragma once

#include "port_types.h"

#include <cstdint>

// Baud rate in bits per second (br56000 is 56000, br128000 128000 ...).
std::int32_t BitsPerSecond(TBaudrate value);
