// The serial port object: the names and effects the window counts on, over the system layer
// (system_port.h).
#pragma once

#include "port_types.h"
#include "receiver.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

// The serial object's exception. what() is "<text> (Error: <code>) ".
class ECommError : public std::runtime_error
{
public:
    ECommError(const std::string &text, int code);
    int Code() const { return code_; }

private:
    int code_;
};

// The open device went away. what() is the loss's message as PortLost carries it.
class EPortLost : public std::runtime_error
{
public:
    EPortLost(const std::string &message, int code) : std::runtime_error(message), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

// Maps a port name as typed to the system's device: "ComN" (any letter case, N >= 1 without
// leading zeros) is /dev/ttyS(N-1) on Linux and \\.\COMN on Windows; an absolute path is itself;
// any other non-empty text is a device under /dev (under \\.\ on Windows). Returns nothing for an
// empty name or one holding a NUL, which would reach the system cut short.
std::optional<std::string> SystemPortName(const std::string &name, PortPlatform platform);
// SystemPortName for the system this program runs on.
std::optional<std::string> HostPortName(const std::string &name);
// Whether `name` is a line behind a device server: "rfc2217://HOST:PORT" (telnet with RFC 2217,
// which sets the line) or "socket://HOST:PORT" (raw TCP, the line as the server has it).
bool IsNetworkPortName(const std::string &name);

class TComm : public QObject, public trevalo::ByteSource
{
    Q_OBJECT
public:
    explicit TComm(QObject *parent = nullptr);
    ~TComm() override; // closes the port if it is open

    // Settings. Setting a different DeviceName while open throws ECommError(-1); a different line
    // setting while open writes the complete line settings at once (ECommError "Error updating
    // DataControlBlock" with the system's code when the device refuses or keeps another value;
    // the value is kept all the same). Settings the system can't honour count as refused: da4,
    // fcDTR, any Options, and on Linux sb15. fcDefault leaves the handshake (hardware flow
    // control, the modem lines) as the system had it before the open; software flow control is
    // never in force unless fcSoftware asks for it, so received 0x11/0x13 reach the receiver.
    QString DeviceName() const;
    void SetDeviceName(const QString &name);
    // Whether Open takes a network name (IsNetworkPortName) for a line behind a device server;
    // off by default, so that such a name is a device name like any other. Its Open waits for the
    // connection (at most 2 s after the resolver's answer) and the line's negotiation (at most
    // 10 s), which a window that opens on every keystroke must not do.
    void SetNetworkNames(bool allowed);
    TBaudrate BaudRate() const;
    void SetBaudRate(TBaudrate value);
    TParity Parity() const;
    void SetParity(TParity value);
    TDatabits Databits() const;
    void SetDatabits(TDatabits value);
    TStopbits Stopbits() const;
    void SetStopbits(TStopbits value);
    TFlowControl FlowControl() const;
    void SetFlowControl(TFlowControl value);
    TCommOptions Options() const;
    void SetOptions(TCommOptions value);
    TCommEventTypes MonitorEvents() const;
    void SetMonitorEvents(TCommEventTypes value);
    int ReadBufSize() const;
    int WriteBufSize() const;
    int ReadTimeout() const;
    int WriteTimeout() const;
    TCommEventChars EventChars() const;

    // Opens DeviceName; a port that can't be opened, or a terminal that is no serial line (the
    // controlling terminal, the console, a virtual console, the pseudo-terminal multiplexer),
    // stays closed and nothing is thrown. Throws ECommError "Port already assigned (open)" (-1)
    // when open, and "Error updating DataControlBlock" when the port opened but a line setting is
    // refused (it stays open). Close puts the port's termios back as it was found, but with echo
    // and the canonical modes left off.
    void Open();
    // The system's error code of the last Open that left the port closed (0 after a successful
    // Open): what the warning can't say, for logs and tests.
    int LastOpenError() const;
    // Which step of that Open met the error: what an operator can do about it.
    OpenFailure LastOpenFailure() const;
    // After OpenFailure::NoPermission: the group that owns the device ("dialout"), whose members
    // may open it; empty when there is none to name.
    std::string LastOpenDeviceGroup() const;
    // After Open threw "Error updating DataControlBlock": the setting the device did not keep, in
    // words ("space parity"), when its read-back says which; empty when the system refused the
    // settings without saying which, and after an Open that threw nothing.
    std::string LastRefusedSetting() const;
    // After OpenFailure::UnreadableLock: a sentence that names the lock file, says what it holds
    // and how to clear it ("its lock file /var/lock/LCK..ttyS0 holds ..."); else empty.
    std::string LastOpenDetail() const;
    // The system's own text for one of its error codes, as LastOpenError() and ECommError give
    // them.
    static std::string ErrorText(int code);
    // The message a loss of `device` with `code` gives (PortLost, EPortLost): "The port NAME was
    // lost: TEXT (Error: CODE)", the system's code kept for looking up; a network port's own
    // codes, which mean nothing outside this program, give their text alone.
    static QString LossText(const QString &device, int code);
    void Close();
    bool Enabled() const;
    // Synchronous: returns count once the bytes have left the driver (its output queue is empty;
    // a pseudo-terminal has none, so there taken is sent), -1 after WriteTimeout: what was not
    // sent by then is dropped and never goes out later, what was sent is not touched. Throws
    // ECommError "Write error" with the system's code when the port is not open, for a negative
    // count or a null buffer, and when the driver refuses the bytes; when the device has gone,
    // the port is closed and PortLost follows.
    int Write(const void *buffer, int count);
    // trevalo::ByteSource. The received bytes are those taken from the driver when it last
    // reported data, so a handler that reads until InQueCount() is 0 returns to the event loop
    // even while the player floods the line. Read copies up to count of them and never waits;
    // it throws ECommError "Read error" when the port is not open. InQueCount() is -1 when the
    // port is not open. Closing drops what was not read.
    int Read(void *buffer, int count) override;
    int InQueCount() override;

    // Receives what an OnRxChar or PortLost handler throws: an exception must not leave the
    // receive path (the port would stay silent for good). The default handler writes a
    // warning to the log. The handler runs on this object's thread while further deliveries are
    // held back, so it may show a modal box.
    // The loss of the open device is reported here too, once, as an EPortLost, unless a Write
    // has already thrown "Write error" for it (its caller has heard of it then).
    using ErrorHandler = std::function<void(const std::exception &)>;
    void SetErrorHandler(ErrorHandler handler);

    // Receiving never runs inside another of the owner's handlers: while a hold is held, OnRxChar
    // waits, and once the last hold is given back, what arrived meanwhile is delivered in one
    // call, in arrival order, before the event loop runs again. OnRxChar's and the error
    // handler's own runs count as held. Holds nest; give each back on the thread that owns this
    // object, while it exists.
    class ReceiveHold
    {
    public:
        explicit ReceiveHold(TComm &comm);
        ~ReceiveHold();
        ReceiveHold(const ReceiveHold &) = delete;
        ReceiveHold &operator=(const ReceiveHold &) = delete;

    private:
        TComm &comm_;
    };

Q_SIGNALS:
    // Bytes have arrived; emitted on the thread that owns this object, never re-entered.
    void OnRxChar(TComm *sender, int count);
    // The open device went away: a hang-up, an I/O error, or a failing query of its settings (a
    // read that finds nothing is none of these); the port has been closed. Emitted once per loss,
    // from the event loop, before the loss is reported to the error handler. raisedByWrite: a
    // Write has already thrown "Write error" for this loss, so its caller has heard of it and the
    // error handler does not.
    void PortLost(const QString &message, bool raisedByWrite);

private:
    struct Private;
    Private *d;
};
