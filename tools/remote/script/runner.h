// Runs checked scripts against the player, step by step on the event loop, and keeps the results.
#pragma once

#include "clock.h"
#include "line.h"
#include "script.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace remote
{

struct Script {
    std::string path;
    std::vector<Step> steps;
};

struct Result {
    const Script *script = nullptr;
    const Step *step = nullptr;
    bool passed = false;
    std::string detail; // PASS: how long it took; FAIL: what was seen instead
    double seconds = 0; // from the step's start to its verdict
};

// One expectation line over every pass of a run.
struct LineTally {
    const Script *script = nullptr;
    const Step *step = nullptr;
    long long held = 0;
    long long failed = 0;
    long long notChecked = 0;     // passes cut short before it was decided: no verdict at all
    std::string notCheckedReason; // why, the first time
    double seconds = 0;       // every verdict's time, summed
    std::string firstFailure; // its result line
    std::string firstDetail;  // what was seen instead, the first time
    WallClock::time_point firstFailed{};
    WallClock::time_point lastFailed{};
};

// A time the port was gone: from the loss to its return (none: it did not come back).
struct Outage {
    WallClock::time_point from{};
    std::optional<WallClock::time_point> to;
    std::string message; // the system's words
};

// How often the scripts run: once, N times, for a time, or until the first failure.
struct RunPlan {
    long long repeat = 0;   // passes; 0: no limit by count (one pass when forMs is 0 too)
    std::int64_t forMs = 0; // no pass starts after this; 0: no limit by time
    bool stopOnFailure = false;
    bool Repeats() const { return repeat > 1 || forMs > 0; }
};

// What a run does, as it does it: the recording follows a run through this.
class RunObserver
{
public:
    virtual ~RunObserver() = default;
    virtual void Pass(long long pass) = 0;
    virtual void Step(const std::string &where, const std::string &text) = 0;
    virtual void Sent(std::uint8_t byte, const std::string &what) = 0;
    virtual void Received(const Frame &frame) = 0;
    // `at`: the verdict's time, the one the run prints and counts for it.
    virtual void Result(const std::string &where, long long pass, bool passed,
                        const std::string &detail, WallClock::time_point at) = 0;
    // A byte not sent, the line lost, the run cut short.
    virtual void Note(const std::string &text) = 0;
    // The port went (the system's words) while the run waits for it, and came back.
    virtual void Away(const std::string &, WallClock::time_point) {}
    virtual void Back(WallClock::time_point, std::int64_t /*awayMs*/) {}
};

// The runner is plain C++ over a Line and a Clock: it takes the line's frames and its loss as
// they come, and does its work in the clock's posted tasks and timers, one step at a time.
class Runner
{
public:
    // `print` receives each result line as it is decided; false from it (output gone) stops the
    // run. `line`, `clock`, `scripts` and `observer` (may be null) must outlive the runner, which
    // takes the line's OnFrame and OnLost until it goes. A repeated run prints only the failures,
    // a line per pass and the totals.
    Runner(Line &line, Clock &clock, const std::vector<Script> &scripts, int pauseMs, RunPlan plan,
           std::function<bool(const std::string &)> print, RunObserver *observer = nullptr);
    ~Runner();
    Runner(const Runner &) = delete;
    Runner &operator=(const Runner &) = delete;

    // Runs every step; `finished` is called once with the exit status when the run has ended.
    void Start(std::function<void(int)> finished);
    // Ends the run now: the expectation under way and the rest of the pass are not checked, for
    // `reason` ("not checked: interrupted"); they count neither as held nor as failed.
    void Stop(const std::string &reason);
    // How long a reconnecting line is waited for, for the printed line; 0: not said.
    void SetReconnectMs(std::int64_t ms) { reconnectMs_ = ms; }
    // Ends the run once the pass under way is over, as if it were the last one planned.
    void StopAfterPass();

    // Called after each pass has ended, its verdicts counted (the last one too, before the
    // totals print), with the pass's number.
    std::function<void(long long pass)> PassDone;
    // Called once when the run has ended, before its last lines (the totals) print.
    std::function<void()> Ending;

    const std::vector<LineTally> &Tallies() const { return tallies_; }
    long long Passed() const;
    long long Failed() const;
    long long NotChecked() const;
    const std::vector<Outage> &Outages() const { return outages_; }
    // Passes begun (the last may have been cut short).
    long long Passes() const { return pass_; }
    // The longest time without a frame, from the start of the run to its end.
    double LongestSilence() const;
    // Since the run started, and since its last frame (or its start, or the port's return).
    std::int64_t ElapsedMs() const { return RunMs(); }
    std::int64_t SinceFrameMs() const { return RunMs() - lastFrameMs_; }

    // "PASS file:7: expect Play_Mode is "Play" within 3 s (0.012 s)"
    static std::string ResultLine(const Result &result);
    // "file:7"
    static std::string Counts(long long held, long long failed, long long notChecked);
    static std::string Where(const Script &script, const Step &step);

private:
    void Schedule();
    void RunNext();
    bool NextPass();
    void SendNextKey();
    void StartExpectation();
    void OnFrame(const Frame &frame);
    void Decide(bool passed, const std::string &detail);
    void Record(const Result &result);
    void RecordNotChecked(const Script &script, const Step &step, const std::string &reason);
    void RestNotChecked(const std::string &reason);
    void LineAway(const std::string &message);
    void LineBack();
    void LineLost(const std::string &message);
    void Deadline();
    void Finish();
    void PrintTotals();
    bool Say(const std::string &line);
    void NotSent(const std::string &what, const std::string &spelled, const std::string &error);
    std::int64_t RunMs() const;
    double StepSeconds() const;
    const std::string &FieldText(const trevalo::StatusItemRow &field) const;

    Line &line_;
    Clock &clock_;
    const std::vector<Script> &scripts_;
    int pauseMs_;
    RunPlan plan_;
    std::function<bool(const std::string &)> print_;
    RunObserver *observer_;
    std::function<void(int)> finished_;
    // Posted tasks check it, so that one left waiting when the runner goes does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::size_t script_ = 0;
    std::size_t step_ = 0;
    const Step *current_ = nullptr;
    bool decided_ = false; // the current expectation has its verdict
    std::size_t nextKey_ = 0;
    bool waitingForFrame_ = false;
    std::optional<std::string> baseline_; // ExpectChanges: the text it must change from
    // What each status field reads, from the frames of this run: "Unknown" until one sets it.
    std::array<std::string, trevalo::kStatusItemCount> fields_;
    std::array<bool, trevalo::kStatusItemCount> fieldSet_{};
    std::unique_ptr<Timer> timer_;
    std::int64_t stepStartNs_ = 0;
    std::int64_t runStartNs_ = 0;
    std::int64_t lastFrameMs_ = 0;
    std::int64_t longestSilenceMs_ = 0;
    WallClock::time_point silenceFrom_{};
    WallClock::time_point longestSilenceFrom_{};
    std::vector<LineTally> tallies_;
    std::map<const Step *, std::size_t> tallyOf_;
    long long pass_ = 0;
    long long passFailed_ = 0;
    long long passHeld_ = 0;
    long long passNotChecked_ = 0;
    bool ended_ = false;
    bool byteNotSent_ = false;
    bool outputGone_ = false;
    bool cutShort_ = false; // Stop: interrupted, the port lost, the output gone
    bool lastPass_ = false; // StopAfterPass
    std::vector<Outage> outages_;
    bool away_ = false; // a reconnecting line is gone; nothing runs until it is back
    std::int64_t awaySinceNs_ = 0;
    std::int64_t reconnectMs_ = 0;
};

} // namespace remote
