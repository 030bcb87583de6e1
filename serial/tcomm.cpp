#include "tcomm.h"

#include "line_settings.h"
#include "system_port.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QPointer>
#include <QSerialPort>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

const char kAlreadyOpen[] = "Port already assigned (open)";
const char kDataControlBlock[] = "Error updating DataControlBlock";
const char kWriteError[] = "Write error";
const char kReadError[] = "Read error";

constexpr TBaudrate kDefaultBaudRate = br4800;
constexpr TParity kDefaultParity = paSpace;
constexpr TDatabits kDefaultDatabits = da8;
constexpr TStopbits kDefaultStopbits = sb10;
constexpr int kReadBufSize = 4096;
constexpr int kWriteBufSize = 2048;
constexpr int kReadTimeout = 1000;
constexpr int kWriteTimeout = 1000;

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool EqualsIgnoringAsciiCase(char a, char lower)
{
    return a == lower || a == lower - 'a' + 'A';
}

// The decimal number in `digits` less one; `digits` has no leading zero and is not "0".
std::string DecimalMinusOne(std::string digits)
{
    std::size_t i = digits.size();
    while (i-- > 0) {
        if (digits[i] != '0') {
            --digits[i];
            break;
        }
        digits[i] = '9';
    }
    if (digits.size() > 1 && digits[0] == '0')
        digits.erase(0, 1);
    return digits;
}

// "ComN" in any letter case with N >= 1 written without leading zeros: returns N's digits.
std::optional<std::string> ComNumber(const std::string &name)
{
    if (name.size() < 4 || !EqualsIgnoringAsciiCase(name[0], 'c') ||
        !EqualsIgnoringAsciiCase(name[1], 'o') || !EqualsIgnoringAsciiCase(name[2], 'm'))
        return std::nullopt;
    const std::string digits = name.substr(3);
    if (digits[0] == '0' || !std::all_of(digits.begin(), digits.end(), IsAsciiDigit))
        return std::nullopt;
    return digits;
}

bool IsAbsolutePath(const std::string &name, PortPlatform platform)
{
    if (platform == PortPlatform::Linux)
        return name[0] == '/';
    // \\.\COM12, \\server\..., /..., \..., C:\..., C:/...
    if (name[0] == '\\' || name[0] == '/')
        return true;
    const bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
    return name.size() >= 3 && letter && name[1] == ':' && (name[2] == '\\' || name[2] == '/');
}

} // namespace

ECommError::ECommError(const std::string &text, int code)
    : std::runtime_error(text + " (Error: " + std::to_string(code) + ") "), code_(code)
{
}

std::optional<std::string> SystemPortName(const std::string &name, PortPlatform platform)
{
    // A NUL would cut the name short on its way to the system: some other device would open.
    if (name.empty() || name.find('\0') != std::string::npos)
        return std::nullopt;
    if (const auto number = ComNumber(name)) {
        // A bare "COMN" names a device only for N up to 9; from COM10 on, CreateFile takes it
        // for a file in the working folder. The device namespace holds every port.
        if (platform == PortPlatform::Windows)
            return "\\\\.\\COM" + *number;
        return "/dev/ttyS" + DecimalMinusOne(*number);
    }
    if (IsAbsolutePath(name, platform))
        return name;
    if (platform == PortPlatform::Windows)
        return "\\\\.\\" + name;
    return "/dev/" + name;
}

struct TComm::Private {
    explicit Private(TComm *owner) : q(owner) {}

    TComm *q;

    // Settings.
    QString deviceName = QStringLiteral("Com1");
    TBaudrate baudRate = kDefaultBaudRate;
    TParity parity = kDefaultParity;
    TDatabits databits = kDefaultDatabits;
    TStopbits stopbits = kDefaultStopbits;
    TFlowControl flowControl = fcDefault;
    TCommOptions options = 0;
    TCommEventTypes monitorEvents = kAllCommEvents;
    ErrorHandler errorHandler;

    // The open port. A new QSerialPort for every open: no state of an earlier session (its
    // error, its queues) can leak into the next.
    QSerialPort *port = nullptr;
    bool open = false;
    int lastOpenError = 0;
    // The handshake the system had set for the port when it was opened (for fcDefault).
    QSerialPort::FlowControl systemFlow = QSerialPort::NoFlowControl;
    // MonitorEvents as they were when the port was opened.
    TCommEventTypes watched = 0;
    // Counts opens and closes, so that work queued for one session is dropped in the next.
    quint64 session = 0;

    // Received bytes taken from QSerialPort, not yet read: rx[rxHead, rx.size()).
    std::vector<unsigned char> rx;
    std::size_t rxHead = 0;

    // Delivery of OnRxChar.
    bool deliveryQueued = false;
    bool inHandler = false;
    bool arrivedDuringHandler = false;

    // A failure of the open device, seen and not yet acted on.
    bool lossPending = false;
    int lossCode = 0;
    QString lossMessage;
    bool lossRaised = false; // a Write has thrown for this loss already

    int Waiting() const { return int(std::min<std::size_t>(rx.size() - rxHead, INT_MAX)); }

    [[noreturn]] void Refuse(int code) { throw ECommError(kDataControlBlock, code); }

    // Throws the DataControlBlock error for a QSerialPort setter that failed just now.
    [[noreturn]] void RefusedByPort(int savedErrno)
    {
        const int fallback = savedErrno != 0 ? savedErrno : sysport::InvalidArgumentErrorCode();
        const int code = sysport::ErrorCodeFromText(port->errorString(), fallback);
        port->clearError();
        Refuse(code);
    }

    template <typename Setter> void ApplyToPort(Setter setter)
    {
        errno = 0;
        if (!setter(*port))
            RefusedByPort(errno);
    }

    void ApplyBaudRate()
    {
        const qint32 rate = QtBaudRate(baudRate);
        ApplyToPort([rate](QSerialPort &p) { return p.setBaudRate(rate); });
    }
    void ApplyParity()
    {
        const auto value = QtParity(parity);
        ApplyToPort([value](QSerialPort &p) { return p.setParity(value); });
    }
    void ApplyDatabits()
    {
        const auto value = QtDataBits(databits);
        if (!value)
            Refuse(sysport::InvalidArgumentErrorCode());
        ApplyToPort([value](QSerialPort &p) { return p.setDataBits(*value); });
    }
    void ApplyStopbits()
    {
        const auto value = QtStopBits(stopbits);
        if (!sysport::SupportsStopBits(value))
            Refuse(sysport::InvalidArgumentErrorCode());
        ApplyToPort([value](QSerialPort &p) { return p.setStopBits(value); });
    }
    void ApplyFlowControl()
    {
        const auto value = QtFlowControl(flowControl, systemFlow);
        if (!value)
            Refuse(sysport::InvalidArgumentErrorCode());
        ApplyToPort([value](QSerialPort &p) { return p.setFlowControl(*value); });
    }
    void ApplyOptions()
    {
        // QSerialPort passes every byte through as received; none of the options (parity check,
        // DSR sensitivity, XOFF handling, error character, NUL stripping) can be set.
        if (options != 0)
            Refuse(sysport::InvalidArgumentErrorCode());
    }

    // Closes and forgets the QSerialPort and what it received. Never called from inside one of
    // QSerialPort's own signals: only user code and queued work call it.
    void ReleasePort()
    {
        if (port != nullptr) {
            QObject::disconnect(port, nullptr, q, nullptr);
            port->close();
            delete port;
            port = nullptr;
        }
        open = false;
        rx.clear();
        rx.shrink_to_fit();
        rxHead = 0;
    }

    void OnReadyRead()
    {
        // Take everything QSerialPort holds, so that the handler's reads are plain copies.
        const qint64 available = port->bytesAvailable();
        if (available <= 0)
            return;
        if (rxHead == rx.size()) {
            rx.clear();
            rxHead = 0;
        } else if (rxHead > 65536 && rxHead > rx.size() / 2) {
            rx.erase(rx.begin(), rx.begin() + std::ptrdiff_t(rxHead));
            rxHead = 0;
        }
        const std::size_t old = rx.size();
        rx.resize(old + std::size_t(available));
        const qint64 got = port->read(reinterpret_cast<char *>(rx.data() + old), available);
        rx.resize(old + std::size_t(std::max<qint64>(got, 0)));
        if (got > 0)
            ScheduleDelivery();
    }

    // OnRxChar is raised from the event loop, never from inside QSerialPort's readyRead: the
    // handler may then close the port, run a modal box or throw without QSerialPort on the
    // stack.
    void ScheduleDelivery()
    {
        if (inHandler)
            arrivedDuringHandler = true;
        if (deliveryQueued)
            return;
        deliveryQueued = true;
        QMetaObject::invokeMethod(
            q, [this] { Deliver(); }, Qt::QueuedConnection);
    }

    void Deliver()
    {
        deliveryQueued = false;
        // One handler at a time: what arrives while it runs (in a nested event loop) waits until
        // it has returned.
        if (inHandler || !open || (watched & (1u << evRxChar)) == 0)
            return;
        const int count = Waiting();
        if (count <= 0)
            return;
        const QPointer<TComm> alive(q);
        inHandler = true;
        arrivedDuringHandler = false;
        Guarded(alive, [this, count] { emit q->OnRxChar(q, count); });
        if (!alive)
            return; // the handler destroyed this object
        inHandler = false;
        if (arrivedDuringHandler && open && Waiting() > 0)
            ScheduleDelivery();
        arrivedDuringHandler = false;
    }

    void OnError(QSerialPort::SerialPortError error)
    {
        if (error != QSerialPort::ReadError && error != QSerialPort::WriteError &&
            error != QSerialPort::ResourceError)
            return;
        if (lossPending)
            return;
        // Qt 6.4 keeps reporting a gone device at full speed until the port is closed, but
        // closing QSerialPort inside its own signal is not safe: close from the event loop,
        // which comes round at once.
        lossPending = true;
        lossRaised = false;
        // Qt builds its text from errno, and after a read or write that found the device gone
        // (an end of file, a hang-up) errno still holds whatever an earlier call left there,
        // typically "try again": that would tell the operator the port is merely busy. Say what
        // happened instead.
        const int code = error == QSerialPort::ReadError
                             ? 0
                             : sysport::ErrorCodeFromText(port->errorString(), 0);
        const bool staleText = code == 0 || sysport::IsTransientErrorCode(code);
        lossCode = staleText ? sysport::IoErrorCode() : code;
        const QString reason =
            staleText ? QStringLiteral("the device stopped answering") : port->errorString();
        lossMessage = QStringLiteral("The port %1 was lost: %2").arg(deviceName, reason);
        const quint64 lostSession = session;
        QMetaObject::invokeMethod(
            q, [this, lostSession] { FinishLoss(lostSession); }, Qt::QueuedConnection);
    }

    void FinishLoss(quint64 lostSession)
    {
        // The operator closed or reopened in between: that port is not the one that was lost.
        if (lostSession != session || !lossPending)
            return;
        lossPending = false;
        ReleasePort();
        const QString message = lossMessage;
        const bool raised = lossRaised;
        const QPointer<TComm> alive(q);
        Guarded(alive, [this, &message, raised] { emit q->PortLost(message, raised); });
    }

    // A write met the failed device: its port is closed when the event loop comes round, and the
    // byte must not look as if it had been sent.
    [[noreturn]] void RaiseLossFromWrite()
    {
        lossRaised = true;
        const int code = lossCode;
        ReleasePort();
        throw ECommError(kWriteError, code);
    }

    // Runs a handler of ours; what it throws goes to the error handler and no further.
    template <typename Handler> void Guarded(const QPointer<TComm> &alive, Handler handler)
    {
        try {
            handler();
        } catch (const std::exception &error) {
            Report(alive, error);
        } catch (...) {
            Report(alive, std::runtime_error("Unknown exception in a serial port handler"));
        }
    }

    void Report(const QPointer<TComm> &alive, const std::exception &error)
    {
        if (!alive) {
            // The handler destroyed this object, error handler and all.
            qWarning("Serial port handler failed: %s", error.what());
            return;
        }
        // Copy: the handler may replace itself.
        const ErrorHandler handler = errorHandler;
        try {
            if (handler)
                handler(error);
            else
                qWarning("Serial port handler failed: %s", error.what());
        } catch (const std::exception &inner) {
            qWarning("Serial port error handler failed: %s", inner.what());
        } catch (...) {
            qWarning("Serial port error handler failed");
        }
    }
};

TComm::TComm(QObject *parent) : QObject(parent), d(new Private(this)) {}

TComm::~TComm()
{
    Close();
    delete d;
}

QString TComm::DeviceName() const
{
    return d->deviceName;
}

void TComm::SetDeviceName(const QString &name)
{
    if (name == d->deviceName)
        return;
    if (d->open)
        throw ECommError(kAlreadyOpen, -1);
    d->deviceName = name;
}

TBaudrate TComm::BaudRate() const
{
    return d->baudRate;
}

void TComm::SetBaudRate(TBaudrate value)
{
    if (value == d->baudRate)
        return;
    d->baudRate = value;
    if (d->open)
        d->ApplyBaudRate();
}

TParity TComm::Parity() const
{
    return d->parity;
}

void TComm::SetParity(TParity value)
{
    if (value == d->parity)
        return;
    d->parity = value;
    if (d->open)
        d->ApplyParity();
}

TDatabits TComm::Databits() const
{
    return d->databits;
}

void TComm::SetDatabits(TDatabits value)
{
    if (value == d->databits)
        return;
    d->databits = value;
    if (d->open)
        d->ApplyDatabits();
}

TStopbits TComm::Stopbits() const
{
    return d->stopbits;
}

void TComm::SetStopbits(TStopbits value)
{
    if (value == d->stopbits)
        return;
    d->stopbits = value;
    if (d->open)
        d->ApplyStopbits();
}

TFlowControl TComm::FlowControl() const
{
    return d->flowControl;
}

void TComm::SetFlowControl(TFlowControl value)
{
    if (value == d->flowControl)
        return;
    d->flowControl = value;
    if (d->open)
        d->ApplyFlowControl();
}

TCommOptions TComm::Options() const
{
    return d->options;
}

void TComm::SetOptions(TCommOptions value)
{
    if (value == d->options)
        return;
    d->options = value;
    if (d->open)
        d->ApplyOptions();
}

TCommEventTypes TComm::MonitorEvents() const
{
    return d->monitorEvents;
}

// Takes effect at the next Open, like the system's event mask.
void TComm::SetMonitorEvents(TCommEventTypes value)
{
    d->monitorEvents = value & kAllCommEvents;
}

int TComm::ReadBufSize() const
{
    return kReadBufSize;
}
int TComm::WriteBufSize() const
{
    return kWriteBufSize;
}
int TComm::ReadTimeout() const
{
    return kReadTimeout;
}
int TComm::WriteTimeout() const
{
    return kWriteTimeout;
}
TCommEventChars TComm::EventChars() const
{
    return {};
}

void TComm::Open()
{
    if (d->open)
        throw ECommError(kAlreadyOpen, -1);
    d->lastOpenError = 0;

    const auto path = SystemPortName(d->deviceName.toStdString(), sysport::HostPlatform());
    if (!path) {
        d->lastOpenError = sysport::NoSuchDeviceErrorCode();
        return;
    }
    sysport::DeviceProbe probe(*path);
    if (probe.Error() != 0) {
        d->lastOpenError = probe.Error();
        return;
    }

    // Every line setting goes to QSerialPort before open(): some drivers (a pseudo-terminal among
    // them) refuse a parity change on the open line that they take at open. Settings the system
    // can't honour are replaced by QSerialPort's own for the open and reported afterwards, as
    // the port then stays open.
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(QString::fromStdString(*path));
    int refused = 0;
    port->setBaudRate(QtBaudRate(d->baudRate));
    port->setParity(QtParity(d->parity));
    if (const auto bits = QtDataBits(d->databits))
        port->setDataBits(*bits);
    else
        refused = sysport::InvalidArgumentErrorCode();
    const auto stop = QtStopBits(d->stopbits);
    if (sysport::SupportsStopBits(stop))
        port->setStopBits(stop);
    else if (refused == 0)
        refused = sysport::InvalidArgumentErrorCode();
    if (const auto flow = QtFlowControl(d->flowControl, probe.SystemFlowControl())) {
        port->setFlowControl(*flow);
    } else {
        // QSerialPort always applies a handshake at open: keep the system's.
        port->setFlowControl(probe.SystemFlowControl());
        if (refused == 0)
            refused = sysport::InvalidArgumentErrorCode();
    }
    if (d->options != 0 && refused == 0)
        refused = sysport::InvalidArgumentErrorCode();

    probe.BeforePortOpen();
    if (!port->open(QIODevice::ReadWrite)) {
        const auto error = port->error();
        const int fallback = error == QSerialPort::PermissionError ? sysport::DeviceBusyErrorCode()
                             : error == QSerialPort::DeviceNotFoundError
                                 ? sysport::NoSuchDeviceErrorCode()
                                 : sysport::IoErrorCode();
        d->lastOpenError = sysport::ErrorCodeFromText(port->errorString(), fallback);
        return;
    }

    d->port = port.release();
    d->port->setParent(this);
    d->open = true;
    ++d->session;
    d->systemFlow = probe.SystemFlowControl();
    d->watched = d->monitorEvents;
    d->lossPending = false;
    d->rx.clear();
    d->rxHead = 0;
    connect(d->port, &QSerialPort::readyRead, this, [this] { d->OnReadyRead(); });
    connect(d->port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { d->OnError(error); });
    // The port's time-outs need no step of their own: QSerialPort's descriptor never blocks, so
    // a read returns at once with what has arrived and only Write's wait bounds a write.
    if (refused != 0)
        d->Refuse(refused);
}

int TComm::LastOpenError() const
{
    return d->lastOpenError;
}

void TComm::Close()
{
    // A failure still to be reported belongs to the port being closed: the operator has moved
    // on, and the report would name a port that is no longer in use.
    if (!d->open && !d->lossPending)
        return;
    ++d->session;
    d->lossPending = false;
    d->ReleasePort();
}

bool TComm::Enabled() const
{
    return d->open;
}

int TComm::Write(const void *buffer, int count)
{
    if (!d->open)
        throw ECommError(kWriteError, sysport::InvalidPortErrorCode());
    if (count < 0 || (buffer == nullptr && count > 0))
        throw ECommError(kWriteError, sysport::InvalidArgumentErrorCode());
    if (d->lossPending)
        d->RaiseLossFromWrite();
    if (count == 0)
        return 0; // waitForBytesWritten() with nothing queued would wait the whole time-out

    QSerialPort &port = *d->port;
    if (port.write(static_cast<const char *>(buffer), count) != count) {
        const int code = sysport::ErrorCodeFromText(port.errorString(), sysport::IoErrorCode());
        port.clear(QSerialPort::Output);
        port.clearError();
        throw ECommError(kWriteError, code);
    }
    const QDeadlineTimer deadline(kWriteTimeout);
    while (port.bytesToWrite() > 0 && !d->lossPending) {
        if (!port.waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    if (d->lossPending)
        d->RaiseLossFromWrite();
    if (port.bytesToWrite() == 0)
        return count;
    // Timed out (the other end does not take data: handshake held, peer not reading). What is
    // still queued would go out whenever the line moves again, long after the key press: drop
    // it, in QSerialPort and in the driver. A time-out is no failure of the device.
    port.clear(QSerialPort::Output);
    port.clearError();
    return -1;
}

int TComm::Read(void *buffer, int count)
{
    Private &p = *d;
    if (!p.open)
        throw ECommError(kReadError, sysport::InvalidPortErrorCode());
    if (count < 0 || (buffer == nullptr && count > 0))
        throw ECommError(kReadError, sysport::InvalidArgumentErrorCode());
    const std::size_t n = std::min(p.rx.size() - p.rxHead, std::size_t(count));
    if (n == 1)
        *static_cast<unsigned char *>(buffer) = p.rx[p.rxHead];
    else if (n > 0)
        std::memcpy(buffer, p.rx.data() + p.rxHead, n);
    p.rxHead += n;
    return int(n);
}

int TComm::InQueCount()
{
    return d->open ? d->Waiting() : -1;
}

void TComm::SetErrorHandler(ErrorHandler handler)
{
    d->errorHandler = std::move(handler);
}
