// The names both the serial port object and the system layer under it use: the line settings,
// the systems a port name is mapped for, and why an open failed. Nothing here knows either of
// them.
#pragma once

#include <cstdint>

enum TBaudrate {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TDatabits { da4, da5, da6, da7, da8 };
enum TStopbits { sb10, sb15, sb20 };
enum TFlowControl { fcNone, fcCTS, fcDTR, fcSoftware, fcDefault };
enum TCommOption { coParityCheck, coDsrSensitivity, coIgnoreXOff, coErrorChar, coNullStrip };
enum TCommEventType {
    evBreak,
    evCts,
    evDsr,
    evError,
    evRing,
    evRlsd,
    evRxChar,
    evRxFlag,
    evTxEmpty
};
using TCommOptions = unsigned;    // bit (1 << TCommOption)
using TCommEventTypes = unsigned; // bit (1 << TCommEventType)
constexpr TCommEventTypes kAllCommEvents = (1u << (evTxEmpty + 1)) - 1;

struct TCommEventChars {
    char XonChar = 0x11;
    char XoffChar = 0x13;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
};

enum class PortPlatform { Linux, Windows };

// The complete line settings of a port.
struct LineSettings {
    std::int32_t baudRate = 4800; // bits per second
    TParity parity = paSpace;
    TDatabits databits = da8;
    TStopbits stopbits = sb10;
    TFlowControl flowControl = fcDefault;
    TCommOptions options = 0;
};

// One of the line settings, as a port that did not keep it names it.
enum class LineSetting { None, Speed, DataBits, Parity, StopBits, Handshake, SoftwareFlow };

// Why an open left the port closed, as far as the operator can act on it. The system's own code
// goes with it; this only says which step met it.
enum class OpenFailure {
    None,
    NoSuchDevice,  // the name names nothing
    NotSerialLine, // something else: a file, a FIFO, a memory device, a terminal of the operator's
    Busy,          // another program holds the port (its lock file, or exclusive use)
    NoPermission,  // the device refuses this user; see the group that owns it
    LockFile,      // the lock file that tells other programs the port is taken could not be made
    // A lock file names no holder this program can check (what it holds is no process number,
    // or the process of that number runs another program): the open's detail says which file,
    // what it holds and how to clear it.
    UnreadableLock,
    Other          // anything else the system refused
};
