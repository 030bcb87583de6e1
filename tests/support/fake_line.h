// A line and a clock for trevalo-remote's runner and recorder, run by the test: the clock's time
// moves only when the test says, and the line's frames are bytes the test makes up, decoded by
// the console's own receiver as the real line decodes them.
#pragma once

#include "clock.h"
#include "form_state.h"
#include "hex.h"
#include "line.h"
#include "receiver.h"
#include "string_source.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class FakeClock final : public remote::Clock
{
public:
    // The wall clock starts at a fixed moment, so that printed times are the same on every run.
    explicit FakeClock(remote::WallClock::time_point wallStart =
                           remote::WallClock::time_point(std::chrono::seconds(1798761600)))
        : wallStart_(wallStart)
    {
    }

    std::int64_t SteadyNs() const override { return nowNs_; }
    remote::WallClock::time_point Wall() const override
    {
        return wallStart_ + std::chrono::duration_cast<remote::WallClock::duration>(
                                std::chrono::nanoseconds(nowNs_));
    }
    void Post(std::function<void()> task) override { posted_.push_back(std::move(task)); }
    std::unique_ptr<remote::Timer> NewTimer() override
    {
        return std::make_unique<FakeTimer>(*this, nextId_++);
    }

    std::int64_t NowMs() const { return nowNs_ / 1000000; }

    // The test's own event, `ms` from now.
    void At(std::int64_t ms, std::function<void()> task)
    {
        Arm(nextId_++, nowNs_ + ms * 1000000, std::move(task));
    }

    // Lets `ms` pass: every posted task and every timer due in that time runs, in time order,
    // posted tasks first at each moment. Stops early once `done` says so.
    void Advance(std::int64_t ms, const std::function<bool()> &done = nullptr)
    {
        const std::int64_t until = nowNs_ + ms * 1000000;
        for (;;) {
            while (!posted_.empty()) {
                auto task = std::move(posted_.front());
                posted_.erase(posted_.begin());
                task();
                if (done && done())
                    return;
            }
            auto next =
                std::min_element(due_.begin(), due_.end(), [](const auto &a, const auto &b) {
                    return std::pair(a.second.atNs, a.second.order) <
                           std::pair(b.second.atNs, b.second.order);
                });
            if (next == due_.end() || next->second.atNs > until)
                break;
            nowNs_ = next->second.atNs;
            auto task = std::move(next->second.task);
            due_.erase(next);
            task();
            if (done && done())
                return;
        }
        nowNs_ = until;
    }

    // Timers armed now, the test's own events included.
    std::size_t Armed() const { return due_.size(); }

private:
    class FakeTimer final : public remote::Timer
    {
    public:
        FakeTimer(FakeClock &clock, int id) : clock_(clock), id_(id) {}
        ~FakeTimer() override { clock_.due_.erase(id_); }
        void Start(std::int64_t ms, std::function<void()> fire) override
        {
            clock_.Arm(id_, clock_.nowNs_ + ms * 1000000, std::move(fire));
        }
        void Stop() override { clock_.due_.erase(id_); }

    private:
        FakeClock &clock_;
        int id_;
    };

    struct Due {
        std::int64_t atNs;
        unsigned long long order; // the order armed, among timers due at the same moment
        std::function<void()> task;
    };
    void Arm(int id, std::int64_t atNs, std::function<void()> task)
    {
        due_[id] = Due{atNs, order_++, std::move(task)};
    }

    remote::WallClock::time_point wallStart_;
    std::int64_t nowNs_ = 0;
    std::vector<std::function<void()>> posted_;
    std::map<int, Due> due_;
    int nextId_ = 1;
    unsigned long long order_ = 0;
};

// Plays the player's line: records what the runner sends, hands it frames, can refuse a byte or be
// lost.
class FakeLine final : public remote::Line
{
public:
    explicit FakeLine(FakeClock &clock) : clock_(clock) {}

    WriteResult Send(std::uint8_t byte, const std::string &what, std::string &error) override
    {
        if (lost_) {
            error = "the fake line is gone";
            return WriteResult::Lost;
        }
        if (refuse_ > 0) {
            --refuse_;
            error = "the fake line did not take it";
            return WriteResult::TimedOut;
        }
        sent.push_back(byte);
        sentWhat.push_back(what);
        sentAtMs.push_back(clock_.NowMs());
        if (onByte)
            onByte(byte);
        return WriteResult::Sent;
    }

    // The player's bytes arriving now, in one delivery, as frames decoded by the console.
    void Receive(const std::string &bytes)
    {
        trevalo::StringSource source(bytes);
        remote::FrameSink sink(clock_.Wall());
        trevalo::Comm1RxChar(state_, source, sink);
        for (const remote::Frame &frame : sink.frames) {
            if (OnFrame)
                OnFrame(frame);
        }
    }
    // The same, `ms` from now.
    void ReceiveAt(std::int64_t ms, std::string bytes)
    {
        clock_.At(ms, [this, bytes = std::move(bytes)] { Receive(bytes); });
    }

    // The line goes away now: the next byte is refused as lost, and OnLost says so once.
    void Lose(const std::string &message)
    {
        if (lostForGood_)
            return;
        lost_ = lostForGood_ = true;
        if (OnLost)
            OnLost(message);
    }
    // A reconnecting line going away now, and coming back (its receiver starting afresh).
    void GoAway(const std::string &message)
    {
        lost_ = true;
        if (OnAway)
            OnAway(message);
    }
    void ComeBack()
    {
        lost_ = false;
        state_ = trevalo::FormState();
        if (OnBack)
            OnBack();
    }
    // The next `count` bytes are not taken (a write time-out).
    void RefuseNext(int count) { refuse_ = count; }

    std::function<void(std::uint8_t)> onByte; // the player's answer to each byte taken
    std::vector<std::uint8_t> sent;
    std::vector<std::string> sentWhat;
    std::vector<std::int64_t> sentAtMs;

private:
    FakeClock &clock_;
    trevalo::FormState state_;
    bool lost_ = false;
    bool lostForGood_ = false;
    int refuse_ = 0;
};
