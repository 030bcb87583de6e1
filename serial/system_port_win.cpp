// The serial adapter's system layer for Windows: the port is opened, configured, read, written,
// drained and closed with the system's own calls on an overlapped handle. Arriving bytes are read
// by an overlapped ReadFile whose event a QWinEventNotifier watches, and writes wait on events of
// their own: the handle is attached to no I/O completion port, so no completion of ours can reach
// anything else's notifier.
#include "system_port.h"

#include "network_port.h"
#include "port_writer.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWinEventNotifier>

#include <algorithm>
#include <memory>
#include <vector>

#include <windows.h>

namespace sysport
{

namespace
{

// How the driver completes a read: at the first gap of this many milliseconds after a byte has
// come in, with no total limit, so that a read waits for the first byte as long as it takes and
// a burst from the player (a frame, a flood) completes as one piece. The receiving Wine offers
// for a COM port on a pseudo-terminal completes only a read timed this way; WaitCommEvent fails
// there.
constexpr DWORD kReadIntervalMs = 5;
// What one read can take at most.
constexpr DWORD kReadChunk = 4096;
// After a second read in a row that brought nothing (an error that was no loss, or no byte), the
// next one is started this much later, so that a device that keeps failing is never spun on.
constexpr int kRearmDelayMs = 50;
// How long a cancelled operation may take to come back before its memory is given up for good
// rather than waited for.
constexpr DWORD kCancelWaitMs = 1000;
// The least time the close gives the driver's own flush once the queue is empty.
constexpr DWORD kMinFlushMs = 100;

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

// Whether the handle still reaches a working device: an unplugged adapter fails every call on it
// (ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND, ERROR_DEVICE_REMOVED ...). Clears the line's error
// flags as a side effect, which a failed read may have left set. Returns 0 or the system's code.
int HandleFailure(HANDLE h)
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(h, &errors, &status))
        return int(::GetLastError());
    return 0;
}

// The codes a read fails with when the device behind the handle has gone (an adapter pulled, its
// driver unloaded), even where the driver still answers ClearCommError.
bool IsGoneCode(int code)
{
    switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_INVALID_HANDLE:
        return true;
    default:
        return false;
    }
}

// An OVERLAPPED with its own manual-reset event and the buffer its operation uses. An operation
// that does not come back after a cancel keeps its block for good (Abandon), as the driver may
// still write into it.
struct Operation {
    OVERLAPPED overlapped{};
    std::vector<unsigned char> buffer;
    bool pending = false;

    Operation() { overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Operation()
    {
        if (overlapped.hEvent != nullptr)
            ::CloseHandle(overlapped.hEvent);
    }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    HANDLE Event() const { return overlapped.hEvent; }

    void Prepare()
    {
        const HANDLE event = overlapped.hEvent;
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event;
    }

    // Cancels the operation if it is still on its way and waits, bounded, for it to come back.
    // Returns false when it did not: the caller must then abandon this block.
    bool CancelAndSettle(HANDLE h)
    {
        if (!pending)
            return true;
        ::CancelIoEx(h, &overlapped);
        if (::WaitForSingleObject(overlapped.hEvent, kCancelWaitMs) != WAIT_OBJECT_0)
            return false;
        DWORD done = 0;
        ::GetOverlappedResult(h, &overlapped, &done, FALSE);
        pending = false;
        return true;
    }
};

// Frees an operation that has come back, and leaks one the driver still holds.
void Dispose(std::unique_ptr<Operation> operation, HANDLE h)
{
    if (operation && !operation->CancelAndSettle(h))
        (void)operation.release();
}

// The output side over the overlapped handle: a write is handed to the driver whole, from a copy
// of the bytes that lives until the driver has finished with it, and is sent when its completion
// comes. Its event is waited on here and watched by nothing else.
class WindowsOutput final : public PortOutput
{
public:
    explicit WindowsOutput(HANDLE h) : h_(h), write_(std::make_unique<Operation>()) {}
    ~WindowsOutput() override { Dispose(std::move(write_), h_); }

    bool Usable() const { return write_->Event() != nullptr; }

    long Offer(const unsigned char *bytes, long count, int *error) override
    {
        // The previous write still on its way: no room for this one yet.
        if (write_->pending && !Settle(error))
            return *error != 0 ? -1 : 0;
        write_->Prepare();
        write_->buffer.assign(bytes, bytes + count);
        if (::WriteFile(h_, write_->buffer.data(), DWORD(count), nullptr, &write_->overlapped)) {
            write_->pending = true; // completed at once; its result is taken as any other
            return count;
        }
        const DWORD code = ::GetLastError();
        if (code != ERROR_IO_PENDING) {
            *error = int(code);
            return -1;
        }
        write_->pending = true;
        return count;
    }

    long Unsent(int *error) override
    {
        if (write_->pending && !Settle(error))
            return *error != 0 ? -1 : Queued(1);
        return Queued(0);
    }

    bool WaitForRoom(long microseconds, int *error) override
    {
        if (!write_->pending)
            return true;
        ::WaitForSingleObject(write_->Event(), Milliseconds(microseconds));
        return Settle(error) || *error == 0;
    }

    void WaitForDrain(long microseconds) override
    {
        if (write_->pending)
            ::WaitForSingleObject(write_->Event(), Milliseconds(microseconds));
        else
            ::Sleep(Milliseconds(microseconds));
    }

    void DiscardUnsent() override
    {
        ::PurgeComm(h_, PURGE_TXABORT | PURGE_TXCLEAR);
        // A write the purge ended comes back at once; one the driver holds on to is cancelled
        // and, should that not bring it back either, left to the driver with its block.
        if (!write_->CancelAndSettle(h_)) {
            (void)write_.release();
            write_ = std::make_unique<Operation>();
        }
    }

private:
    static DWORD Milliseconds(long microseconds)
    {
        return DWORD(std::max(1L, (microseconds + 999) / 1000));
    }

    // Whether the pending write has come back; a write that came back failing sets *error.
    bool Settle(int *error)
    {
        *error = 0;
        DWORD done = 0;
        if (::GetOverlappedResult(h_, &write_->overlapped, &done, FALSE)) {
            write_->pending = false;
            // With no write time-out set, only a purge ends a write early.
            if (done < write_->buffer.size())
                *error = int(ERROR_OPERATION_ABORTED);
            return *error == 0;
        }
        const DWORD code = ::GetLastError();
        if (code == ERROR_IO_INCOMPLETE)
            return false;
        write_->pending = false;
        *error = int(code);
        return false;
    }

    // What the driver still holds beyond a completed write: its output queue, at least
    // `atLeast`.
    long Queued(long atLeast)
    {
        DWORD errors = 0;
        COMSTAT status{};
        if (::ClearCommError(h_, &errors, &status))
            return std::max(long(status.cbOutQue), atLeast);
        return atLeast;
    }

    HANDLE h_;
    std::unique_ptr<Operation> write_;
};

// Receiving: one overlapped ReadFile always on its way while the port is open. Each completion
// hands its bytes on and starts the next read; a read that fails, or brings nothing, asks the
// device whether it has gone, reports that once and stops, and otherwise starts reading again.
class Reader
{
public:
    struct Events {
        std::function<void(const unsigned char *, std::size_t)> received;
        std::function<void(int)> lost;
    };

    Reader(HANDLE h, Events events) : h_(h), events_(std::move(events))
    {
        read_ = std::make_unique<Operation>();
        read_->buffer.resize(kReadChunk);
    }

    ~Reader()
    {
        Stop();
        // A close from inside one of our own events: the notifier and the timer are on the call
        // stack and go when the event loop comes round.
        if (dispatching_) {
            notifier_->deleteLater();
            retry_->deleteLater();
        } else {
            delete notifier_;
            delete retry_;
        }
    }

    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Starts reading; returns 0, or the system's code when the reader can't be set up. What the
    // first read meets is reported from the event loop.
    int Start()
    {
        if (read_->Event() == nullptr)
            return int(::GetLastError());
        notifier_ = new QWinEventNotifier(read_->Event());
        QObject::connect(notifier_, &QWinEventNotifier::activated, notifier_,
                         [this] { Dispatch([this] { OnCompleted(); }); });
        retry_ = new QTimer;
        retry_->setSingleShot(true);
        QObject::connect(retry_, &QTimer::timeout, retry_,
                         [this] { Dispatch([this] { OnRetry(); }); });
        Arm();
        return 0;
    }

    // Ends reading for good: the read on its way is cancelled and nothing is reported after this.
    void Stop()
    {
        stopped_ = true;
        if (notifier_ != nullptr) {
            notifier_->setEnabled(false);
            QObject::disconnect(notifier_, nullptr, nullptr, nullptr);
        }
        if (retry_ != nullptr) {
            retry_->stop();
            QObject::disconnect(retry_, nullptr, nullptr, nullptr);
        }
        Dispose(std::move(read_), h_);
    }

private:
    // Runs one of our reactions from the event loop. The owner may close the port from inside
    // its events, which destroys this reader: nothing of it is touched after that.
    template <typename Reaction> void Dispatch(Reaction reaction)
    {
        if (stopped_)
            return;
        const std::weak_ptr<char> life = life_;
        dispatching_ = true;
        reaction();
        if (!life.expired())
            dispatching_ = false;
    }

    void Arm()
    {
        read_->Prepare();
        read_->pending = true;
        if (::ReadFile(h_, read_->buffer.data(), kReadChunk, nullptr, &read_->overlapped))
            return; // done at once; the event is set all the same and the notifier takes it
        const DWORD code = ::GetLastError();
        if (code == ERROR_IO_PENDING)
            return;
        // Failed at once: dealt with from the event loop, never from inside the open.
        read_->pending = false;
        failedAt_ = int(code);
        retry_->start(0);
    }

    void OnCompleted()
    {
        if (!read_->pending)
            return;
        DWORD n = 0;
        if (!::GetOverlappedResult(h_, &read_->overlapped, &n, FALSE)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_IO_INCOMPLETE)
                return;
            read_->pending = false;
            ::ResetEvent(read_->Event());
            Unproductive(int(code));
            return;
        }
        read_->pending = false;
        // Until the next read starts, the event stays set: the notifier would fire again.
        ::ResetEvent(read_->Event());
        if (n == 0) {
            Unproductive(0);
            return;
        }
        idle_ = 0;
        // A copy: the owner may close the port from inside it, and this reader goes with it.
        const auto received = events_.received;
        const std::weak_ptr<char> life = life_;
        if (received)
            received(read_->buffer.data(), std::size_t(n));
        if (life.expired() || stopped_)
            return;
        Arm();
    }

    void OnRetry()
    {
        const int code = failedAt_;
        failedAt_ = 0;
        if (code != 0)
            Unproductive(code);
        else
            Arm();
    }

    // A read failed with `code`, or brought nothing (0). A device that has gone (the read's code
    // says so, or the device no longer answers) ends reading and is reported; anything else
    // starts the next read, at once the first time and a little later when it happens again in
    // a row.
    void Unproductive(int code)
    {
        const int failure = HandleFailure(h_);
        if (failure != 0 || IsGoneCode(code)) {
            stopped_ = true;
            const auto lost = events_.lost;
            if (lost)
                lost(code != 0 ? code : failure);
            return;
        }
        if (++idle_ == 1)
            Arm();
        else
            retry_->start(kRearmDelayMs);
    }

    HANDLE h_;
    Events events_;
    std::unique_ptr<Operation> read_;
    QWinEventNotifier *notifier_ = nullptr;
    QTimer *retry_ = nullptr;
    // Reads in a row that brought nothing.
    int idle_ = 0;
    // A read that failed as it was started, to be dealt with from the event loop.
    int failedAt_ = 0;
    bool stopped_ = false;
    bool dispatching_ = false;
    const std::shared_ptr<char> life_ = std::make_shared<char>();
};

// FlushFileBuffers waits until the driver has sent all it holds, with no limit of its own: it runs
// on a thread of its own, and after `limitMs` what is left is purged, which ends the flush. Returns
// false when the flush did not end in time.
DWORD WINAPI FlushThread(void *handle)
{
    return ::FlushFileBuffers(static_cast<HANDLE>(handle)) ? 0 : ::GetLastError();
}

bool FlushWithin(HANDLE h, DWORD limitMs)
{
    const HANDLE thread = ::CreateThread(nullptr, 0, FlushThread, h, 0, nullptr);
    if (thread == nullptr)
        return false;
    bool flushed = ::WaitForSingleObject(thread, limitMs) == WAIT_OBJECT_0;
    if (!flushed) {
        ::PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
        ::CancelSynchronousIo(thread);
        // A driver that ignores both keeps the thread; the close goes on without it.
        ::WaitForSingleObject(thread, kCancelWaitMs);
    }
    ::CloseHandle(thread);
    return flushed;
}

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
    if (network::IsNetworkCode(code))
        return network::CodeText(code);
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

OpenResult Refused(int code)
{
    OpenResult result;
    result.error = code;
    result.failure = FailureOf(code);
    return result;
}

} // namespace

struct Port::Impl {
    HANDLE h = INVALID_HANDLE_VALUE;
    // What the system had set for the port before the open, put back by the close.
    DCB foundState{};
    COMMTIMEOUTS foundTimeouts{};
    SystemHandshake found;
    LineSettings settings;
    PortEvents events;
    std::unique_ptr<WindowsOutput> output;
    std::unique_ptr<Reader> reader;
    // The code the reader found the device gone with; 0 while it is alive.
    int lostCode = 0;

    void OnLost(int code)
    {
        lostCode = code;
        // A copy: the owner may close the port from inside it.
        const auto lost = events.lost;
        if (lost)
            lost(code);
    }
};

Port::Port() : impl_(std::make_unique<Impl>()) {}

Port::~Port()
{
    Close(0);
}

bool Port::IsOpen() const
{
    if (network_)
        return true;
    return impl_->h != INVALID_HANDLE_VALUE;
}

OpenResult Port::Open(const std::string &path, const LineSettings &settings, PortEvents events)
{
    if (network::IsNetworkName(path))
        return OpenNetwork(path, settings, std::move(events));
    Impl &p = *impl_;
    if (IsOpen())
        return Refused(ERROR_BUSY);
    // Share mode 0: the port is this program's alone, and a port another program holds fails
    // here with ERROR_ACCESS_DENIED before anything reaches it.
    const std::wstring name = QString::fromStdString(path).toStdWString();
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Refused(int(::GetLastError()));
    const auto giveUp = [h](int code) {
        ::CloseHandle(h);
        return Refused(code);
    };
    // Only a communications device has a DCB: a file or another device fails here, untouched.
    DCB found{};
    found.DCBlength = sizeof found;
    if (::GetFileType(h) != FILE_TYPE_CHAR)
        return giveUp(ERROR_INVALID_HANDLE);
    if (!::GetCommState(h, &found))
        return giveUp(int(::GetLastError()));
    COMMTIMEOUTS foundTimeouts{};
    if (!::GetCommTimeouts(h, &foundTimeouts))
        return giveUp(int(::GetLastError()));

    OpenResult result;
    p.h = h;
    p.foundState = found;
    p.foundTimeouts = foundTimeouts;
    p.found.control = PackHandshake(found);
    p.settings = settings;
    p.events = std::move(events);
    p.lostCode = 0;
    // From the settings found to those asked for in one SetCommState: the handshake and the
    // modem output lines (fDtrControl, fRtsControl) as found unless another handshake is asked.
    result.settingsError = ApplyAndCheck(h, found, settings, p.found);

    COMMTIMEOUTS reading{};
    reading.ReadIntervalTimeout = kReadIntervalMs;
    p.output = std::make_unique<WindowsOutput>(h);
    p.reader = std::make_unique<Reader>(
        h, Reader::Events{[this](const unsigned char *bytes, std::size_t count) {
                              if (impl_->events.received)
                                  impl_->events.received(bytes, count);
                          },
                          [this](int code) { impl_->OnLost(code); }});
    int error = 0;
    if (!::SetCommTimeouts(h, &reading))
        error = int(::GetLastError());
    else if (!p.output->Usable())
        error = int(::GetLastError());
    else
        error = p.reader->Start();
    if (error != 0) {
        Close(0);
        return Refused(error);
    }
    return result;
}

int Port::Apply(const LineSettings &settings)
{
    if (network_)
        return network_->Apply(settings);
    Impl &p = *impl_;
    if (!IsOpen())
        return ERROR_INVALID_HANDLE;
    const int error = ApplyLineSettings(p.h, settings, p.found, RefusedChange::Undo);
    if (error == 0)
        p.settings = settings;
    return error;
}

PortOutput &Port::Output()
{
    if (network_)
        return network_->Output();
    return *impl_->output;
}

int Port::Failure()
{
    if (network_)
        return network_->Failure();
    Impl &p = *impl_;
    if (!IsOpen())
        return ERROR_INVALID_HANDLE;
    return p.lostCode != 0 ? p.lostCode : HandleFailure(p.h);
}

void Port::Close(int drainMs)
{
    if (network_)
        return CloseNetwork(drainMs);
    Impl &p = *impl_;
    if (!IsOpen())
        return;
    // Nothing is received after the close begins.
    p.reader.reset();
    p.events = PortEvents{};
    if (p.output && p.lostCode == 0) {
        const QDeadlineTimer deadline(std::max(drainMs, 0));
        // The queue empty as far as the driver counts it, then the driver's own flush, which waits
        // for everything written before it; bounded by what is left of the limit.
        if (DrainWithin(*p.output, drainMs, CharacterMicroseconds(p.settings)))
            FlushWithin(p.h,
                        std::max(kMinFlushMs, DWORD(std::max<qint64>(deadline.remainingTime(), 0))));
    }
    p.output.reset();
    ::SetCommState(p.h, &p.foundState);
    ::SetCommTimeouts(p.h, &p.foundTimeouts);
    ::CloseHandle(p.h);
    p.h = INVALID_HANDLE_VALUE;
}

} // namespace sysport
