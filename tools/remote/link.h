// The line to the player as trevalo-remote uses it: the console's own serial port object (TComm,
// 4800 baud, 8 data bits, space parity, 1 stop bit, the port's handshake as the system has it),
// the console's receiver and decoder, the status fields as the console would show them, and the
// byte log.
#pragma once

#include "form_state.h"
#include "line.h"
#include "receiver.h"
#include "tcomm.h"

#include <QObject>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace remote
{

// --log FILE: every byte sent and received, one line per write or per delivery:
//   2026-12-16T07:55:39.124512+01:00 tx CC
//   2026-12-16T07:55:39.201077+01:00 rx 30 31 20 30 30 FF
// Lines starting with '#' are notes (the session's start, a byte not sent, the port lost).
class ByteLog
{
public:
    ByteLog() = default;
    ~ByteLog();
    ByteLog(const ByteLog &) = delete;
    ByteLog &operator=(const ByteLog &) = delete;

    // Opens `path` for appending. False with `error` set when it can't.
    bool Open(const std::string &path, std::string &error);
    bool IsOpen() const { return file_ != nullptr; }
    void Sent(WallClock::time_point time, std::uint8_t byte, const std::string &what);
    void Received(WallClock::time_point time, const std::vector<std::uint8_t> &bytes);
    void Note(const std::string &text);
    // A write to the log failed (reported once on stderr when it happened).
    bool Failed() const { return failed_; }

private:
    void Write(const std::string &line);

    std::FILE *file_ = nullptr;
    std::string path_;
    bool failed_ = false;
};

class Link : public QObject, public Line
{
    Q_OBJECT
public:
    explicit Link(ByteLog &log, QObject *parent = nullptr);
    ~Link() override;

    // Opens the port as the console names it ("Com1", "ttyUSB0", "/dev/pts/3"). False with a
    // one-line `error` naming the port and what was wrong; nothing has been sent then.
    bool Open(const std::string &device, std::string &error);
    void Close();

    // Writes one byte with the console's write. TimedOut: the port did not take it within the
    // write time-out. Lost: the port is gone; OnLost follows once from the event loop.
    WriteResult Send(std::uint8_t byte, const std::string &what, std::string &error) override;

private:
    class Source;
    void Receive();
    // The one line that says why the last Open left `named` closed.
    std::string OpenError(const std::string &named) const;
    void Lose(const std::string &message);

    ByteLog &log_;
    TComm comm_;
    trevalo::FormState state_;
    std::string device_;
    bool lost_ = false;
};

} // namespace remote
