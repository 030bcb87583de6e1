// The serial adapter's system layer for Windows.
#include "system_port.h"

#include <windows.h>

namespace sysport
{

PortPlatform HostPlatform()
{
    return PortPlatform::Windows;
}

int InvalidPortErrorCode()
{
    return ERROR_INVALID_HANDLE;
}
int InvalidArgumentErrorCode()
{
    return ERROR_INVALID_PARAMETER;
}
int DeviceBusyErrorCode()
{
    return ERROR_ACCESS_DENIED;
}
int NoSuchDeviceErrorCode()
{
    return ERROR_FILE_NOT_FOUND;
}
int IoErrorCode()
{
    return ERROR_GEN_FAILURE;
}

int ErrorCodeFromText(const QString &, int fallback)
{
    // QSerialPort has just failed; the system's own code is still the thread's last error.
    const DWORD code = ::GetLastError();
    return code != 0 ? int(code) : fallback;
}

bool IsTransientErrorCode(int code)
{
    return code == ERROR_IO_PENDING || code == ERROR_OPERATION_ABORTED;
}

bool SupportsStopBits(QSerialPort::StopBits)
{
    return true;
}

DeviceProbe::DeviceProbe(const std::string &path)
{
    const std::wstring name = QString::fromStdString(path).toStdWString();
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error_ = int(::GetLastError());
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb)) {
        error_ = int(::GetLastError());
        Release();
        return;
    }
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        flow_ = QSerialPort::HardwareControl;
    else if (dcb.fOutX || dcb.fInX)
        flow_ = QSerialPort::SoftwareControl;
    else
        flow_ = QSerialPort::NoFlowControl;
}

DeviceProbe::~DeviceProbe()
{
    Release();
}

void DeviceProbe::BeforePortOpen()
{
    // Windows opens a serial port for one handle at a time.
    Release();
}

void DeviceProbe::Release()
{
    if (handle_ != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = -1;
    }
}

} // namespace sysport
