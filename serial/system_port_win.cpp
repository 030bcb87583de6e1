// The serial adapter's system layer for Windows. For now the port is opened, read and closed
// through QSerialPort, as before the layer took these over on Linux; writes and settings go to the
// handle with the system's own calls.
#include "system_port.h"

#include "port_writer.h"

#include <QSerialPort>
#include <QString>

#include <windows.h>

namespace sysport
{

namespace
{

// The flow-control fields of the DCB the system had set for the port before the open.
struct SystemHandshake {
    std::uint32_t control = 0;
};

enum class RefusedChange { Keep, Undo };

// The DCB's flow-control fields, packed into SystemHandshake::control.
enum : std::uint32_t {
    kOutxCtsFlow = 1u << 0,
    kOutxDsrFlow = 1u << 1,
    kDsrSensitivity = 1u << 2,
    kTxContinueOnXoff = 1u << 3,
    kDtrControlShift = 4, // 2 bits
    kRtsControlShift = 6, // 2 bits
};

std::uint32_t PackHandshake(const DCB &dcb)
{
    std::uint32_t control = 0;
    if (dcb.fOutxCtsFlow)
        control |= kOutxCtsFlow;
    if (dcb.fOutxDsrFlow)
        control |= kOutxDsrFlow;
    if (dcb.fDsrSensitivity)
        control |= kDsrSensitivity;
    if (dcb.fTXContinueOnXoff)
        control |= kTxContinueOnXoff;
    control |= std::uint32_t(dcb.fDtrControl & 3) << kDtrControlShift;
    control |= std::uint32_t(dcb.fRtsControl & 3) << kRtsControlShift;
    return control;
}

void UnpackHandshake(std::uint32_t control, DCB &dcb)
{
    dcb.fOutxCtsFlow = (control & kOutxCtsFlow) != 0;
    dcb.fOutxDsrFlow = (control & kOutxDsrFlow) != 0;
    dcb.fDsrSensitivity = (control & kDsrSensitivity) != 0;
    dcb.fTXContinueOnXoff = (control & kTxContinueOnXoff) != 0;
    dcb.fDtrControl = (control >> kDtrControlShift) & 3;
    dcb.fRtsControl = (control >> kRtsControlShift) & 3;
}

BYTE ParityByte(TParity parity)
{
    switch (parity) {
    case paNone:
        return NOPARITY;
    case paOdd:
        return ODDPARITY;
    case paEven:
        return EVENPARITY;
    case paMark:
        return MARKPARITY;
    case paSpace:
        return SPACEPARITY;
    }
    return SPACEPARITY;
}

BYTE StopBitsByte(TStopbits stopbits)
{
    switch (stopbits) {
    case sb10:
        return ONESTOPBIT;
    case sb15:
        return ONE5STOPBITS;
    case sb20:
        return TWOSTOPBITS;
    }
    return ONESTOPBIT;
}

// Writes what the system can take of `settings` over `dcb` and reads it back.
int ApplyAndCheck(HANDLE h, DCB dcb, const LineSettings &settings, const SystemHandshake &found)
{
    const int unsupported = UnsupportedSetting(settings);
    dcb.BaudRate = DWORD(settings.baudRate);
    if (settings.databits != da4)
        dcb.ByteSize = BYTE(4 + int(settings.databits));
    dcb.Parity = ParityByte(settings.parity);
    dcb.StopBits = StopBitsByte(settings.stopbits);
    // Received bytes pass through unchanged: no parity test, no replacement, no NUL stripping, no
    // end-of-file character, and no abort on an error.
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
    dcb.XonLim = 1024;
    dcb.XoffLim = 1024;
    // Software flow control only when asked for: the player's frames may hold 0x11 and 0x13.
    dcb.fOutX = settings.flowControl == fcSoftware;
    dcb.fInX = settings.flowControl == fcSoftware;
    switch (settings.flowControl) {
    case fcDefault:
    case fcDTR: // refused; the port keeps the system's
        UnpackHandshake(found.control, dcb);
        break;
    case fcCTS:
        dcb.fOutxCtsFlow = TRUE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        dcb.fOutxDsrFlow = FALSE;
        break;
    case fcNone:
    case fcSoftware:
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
            dcb.fRtsControl = RTS_CONTROL_ENABLE;
        if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE)
            dcb.fDtrControl = DTR_CONTROL_ENABLE;
        break;
    }
    if (!::SetCommState(h, &dcb))
        return int(::GetLastError());
    DCB back{};
    back.DCBlength = sizeof back;
    if (!::GetCommState(h, &back))
        return int(::GetLastError());
    const bool kept = back.BaudRate == dcb.BaudRate && back.ByteSize == dcb.ByteSize &&
                      back.Parity == dcb.Parity && back.StopBits == dcb.StopBits &&
                      PackHandshake(back) == PackHandshake(dcb) && back.fOutX == dcb.fOutX &&
                      back.fInX == dcb.fInX;
    if (!kept)
        return ERROR_INVALID_PARAMETER;
    return unsupported;
}

// The output side over an overlapped handle: a write is handed to the driver whole, and is sent
// when its completion comes.
class WindowsOutput final : public PortOutput
{
public:
    explicit WindowsOutput(HANDLE h) : h_(h)
    {
        overlapped_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~WindowsOutput() override
    {
        Settle(true);
        if (overlapped_.hEvent != nullptr)
            ::CloseHandle(overlapped_.hEvent);
    }

    long Offer(const unsigned char *bytes, long count, int *error) override
    {
        if (overlapped_.hEvent == nullptr) {
            *error = int(ERROR_NOT_ENOUGH_MEMORY);
            return -1;
        }
        // The previous write still on its way: no room for this one yet.
        if (pending_ && !Settle(false))
            return 0;
        ::ResetEvent(overlapped_.hEvent);
        overlapped_.Offset = 0;
        overlapped_.OffsetHigh = 0;
        if (::WriteFile(h_, bytes, DWORD(count), nullptr, &overlapped_))
            return count;
        const DWORD code = ::GetLastError();
        if (code != ERROR_IO_PENDING) {
            *error = int(code);
            return -1;
        }
        pending_ = true;
        return count;
    }

    long Unsent(int *error) override
    {
        if (!pending_)
            return 0;
        DWORD done = 0;
        if (::GetOverlappedResult(h_, &overlapped_, &done, FALSE)) {
            pending_ = false;
            return 0;
        }
        const DWORD code = ::GetLastError();
        if (code != ERROR_IO_INCOMPLETE) {
            pending_ = false;
            *error = int(code);
            return -1;
        }
        DWORD errors = 0;
        COMSTAT status{};
        if (::ClearCommError(h_, &errors, &status) && status.cbOutQue > 0)
            return long(status.cbOutQue);
        return 1; // the write has not completed: at least one byte is still on its way
    }

    bool WaitForRoom(long microseconds, int *error) override
    {
        if (!pending_)
            return true;
        ::WaitForSingleObject(overlapped_.hEvent, DWORD((microseconds + 999) / 1000));
        (void)error;
        return true;
    }

    void WaitForDrain(long microseconds) override
    {
        if (pending_)
            ::WaitForSingleObject(overlapped_.hEvent, DWORD((microseconds + 999) / 1000));
        else
            ::Sleep(DWORD((microseconds + 999) / 1000));
    }

    void DiscardUnsent() override
    {
        ::PurgeComm(h_, PURGE_TXABORT | PURGE_TXCLEAR);
        Settle(true);
    }

private:
    // Whether the pending write has completed; with `wait`, waits for it (after a purge or a
    // cancel it comes at once), so that the OVERLAPPED is free again.
    bool Settle(bool wait)
    {
        if (!pending_)
            return true;
        if (wait)
            ::CancelIoEx(h_, &overlapped_);
        DWORD done = 0;
        if (::GetOverlappedResult(h_, &overlapped_, &done, wait ? TRUE : FALSE) ||
            ::GetLastError() != ERROR_IO_INCOMPLETE)
            pending_ = false;
        return !pending_;
    }

    HANDLE h_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
};

} // namespace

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
int NoSuchDeviceErrorCode()
{
    return ERROR_FILE_NOT_FOUND;
}

std::string ErrorText(int code)
{
    wchar_t *text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = n > 0 ? QString::fromWCharArray(text, int(n)).trimmed()
                            : QStringLiteral("Error %1").arg(code);
    if (text != nullptr)
        ::LocalFree(text);
    return message.toStdString();
}

int UnsupportedSetting(const LineSettings &settings)
{
    // Four-bit characters and the DTR/DSR handshake are refused as on every system; none of the
    // options can be had, since received bytes pass through as they came.
    if (settings.databits == da4 || settings.flowControl == fcDTR || settings.options != 0)
        return ERROR_INVALID_PARAMETER;
    return 0;
}

namespace
{

int ApplyLineSettings(HANDLE h, const LineSettings &settings, const SystemHandshake &found,
                      RefusedChange refusedChange)
{
    DCB before{};
    before.DCBlength = sizeof before;
    if (!::GetCommState(h, &before))
        return int(::GetLastError());
    const int error = ApplyAndCheck(h, before, settings, found);
    if (error != 0 && refusedChange == RefusedChange::Undo)
        ::SetCommState(h, &before); // best effort: the refusal is what gets reported
    return error;
}

int HandleFailure(HANDLE h)
{
    // An unplugged adapter fails every call on its handle (ERROR_ACCESS_DENIED,
    // ERROR_BAD_COMMAND, ERROR_DEVICE_REMOVED ...).
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(h, &errors, &status))
        return int(::GetLastError());
    return 0;
}

// Tries the device before QSerialPort gets it, so that anything that is not a serial port fails
// fast with the system's error code, and reads the handshake the system has set for it.
int Probe(const std::string &path, SystemHandshake *handshake)
{
    const std::wstring name = QString::fromStdString(path).toStdWString();
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return int(::GetLastError());
    // Only a communications device has a DCB: a file or another device fails here.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    int error = 0;
    if (::GetFileType(h) != FILE_TYPE_CHAR || !::GetCommState(h, &dcb)) {
        error = int(::GetLastError());
        if (error == 0)
            error = ERROR_INVALID_HANDLE;
    } else {
        handshake->control = PackHandshake(dcb);
    }
    ::CloseHandle(h);
    return error;
}

OpenFailure FailureOf(int code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return OpenFailure::NoSuchDevice;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return OpenFailure::Busy;
    default:
        return OpenFailure::Other;
    }
}

} // namespace

struct Port::Impl {
    std::unique_ptr<QSerialPort> serial;
    std::unique_ptr<WindowsOutput> output;
    SystemHandshake found;
    LineSettings settings;
    PortEvents events;
    bool lost = false;

    HANDLE Handle() const { return reinterpret_cast<HANDLE>(serial->handle()); }

    void OnReadyRead()
    {
        const QByteArray bytes = serial->readAll();
        if (!bytes.isEmpty() && events.received)
            events.received(reinterpret_cast<const unsigned char *>(bytes.constData()),
                            std::size_t(bytes.size()));
    }

    void OnError(QSerialPort::SerialPortError error)
    {
        if (lost || (error != QSerialPort::ReadError && error != QSerialPort::WriteError &&
                     error != QSerialPort::ResourceError))
            return;
        const int code = HandleFailure(Handle());
        if (code == 0) {
            serial->clearError();
            return;
        }
        lost = true;
        // QSerialPort reports a gone device again and again until it is closed; the owner closes
        // it from the event loop.
        QObject::disconnect(serial.get(), nullptr, nullptr, nullptr);
        if (events.lost)
            events.lost(code);
    }
};

Port::Port() : impl_(std::make_unique<Impl>()) {}

Port::~Port()
{
    Close(0);
}

bool Port::IsOpen() const
{
    return impl_->serial != nullptr;
}

OpenResult Port::Open(const std::string &path, const LineSettings &settings, PortEvents events)
{
    Impl &p = *impl_;
    OpenResult result;
    SystemHandshake found;
    if (const int code = Probe(path, &found)) {
        result.error = code;
        result.failure = FailureOf(code);
        return result;
    }
    auto serial = std::make_unique<QSerialPort>();
    serial->setPortName(QString::fromStdString(path));
    if (!serial->open(QIODevice::ReadWrite)) {
        // The probe opened the device a moment ago, so what is left is a holder.
        switch (serial->error()) {
        case QSerialPort::PermissionError:
            result.error = ERROR_ACCESS_DENIED;
            result.failure = OpenFailure::Busy;
            break;
        case QSerialPort::DeviceNotFoundError:
            result.error = ERROR_FILE_NOT_FOUND;
            result.failure = OpenFailure::NoSuchDevice;
            break;
        default:
            result.error = ERROR_GEN_FAILURE;
            result.failure = OpenFailure::Other;
            break;
        }
        return result;
    }
    p.serial = std::move(serial);
    p.found = found;
    p.settings = settings;
    p.events = std::move(events);
    p.lost = false;
    p.output = std::make_unique<WindowsOutput>(p.Handle());
    QObject::connect(p.serial.get(), &QSerialPort::readyRead, p.serial.get(),
                     [this] { impl_->OnReadyRead(); });
    QObject::connect(p.serial.get(), &QSerialPort::errorOccurred, p.serial.get(),
                     [this](QSerialPort::SerialPortError error) { impl_->OnError(error); });
    result.settingsError = ApplyLineSettings(p.Handle(), settings, found, RefusedChange::Keep);
    return result;
}

int Port::Apply(const LineSettings &settings)
{
    Impl &p = *impl_;
    if (!p.serial)
        return ERROR_INVALID_HANDLE;
    const int error = ApplyLineSettings(p.Handle(), settings, p.found, RefusedChange::Undo);
    if (error == 0)
        p.settings = settings;
    return error;
}

PortOutput &Port::Output()
{
    return *impl_->output;
}

int Port::Failure()
{
    return impl_->serial ? HandleFailure(impl_->Handle()) : int(ERROR_INVALID_HANDLE);
}

void Port::Close(int drainMs)
{
    Impl &p = *impl_;
    if (!p.serial)
        return;
    QObject::disconnect(p.serial.get(), nullptr, nullptr, nullptr);
    if (!p.lost)
        DrainWithin(*p.output, drainMs, CharacterMicroseconds(p.settings));
    p.output.reset();
    p.serial->close(); // puts back the settings the device had before the open
    p.serial.reset();
    p.events = PortEvents{};
}

} // namespace sysport
