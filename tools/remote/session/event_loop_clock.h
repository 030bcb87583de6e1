// The clock of the running program: Qt's event loop and precise timers.
#pragma once

#include "clock.h"

#include <QElapsedTimer>
#include <QObject>

namespace remote
{

class EventLoopClock final : public Clock
{
public:
    EventLoopClock();
    std::int64_t SteadyNs() const override;
    WallClock::time_point Wall() const override;
    void Post(std::function<void()> task) override;
    std::unique_ptr<Timer> NewTimer() override;

private:
    QElapsedTimer started_;
    QObject context_; // posted tasks die with it
};

} // namespace remote
