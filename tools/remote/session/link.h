// The line to the player as trevalo-remote uses it: the console's own serial port object (TComm,
// 4800 baud, 8 data bits, space parity, 1 stop bit, the port's handshake as the system has it) and
// the console's receiver and decoder, behind the runner's Line, with every byte in the byte log.
#pragma once

#include "byte_log.h"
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
