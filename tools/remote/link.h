// The line to the player as trevalo-remote uses it: the console's own serial port object (TComm,
// 4800 baud, 8 data bits, space parity, 1 stop bit, the port's handshake as the system has it),
// the console's receiver and decoder, the status fields as the console would show them, and the
// byte log.
#pragma once

#include "form_state.h"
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

using WallClock = std::chrono::system_clock;

// "2026-12-16T07:55:39.124+01:00" with `decimals` (3 or 6) digits of the second, local time.
std::string FormatTime(WallClock::time_point time, int decimals);

// One received frame: when it came, its line as the console lists it, and the status field it
// set (none for a frame the console shows nowhere).
struct Frame {
    WallClock::time_point time;
    std::string hex;
    const trevalo::StatusItemRow *label = nullptr; // a row of kStatusItems
    std::string text;
};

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

class Link : public QObject
{
    Q_OBJECT
public:
    explicit Link(ByteLog &log, QObject *parent = nullptr);
    ~Link() override;

    // Opens the port as the console names it ("Com1", "ttyUSB0", "/dev/pts/3"). False with a
    // one-line `error` naming the port and what was wrong; nothing has been sent then.
    bool Open(const std::string &device, std::string &error);
    void Close();

    enum class WriteResult { Sent, TimedOut, Lost };
    // Writes one byte with the console's write; `what` describes it for the log. TimedOut: the
    // port did not take it within the write time-out and it was dropped. Lost: the port is gone
    // (`error` says why; OnLost follows once).
    WriteResult Send(std::uint8_t byte, const std::string &what, std::string &error);

    // What a status field reads now: "Unknown" until a frame sets it.
    const std::string &FieldText(const trevalo::StatusItemRow &field) const;
    bool FieldEverSet(const trevalo::StatusItemRow &field) const;

    // Called for each frame in arrival order, once the field it set reads its new text.
    std::function<void(const Frame &)> OnFrame;
    // Called once when the open port is lost.
    std::function<void(const std::string &message)> OnLost;

private:
    class Source;
    class Sink;
    void Receive();
    // The one line that says why the last Open left `named` closed.
    std::string OpenError(const std::string &named) const;
    void Lose(const std::string &message);

    ByteLog &log_;
    TComm comm_;
    trevalo::FormState state_;
    std::array<std::string, trevalo::kStatusItemCount> fields_;
    std::array<bool, trevalo::kStatusItemCount> fieldSet_{};
    std::string device_;
    bool lost_ = false;
};

} // namespace remote
