// Time as the runner and the recorder take it: a monotonic clock, the wall clock, work for the
// event loop's next turn, and one-shot timers. The real one runs on Qt's event loop
// (event_loop_clock.h); a test's runs as fast as it likes.
#pragma once

#include "line.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace remote
{

class Timer
{
public:
    virtual ~Timer() = default;
    // Calls `fire` once, `ms` from now, unless stopped or started again first.
    virtual void Start(std::int64_t ms, std::function<void()> fire) = 0;
    virtual void Stop() = 0;
};

class Clock
{
public:
    virtual ~Clock() = default;
    // Nanoseconds on a monotonic clock from a start of its own.
    virtual std::int64_t SteadyNs() const = 0;
    virtual WallClock::time_point Wall() const = 0;
    // Calls `task` from the event loop, after what is already waiting there; never from inside
    // the caller. Tasks still waiting when the clock goes are dropped.
    virtual void Post(std::function<void()> task) = 0;
    // A timer of this clock; it must not outlive the clock.
    virtual std::unique_ptr<Timer> NewTimer() = 0;
};

} // namespace remote
