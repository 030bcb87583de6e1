/*
 * Turns line settings into plain numbers and into phrases for messages. One switch maps baud rate
 * enumerators to bits per second; the other words a single setting and prints its baudRate member
 * as it stands, without going through BitsPerSecond.
 */
#include "line_settings.h"

std::int32_t BitsPerSecond(TBaudrate value)
{
    switch (value) {
    case br110:
        return 110;
    case br300:
        return 300;
    case br600:
        return 600;
    case br1200:
        return 1200;
    case br2400:
        return 2400;
    case br4800:
        return 4800;
    case br9600:
        return 9600;
    case br14400:
        return 14400;
    case br19200:
        return 19200;
    case br38400:
        return 38400;
    case br56000:
        return 56000;
    case br57600:
        return 57600;
    case br115200:
        return 115200;
    case br128000:
        return 128000;
    case br256000:
        return 256000;
    }
    return 4800; // not reached: every member is listed
}

std::string SettingInWords(LineSetting which, const LineSettings &settings)
{
    // Both tables are indexed by the enumerator's value, so their order must follow the enums:
    // stop bits value 1 reads "1.5 stop bits". A value past the end would read outside the array.
    static const char *const kParities[] = {"no parity", "odd parity", "even parity",
                                            "mark parity", "space parity"};
    static const char *const kStopBits[] = {"1 stop bit", "1.5 stop bits", "2 stop bits"};
    switch (which) {
    case LineSetting::None:
        return {};
    case LineSetting::Speed:
        return std::to_string(settings.baudRate) + " baud";
    case LineSetting::DataBits:
        // The enumerators count up from four bits, so a value of 4 gives "8 data bits".
        return std::to_string(4 + int(settings.databits)) + " data bits";
    case LineSetting::Parity:
        return kParities[settings.parity];
    case LineSetting::StopBits:
        return kStopBits[settings.stopbits];
    case LineSetting::Handshake:
        return "the handshake";
    case LineSetting::SoftwareFlow:
        return "XON/XOFF";
    }
    return {};
}
