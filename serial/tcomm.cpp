#include "tcomm.h"

#include "line_settings.h"
#include "network_port.h"
#include "port_writer.h"
#include "system_port.h"

#include <QDebug>
#include <QPointer>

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

std::optional<std::string> HostPortName(const std::string &name)
{
    return SystemPortName(name, sysport::HostPlatform());
}

bool IsNetworkPortName(const std::string &name)
{
    return sysport::network::IsNetworkName(name);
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

// Where the link stands. The port is held in Open and Lost; Lost and LostReleased wait for the
// event loop to report the failure once (LostReleased: a Write has already thrown for it and let
// the port go).
enum class LinkState { Closed, Open, Lost, LostReleased };

// Where the delivery of OnRxChar stands: about to be made, waiting for the owner's holds to be
// given back, or its handler running (and whether more arrived meanwhile, to be delivered after it
// has returned).
enum class Delivery { Idle, Queued, Held, Running, RunningMoreArrived };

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
    bool networkNames = false;
    ErrorHandler errorHandler;

    LinkState link = LinkState::Closed;
    Delivery delivery = Delivery::Idle;
    int holds = 0; // ReceiveHolds given out and not yet given back

    // The port as the system has it; it reports what it receives and a failure of the device.
    sysport::Port port;
    int lastOpenError = 0;
    OpenFailure lastOpenFailure = OpenFailure::None;
    std::string lastOpenDeviceGroup;
    std::string lastRefusedSetting;
    std::string lastOpenDetail;
    // MonitorEvents as they were when the port was opened.
    TCommEventTypes watched = 0;
    // Counts opens and closes, so that work queued for one session is dropped in the next.
    quint64 session = 0;

    // Received bytes taken from the driver, not yet read: rx[rxHead, rx.size()).
    std::vector<unsigned char> rx;
    std::size_t rxHead = 0;

    // The failure of the open device, while it waits to be reported.
    int lossCode = 0;
    QString lossMessage;

    bool Held() const { return link == LinkState::Open || link == LinkState::Lost; }

    int Waiting() const { return int(std::min<std::size_t>(rx.size() - rxHead, INT_MAX)); }

    LineSettings Settings() const
    {
        LineSettings s;
        s.baudRate = BitsPerSecond(baudRate);
        s.parity = parity;
        s.databits = databits;
        s.stopbits = stopbits;
        s.flowControl = flowControl;
        s.options = options;
        return s;
    }

    // Writes the complete line settings to the open port; a refusal raises the DataControlBlock
    // error with the system's code and leaves the port open with what the device kept.
    void ApplySettings()
    {
        if (const int code = port.Apply(Settings()))
            throw ECommError(kDataControlBlock, code);
    }

    // A setter: the value is kept whatever happens; an open port gets it at once.
    template <typename T> void Set(T &field, T value)
    {
        if (value == field)
            return;
        field = value;
        if (Held())
            ApplySettings();
    }

    // Closes the port (what was written drains first, bounded by the write time-out) and forgets
    // what it received.
    void ReleasePort()
    {
        port.Close(kWriteTimeout);
        rx.clear();
        rx.shrink_to_fit();
        rxHead = 0;
    }

    void OnReceived(const unsigned char *bytes, std::size_t count)
    {
        if (rxHead == rx.size()) {
            rx.clear();
            rxHead = 0;
        } else if (rxHead > 65536 && rxHead > rx.size() / 2) {
            rx.erase(rx.begin(), rx.begin() + std::ptrdiff_t(rxHead));
            rxHead = 0;
        }
        rx.insert(rx.end(), bytes, bytes + count);
        ScheduleDelivery();
    }

    // OnRxChar runs in the same call that took the bytes from the driver: a queued event per
    // notification would cost the event loop a wake-up and a round trip per byte at the line's
    // rate. The port's read loop is built for it: the handler may close the port, run a modal
    // box, destroy this object or throw, and nothing of the read is touched after that.
    void ScheduleDelivery()
    {
        switch (delivery) {
        case Delivery::Running:
            delivery = Delivery::RunningMoreArrived;
            return;
        case Delivery::Queued:
        case Delivery::Held:
        case Delivery::RunningMoreArrived:
            return;
        case Delivery::Idle:
            break;
        }
        delivery = Delivery::Queued;
        Deliver();
    }

    void Deliver()
    {
        // What arrives while the handler runs (in a nested event loop) waits until it has
        // returned, and is delivered then, in one more call.
        while (delivery == Delivery::Queued) {
            const int count = Waiting();
            if (!Held() || (watched & (1u << evRxChar)) == 0 || count <= 0) {
                delivery = Delivery::Idle;
                return;
            }
            if (holds > 0) {
                delivery = Delivery::Held; // the last hold given back delivers
                return;
            }
            const QPointer<TComm> alive(q);
            delivery = Delivery::Running;
            Guarded(alive, [this, count] { emit q->OnRxChar(q, count); });
            if (!alive)
                return; // the handler destroyed this object
            const bool more = delivery == Delivery::RunningMoreArrived;
            delivery = more && Held() && Waiting() > 0 ? Delivery::Queued : Delivery::Idle;
        }
    }

    void OnLost(int code)
    {
        if (link == LinkState::Open)
            BeginLoss(code);
    }

    // The open device has failed. The port is closed from the event loop, which comes round at
    // once, and the loss is reported there.
    void BeginLoss(int code)
    {
        link = LinkState::Lost;
        lossCode = code;
        lossMessage = TComm::LossText(deviceName, code);
        const quint64 lostSession = session;
        QMetaObject::invokeMethod(
            q, [this, lostSession] { FinishLoss(lostSession); }, Qt::QueuedConnection);
    }

    void FinishLoss(quint64 lostSession)
    {
        // The operator closed or reopened in between: that port is not the one that was lost.
        if (lostSession != session || (link != LinkState::Lost && link != LinkState::LostReleased))
            return;
        const bool raised = link == LinkState::LostReleased;
        link = LinkState::Closed;
        ReleasePort();
        const QString message = lossMessage;
        const int code = lossCode;
        const QPointer<TComm> alive(q);
        Guarded(alive, [this, &message, raised] { emit q->PortLost(message, raised); });
        // The one report of this loss, unless the Write that met it has made it already.
        if (alive && !raised)
            Report(alive, EPortLost(message.toStdString(), code));
    }

    void GiveBackHold()
    {
        if (--holds > 0 || delivery != Delivery::Held)
            return;
        delivery = Delivery::Queued;
        Deliver();
    }

    // A write met the failed device: its port is let go now, the loss is reported when the event
    // loop comes round, and the byte must not look as if it had been sent.
    [[noreturn]] void RaiseLossFromWrite()
    {
        link = LinkState::LostReleased;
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

void TComm::SetNetworkNames(bool allowed)
{
    d->networkNames = allowed;
}

void TComm::SetDeviceName(const QString &name)
{
    if (name == d->deviceName)
        return;
    if (d->Held())
        throw ECommError(kAlreadyOpen, -1);
    d->deviceName = name;
}

TBaudrate TComm::BaudRate() const
{
    return d->baudRate;
}

void TComm::SetBaudRate(TBaudrate value)
{
    d->Set(d->baudRate, value);
}

TParity TComm::Parity() const
{
    return d->parity;
}

void TComm::SetParity(TParity value)
{
    d->Set(d->parity, value);
}

TDatabits TComm::Databits() const
{
    return d->databits;
}

void TComm::SetDatabits(TDatabits value)
{
    d->Set(d->databits, value);
}

TStopbits TComm::Stopbits() const
{
    return d->stopbits;
}

void TComm::SetStopbits(TStopbits value)
{
    d->Set(d->stopbits, value);
}

TFlowControl TComm::FlowControl() const
{
    return d->flowControl;
}

void TComm::SetFlowControl(TFlowControl value)
{
    d->Set(d->flowControl, value);
}

TCommOptions TComm::Options() const
{
    return d->options;
}

void TComm::SetOptions(TCommOptions value)
{
    d->Set(d->options, value);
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
    if (d->Held())
        throw ECommError(kAlreadyOpen, -1);
    d->lastOpenError = 0;
    d->lastOpenFailure = OpenFailure::None;
    d->lastOpenDeviceGroup.clear();
    d->lastRefusedSetting.clear();
    d->lastOpenDetail.clear();

    const std::string name = d->deviceName.toStdString();
    const auto path = d->networkNames && IsNetworkPortName(name) ? name : HostPortName(name);
    if (!path) {
        d->lastOpenError = sysport::NoSuchDeviceErrorCode();
        d->lastOpenFailure = OpenFailure::NoSuchDevice;
        return;
    }
    sysport::PortEvents events;
    events.received = [this](const unsigned char *bytes, std::size_t count) {
        d->OnReceived(bytes, count);
    };
    events.lost = [this](int code) { d->OnLost(code); };
    const sysport::OpenResult result = d->port.Open(*path, d->Settings(), std::move(events));
    if (result.error != 0) {
        d->lastOpenError = result.error;
        d->lastOpenFailure = result.failure;
        d->lastOpenDeviceGroup = result.deviceGroup;
        d->lastOpenDetail = result.detail;
        return;
    }
    d->link = LinkState::Open;
    ++d->session;
    d->watched = d->monitorEvents;
    d->rx.clear();
    d->rxHead = 0;
    // A setting the device refused leaves the port open with what it took.
    if (result.settingsError != 0) {
        d->lastRefusedSetting = SettingInWords(result.refused, d->Settings());
        throw ECommError(kDataControlBlock, result.settingsError);
    }
}

int TComm::LastOpenError() const
{
    return d->lastOpenError;
}

OpenFailure TComm::LastOpenFailure() const
{
    return d->lastOpenFailure;
}

std::string TComm::LastOpenDeviceGroup() const
{
    return d->lastOpenDeviceGroup;
}

std::string TComm::LastRefusedSetting() const
{
    return d->lastRefusedSetting;
}

std::string TComm::LastOpenDetail() const
{
    return d->lastOpenDetail;
}

std::string TComm::ErrorText(int code)
{
    return sysport::ErrorText(code);
}

QString TComm::LossText(const QString &device, int code)
{
    const QString text = QStringLiteral("The port %1 was lost: %2")
                             .arg(device, QString::fromStdString(sysport::ErrorText(code)));
    return sysport::network::IsNetworkCode(code) ? text
                                                 : text + QStringLiteral(" (Error: %1)").arg(code);
}

void TComm::Close()
{
    // A failure still to be reported belongs to the port being closed: the operator has moved
    // on, and the report would name a port that is no longer in use.
    if (d->link == LinkState::Closed)
        return;
    ++d->session;
    d->link = LinkState::Closed;
    d->ReleasePort();
}

bool TComm::Enabled() const
{
    return d->Held();
}

int TComm::Write(const void *buffer, int count)
{
    if (!d->Held())
        throw ECommError(kWriteError, sysport::InvalidPortErrorCode());
    if (count < 0 || (buffer == nullptr && count > 0))
        throw ECommError(kWriteError, sysport::InvalidArgumentErrorCode());
    if (d->link == LinkState::Lost)
        d->RaiseLossFromWrite();
    if (count == 0)
        return 0;

    const sysport::WriteOutcome outcome =
        sysport::WriteWithin(d->port.Output(), static_cast<const unsigned char *>(buffer), count,
                             kWriteTimeout, sysport::CharacterMicroseconds(d->Settings()));
    if (outcome.result != 0)
        return outcome.result;
    // The driver refused the bytes. A device that has gone is a loss of the port; anything else
    // fails this write alone.
    if (d->port.Failure() != 0) {
        d->BeginLoss(outcome.error);
        d->RaiseLossFromWrite();
    }
    throw ECommError(kWriteError, outcome.error);
}

int TComm::Read(void *buffer, int count)
{
    Private &p = *d;
    if (!p.Held())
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
    return d->Held() ? d->Waiting() : -1;
}

void TComm::SetErrorHandler(ErrorHandler handler)
{
    d->errorHandler = std::move(handler);
}

TComm::ReceiveHold::ReceiveHold(TComm &comm) : comm_(comm)
{
    ++comm_.d->holds;
}

TComm::ReceiveHold::~ReceiveHold()
{
    comm_.d->GiveBackHold();
}
