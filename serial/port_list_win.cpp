// The serial lines of a Windows machine: the ports the SERIALCOMM registry key names, with what
// the Ports device class (and the COM port device interface) says of each. Nothing is opened:
// Windows can't tell who holds a port without trying to open it.
#include "port_list.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>

#include <windows.h>

#include <setupapi.h>

namespace sysport
{

namespace
{

// The Ports (COM and LPT) device class, and the interface every COM port driver offers.
const GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const GUID kComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

std::string Utf8(const wchar_t *text, std::size_t length)
{
    if (length == 0)
        return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(std::size_t(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, int(length), out.data(), n, nullptr, nullptr);
    return out;
}

// A registry string as stored: it need not end with its NUL.
std::string RegistryText(const wchar_t *data, DWORD bytes)
{
    std::size_t length = bytes / sizeof(wchar_t);
    while (length > 0 && data[length - 1] == L'\0')
        --length;
    return Utf8(data, std::wcslen(data) < length ? std::wcslen(data) : length);
}

bool SameName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
           });
}

// COM2 before COM10.
bool NaturalLess(const PortInfo &a, const PortInfo &b)
{
    const auto split = [](const std::string &name) {
        std::size_t digits = name.size();
        while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
            --digits;
        const std::string number = name.substr(digits);
        return std::make_pair(name.substr(0, digits),
                              number.empty() || number.size() > 9 ? 0L : std::stol(number));
    };
    return split(a.name) < split(b.name);
}

// \Device\Serial0 = COM1, one value each.
std::vector<PortInfo> SerialComm()
{
    std::vector<PortInfo> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        wchar_t name[512];
        wchar_t data[512] = {};
        DWORD nameLength = DWORD(std::size(name));
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE *>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        PortInfo port;
        port.name = RegistryText(data, dataBytes);
        port.device = Utf8(name, nameLength);
        port.holdersKnown = false;
        if (!port.name.empty())
            ports.push_back(port);
    }
    ::RegCloseKey(key);
    return ports;
}

std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA &info, DWORD property)
{
    wchar_t data[1024] = {};
    DWORD type = 0;
    DWORD bytes = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type,
                                             reinterpret_cast<BYTE *>(data),
                                             sizeof data - 2 * sizeof(wchar_t), &bytes))
        return {};
    return RegistryText(data, bytes);
}

// The hardware ids, one string after another ("USB\VID_0403&PID_6001&REV_0600", ...).
std::vector<std::string> HardwareIds(HDEVINFO set, SP_DEVINFO_DATA &info)
{
    std::vector<std::string> ids;
    wchar_t data[2048] = {};
    DWORD type = 0;
    DWORD bytes = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_HARDWAREID, &type,
                                             reinterpret_cast<BYTE *>(data),
                                             sizeof data - 2 * sizeof(wchar_t), &bytes))
        return ids;
    const std::size_t end = bytes / sizeof(wchar_t);
    for (std::size_t i = 0; i < end && data[i] != L'\0';) {
        const std::size_t length = std::wcslen(data + i);
        ids.push_back(Utf8(data + i, length));
        i += length + 1;
    }
    return ids;
}

// The four hex digits after `tag` ("VID_") in a hardware id, if it has them.
std::optional<std::uint16_t> IdAfter(const std::string &id, const char *tag)
{
    std::string upper = id;
    for (char &c : upper)
        c = c >= 'a' && c <= 'z' ? char(c - 32) : c;
    const std::size_t at = upper.find(tag);
    if (at == std::string::npos || at + std::strlen(tag) + 4 > upper.size())
        return std::nullopt;
    const std::string digits = upper.substr(at + std::strlen(tag), 4);
    if (digits.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        return std::nullopt;
    return std::uint16_t(std::stoul(digits, nullptr, 16));
}

std::string PortName(HDEVINFO set, SP_DEVINFO_DATA &info)
{
    HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t data[256] = {};
    DWORD bytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    std::string name;
    if (::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(data),
                           &bytes) == ERROR_SUCCESS &&
        type == REG_SZ)
        name = RegistryText(data, bytes);
    ::RegCloseKey(key);
    return name;
}

std::string InstanceId(HDEVINFO set, SP_DEVINFO_DATA &info)
{
    wchar_t id[512] = {};
    if (!::SetupDiGetDeviceInstanceIdW(set, &info, id, DWORD(std::size(id)) - 1, nullptr))
        return {};
    return Utf8(id, std::wcslen(id));
}

// What the device records say of each port that has a COM name, into the port of that name; a
// device the SERIALCOMM key lacks is added.
void AddDeviceRecords(HDEVINFO set, std::vector<PortInfo> &ports)
{
    if (set == INVALID_HANDLE_VALUE)
        return;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (!::SetupDiEnumDeviceInfo(set, index, &info))
            break;
        const std::string name = PortName(set, info);
        if (name.size() < 4 || !SameName(name.substr(0, 3), "COM"))
            continue; // a printer port, or no port name
        auto found = std::find_if(ports.begin(), ports.end(),
                                  [&](const PortInfo &p) { return SameName(p.name, name); });
        if (found == ports.end()) {
            PortInfo port;
            port.name = name;
            port.holdersKnown = false;
            ports.push_back(port);
            found = ports.end() - 1;
        }
        PortInfo &port = *found;
        if (!port.byPath.empty())
            continue; // met already through the other enumeration
        port.byPath = InstanceId(set, info);
        port.description = DeviceProperty(set, info, SPDRP_FRIENDLYNAME);
        port.driver = DeviceProperty(set, info, SPDRP_SERVICE);
        for (const std::string &id : HardwareIds(set, info)) {
            const auto vid = IdAfter(id, "VID_");
            const auto pid = IdAfter(id, "PID_");
            if (vid && pid) {
                UsbIdentity usb;
                usb.vendorId = *vid;
                usb.productId = *pid;
                usb.manufacturer = DeviceProperty(set, info, SPDRP_MFG);
                // USB\VID_0403&PID_6001\A50285BI: the last part is the adapter's serial number
                // where it has one, else a number Windows made up ("5&2a3b&0&1").
                const std::size_t slash = port.byPath.find_last_of('\\');
                const std::string last =
                    slash == std::string::npos ? std::string() : port.byPath.substr(slash + 1);
                if (port.byPath.rfind("USB\\", 0) == 0 && last.find('&') == std::string::npos)
                    usb.serialNumber = last;
                port.usb = usb;
                break;
            }
        }
    }
    ::SetupDiDestroyDeviceInfoList(set);
}

} // namespace

std::vector<PortInfo> ListPorts(const PortRecords &)
{
    std::vector<PortInfo> ports = SerialComm();
    AddDeviceRecords(::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT), ports);
    AddDeviceRecords(::SetupDiGetClassDevsW(&kComPortInterface, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
                     ports);
    std::sort(ports.begin(), ports.end(), NaturalLess);
    return ports;
}

} // namespace sysport
