// The clock of Qt's event loop: posted calls and precise single-shot timers.
#include "event_loop_clock.h"

#include <QTimer>

namespace remote
{

namespace
{

class EventLoopTimer final : public Timer
{
public:
    EventLoopTimer()
    {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            // The call may start the timer again; it gets a callback of its own then.
            auto fire = std::move(fire_);
            fire_ = nullptr;
            if (fire)
                fire();
        });
    }
    void Start(std::int64_t ms, std::function<void()> fire) override
    {
        fire_ = std::move(fire);
        timer_.start(std::chrono::milliseconds(ms));
    }
    void Stop() override
    {
        timer_.stop();
        fire_ = nullptr;
    }

private:
    QTimer timer_;
    std::function<void()> fire_;
};

} // namespace

EventLoopClock::EventLoopClock()
{
    started_.start();
}

std::int64_t EventLoopClock::SteadyNs() const
{
    return started_.nsecsElapsed();
}

WallClock::time_point EventLoopClock::Wall() const
{
    return WallClock::now();
}

void EventLoopClock::Post(std::function<void()> task)
{
    QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
}

std::unique_ptr<Timer> EventLoopClock::NewTimer()
{
    return std::make_unique<EventLoopTimer>();
}

} // namespace remote
