// The line to the player as trevalo-remote uses it: the console's own serial port object (TComm,
// 4800 baud, 8 data bits, space parity, 1 stop bit, the port's handshake as the system has it) and
// the console's receiver and decoder, behind the runner's Line, with every byte in the byte log.
#pragma once

#include "byte_log.h"
#include "form_state.h"
#include "line.h"
#include "receiver.h"
#include "tcomm.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QEventLoop;

namespace remote
{

class Link : public QObject, public Line
{
    Q_OBJECT
public:
    explicit Link(ByteLog &log, QObject *parent = nullptr);
    ~Link() override;

    // Opens the port as the console names it ("Com1", "ttyUSB0", "/dev/pts/3"). False with a
    // one-line `error` naming the port and what was wrong; nothing has been sent then.
    bool Open(const std::string &device, std::string &error);
    // --wait-port: Open, trying again every 200 ms for up to `waitMs` while the port is missing or
    // busy (an adapter not plugged in yet, another program finishing). Between tries the event
    // loop runs, asleep until the next try or StopWaiting(). False with the last attempt's
    // `error`, at once after StopWaiting().
    bool OpenWaiting(const std::string &device, std::int64_t waitMs, std::string &error);
    // Ends OpenWaiting's wait now (from a stop request's handler, on the event loop), and any
    // later one after its first try.
    void StopWaiting();
    void Close();

    // --reconnect: a loss is not the end for `ms` more: OnAway says it went, and the port is
    // opened again by the name it was given (a by-id link follows the adapter to its new node)
    // every 200 ms; OnBack says it is open again, with the receiver starting afresh, or OnLost
    // that it did not come back in time. 0: a loss is final (OnLost at once).
    void SetReconnect(std::int64_t ms) { reconnectMs_ = ms; }

    // Writes one byte with the console's write. TimedOut: the port did not take it within the
    // write time-out. Lost: the port is gone; OnLost follows once from the event loop.
    WriteResult Send(std::uint8_t byte, const std::string &what, std::string &error) override;

private:
    class Source;
    void Receive();
    // The one line that says why the last Open left `named` closed.
    std::string OpenError(const std::string &named) const;
    void Lose(const std::string &message);
    void TryReconnect();

    ByteLog &log_;
    TComm comm_;
    trevalo::FormState state_;
    std::string device_;
    bool lost_ = false;
    std::int64_t reconnectMs_ = 0;
    std::string awayMessage_;
    QTimer *retry_ = nullptr;     // while away
    QEventLoop *pause_ = nullptr; // OpenWaiting's, between two tries
    bool waitStopped_ = false;
    QElapsedTimer awayFor_;
};

} // namespace remote
