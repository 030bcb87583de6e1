// The serial lines this machine has, read from the system's device records without opening any:
// an open raises DTR, and some boards reset on it. One implementation file per system
// (port_list_linux.cpp, port_list_win.cpp); nothing here opens, locks or configures a port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sysport
{

// A program that holds a line now, as the system's records tell without opening it.
struct PortHolder {
    enum class How {
        LockFile, // a LCK.. file in the lock folder names its process
        Flock,    // flock() on the device node
        Posix,    // a POSIX (fcntl) record lock on the device node
        OpenFile  // an open file description lock on the device node
    };
    How how = How::LockFile;
    long pid = 0;        // 0 where the record names none that can be read
    std::string program; // the process's own name (/proc/PID/comm); empty when it can't be read
};

// A USB adapter's identity, as its device descriptor gives it. The texts are the adapter's own
// (outside text: they may hold anything), empty where it has none.
struct UsbIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
};

// One serial line.
struct PortInfo {
    // The name to give --port: the stable /dev/serial/by-id link where the system made one and it
    // is a plain name (printable, no blanks or quotes); else the device node. On Windows COMn.
    std::string name;
    // The device node (/dev/ttyUSB0); on Windows the system's device object (\Device\Serial0).
    std::string device;
    // The kernel driver's module (8250, ftdi_sio, cp210x, ch341, pl2303, cdc_acm); on Windows the
    // driver's service (Serial, FTDIBUS, usbser). Empty when the records name none.
    std::string driver;
    // Windows: the device's friendly name ("USB Serial Port (COM3)"). Empty on Linux.
    std::string description;
    std::optional<UsbIdentity> usb;
    // Linux: the /dev/serial/by-id and /dev/serial/by-path links to the line, empty where there
    // is none. Windows: the device's instance id in byPath ("USB\VID_0403&PID_6001\A12345").
    std::string byId;
    std::string byPath;
    // Whether the device node is there; a line the kernel has without a node can't be opened.
    bool nodeFound = true;
    // Who holds it now; empty when no one does. Windows can't tell without opening: holdersKnown
    // is false there.
    std::vector<PortHolder> holders;
    bool holdersKnown = true;
};

// Where the records are read from. The system's own by default; a test points them at a tree
// of its own. Windows reads its registry and device records and takes none of these.
struct PortRecords {
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
    std::string lock = "/var/lock"; // where serial programs keep their LCK.. files
};

// Every serial line the records show, in the order of their device names (ttyS2 before ttyS10).
// Linux: the ttys in /sys/class/tty with a device behind them (so neither pseudo-terminals, which
// have none, nor virtual consoles), without the UART placeholders whose type is 0 (no UART
// found there). Windows: the SERIALCOMM registry key's ports, with what the Ports device class
// says of each. Never opens a line; an unreadable record leaves its fields empty.
std::vector<PortInfo> ListPorts(const PortRecords &records = PortRecords());

} // namespace sysport
