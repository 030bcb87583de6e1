// The line to the player as the runner sees it: a byte goes out, frames come in, the line may be
// lost. Plain C++: the runner and the recording need no serial port to be tested or read.
#pragma once

#include "receiver.h"
#include "status_table.h"

#include <chrono>
#include <cstdint>
#include <functional>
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

// The frames of one delivery as the console's receiver and decoder make them: the decoder sets a
// field right after its frame's line.
class FrameSink final : public trevalo::RxSink
{
public:
    explicit FrameSink(WallClock::time_point time) : time_(time) {}
    void InsertLine(const std::uint8_t *bytes, std::size_t count) override;
    void SetStatusText(const trevalo::StatusItemRow &item, std::string_view text) override;
    std::vector<Frame> frames;

private:
    WallClock::time_point time_;
};

class Line
{
public:
    virtual ~Line() = default;

    enum class WriteResult { Sent, TimedOut, Lost };
    // Writes one byte; `what` describes it for the log. TimedOut: the line did not take it in
    // time and it was dropped (`error` says so). Lost: the line is gone (`error` says why; OnLost
    // follows once, from the event loop or at once).
    virtual WriteResult Send(std::uint8_t byte, const std::string &what, std::string &error) = 0;

    // Called for each frame in arrival order.
    std::function<void(const Frame &)> OnFrame;
    // Called once when the line is lost for good.
    std::function<void(const std::string &message)> OnLost;
    // A line that reconnects: it went (`message`, the system's words) and is being waited for;
    // OnBack follows when it is open again, frames missed meanwhile, or OnLost when it did not
    // come back in time. Sends meanwhile are Lost.
    std::function<void(const std::string &message)> OnAway;
    std::function<void()> OnBack;
};

} // namespace remote
