// The runner: a script's steps one at a time on the clock, verdicts as the frames come.
#include "runner.h"

#include "keys.h"
#include "spelling.h"
#include "visible_text.h"

#include <cstdio>
#include <map>

namespace remote
{

namespace
{

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

} // namespace

Runner::Runner(Line &line, Clock &clock, const std::vector<Script> &scripts, int pauseMs,
               RunPlan plan, std::function<bool(const std::string &)> print, RunObserver *observer)
    : line_(line), clock_(clock), scripts_(scripts), pauseMs_(pauseMs), plan_(plan),
      print_(std::move(print)), observer_(observer), timer_(clock.NewTimer())
{
    fields_.fill(trevalo::kStatusUnknownText);
    for (const Script &script : scripts_) {
        for (const Step &step : script.steps) {
            if (!step.IsExpectation())
                continue;
            tallyOf_[&step] = tallies_.size();
            LineTally tally;
            tally.script = &script;
            tally.step = &step;
            tallies_.push_back(tally);
        }
    }
    line_.OnFrame = [this](const Frame &frame) { OnFrame(frame); };
    line_.OnLost = [this](const std::string &message) { LineLost(message); };
    line_.OnAway = [this](const std::string &message) { LineAway(message); };
    line_.OnBack = [this] { LineBack(); };
}

Runner::~Runner()
{
    *alive_ = false;
    line_.OnFrame = nullptr;
    line_.OnLost = nullptr;
    line_.OnAway = nullptr;
    line_.OnBack = nullptr;
}

void Runner::Start(std::function<void(int)> finished)
{
    finished_ = std::move(finished);
    runStartNs_ = clock_.SteadyNs();
    silenceFrom_ = clock_.Wall();
    NextPass();
    Schedule();
}

std::int64_t Runner::RunMs() const
{
    return (clock_.SteadyNs() - runStartNs_) / 1000000;
}

double Runner::StepSeconds() const
{
    return double(clock_.SteadyNs() - stepStartNs_) / 1e9;
}

const std::string &Runner::FieldText(const trevalo::StatusItemRow &field) const
{
    return fields_[trevalo::StatusIndex(field)];
}

long long Runner::Passed() const
{
    long long n = 0;
    for (const LineTally &t : tallies_)
        n += t.held;
    return n;
}

long long Runner::Failed() const
{
    long long n = 0;
    for (const LineTally &t : tallies_)
        n += t.failed;
    return n;
}

long long Runner::NotChecked() const
{
    long long n = 0;
    for (const LineTally &t : tallies_)
        n += t.notChecked;
    return n;
}

double Runner::LongestSilence() const
{
    return double(longestSilenceMs_) / 1000.0;
}

std::string Runner::Where(const Script &script, const Step &step)
{
    return script.path + ":" + std::to_string(step.line);
}

// "N passed, M failed", and what was not checked when there was some: a pass's and the run's.
std::string Runner::Counts(long long held, long long failed, long long notChecked)
{
    return std::to_string(held) + " passed, " + std::to_string(failed) + " failed" +
           (notChecked > 0 ? ", " + std::to_string(notChecked) + " not checked" : std::string());
}

bool Runner::Say(const std::string &line)
{
    if (!outputGone_ && !print_(line))
        outputGone_ = true;
    return !outputGone_;
}

// Starts the next pass if the plan wants one; false when the run is done.
bool Runner::NextPass()
{
    if (pass_ > 0) {
        if (plan_.Repeats())
            Say("pass " + std::to_string(pass_) + ": " +
                Counts(passHeld_, passFailed_, passNotChecked_));
        if (PassDone)
            PassDone(pass_);
        const bool more = !lastPass_ && plan_.Repeats() &&
                          (plan_.repeat == 0 || pass_ < plan_.repeat) &&
                          (plan_.forMs == 0 || RunMs() < plan_.forMs);
        if (!more)
            return false;
    }
    ++pass_;
    passHeld_ = passFailed_ = passNotChecked_ = 0;
    script_ = 0;
    step_ = 0;
    if (observer_ != nullptr)
        observer_->Pass(pass_);
    return true;
}

std::string Runner::ResultLine(const Result &result)
{
    std::string line = result.passed ? "PASS " : "FAIL ";
    line +=
        result.script->path + ":" + std::to_string(result.step->line) + ": " + result.step->text;
    if (result.passed)
        line += " (" + result.detail + ")";
    else
        line += ": " + result.detail;
    return line;
}

// Steps follow one another from the event loop, never from inside a receive handler or a write.
void Runner::Schedule()
{
    clock_.Post([this, alive = alive_] {
        if (*alive)
            RunNext();
    });
}

void Runner::RunNext()
{
    if (ended_ || away_)
        return;
    while (script_ < scripts_.size() && step_ >= scripts_[script_].steps.size()) {
        ++script_;
        step_ = 0;
    }
    if (script_ >= scripts_.size()) {
        if (!NextPass()) {
            Finish();
            return;
        }
        Schedule();
        return;
    }
    current_ = &scripts_[script_].steps[step_++];
    decided_ = false;
    stepStartNs_ = clock_.SteadyNs();
    if (observer_ != nullptr)
        observer_->Step(Where(scripts_[script_], *current_), current_->text);
    timer_->Stop();
    switch (current_->kind) {
    case Step::Kind::Press:
        nextKey_ = 0;
        SendNextKey();
        return;
    case Step::Kind::Keypad: {
        const std::uint8_t byte = trevalo::KeypadByte(current_->keypad);
        const std::string what = "keypad " + std::to_string(current_->keypad);
        std::string error;
        const auto result = line_.Send(byte, what, error);
        if (result == Line::WriteResult::TimedOut)
            NotSent(what, what, error);
        if (result == Line::WriteResult::Sent && observer_ != nullptr)
            observer_->Sent(byte, what);
        if (result == Line::WriteResult::Lost)
            return; // the loss ends the run
        if (pauseMs_ > 0)
            timer_->Start(pauseMs_, [this] { Schedule(); });
        else
            Schedule();
        return;
    }
    case Step::Kind::Wait:
        timer_->Start(current_->ms, [this] { Schedule(); });
        return;
    default:
        StartExpectation();
        return;
    }
}

// A byte the line did not take in time: said on stderr and in the recording, and the run fails.
void Runner::NotSent(const std::string &what, const std::string &spelled, const std::string &error)
{
    tooltext::PrintLine(stderr, "trevalo-remote: " + Where(scripts_[script_], *current_) + ": " +
                                    spelled + " not sent: " + error);
    byteNotSent_ = true;
    if (observer_ != nullptr)
        observer_->Note("not sent: " + what + ": " + error);
}

void Runner::SendNextKey()
{
    if (ended_ || away_)
        return;
    if (nextKey_ >= current_->keys.size()) {
        Schedule();
        return;
    }
    const int key = current_->keys[nextKey_++];
    const std::string what = "key:" + std::to_string(key) + " " + trevalo::KeyTable[key - 1].name;
    std::string error;
    const auto result = line_.Send(trevalo::KeyByteOf(key), what, error);
    if (result == Line::WriteResult::Lost)
        return; // the loss ends the run
    if (result == Line::WriteResult::TimedOut)
        NotSent(what, KeySpelling(key), error);
    if (result == Line::WriteResult::Sent && observer_ != nullptr)
        observer_->Sent(trevalo::KeyByteOf(key), what);
    timer_->Start(pauseMs_, [this] { SendNextKey(); });
}

void Runner::StartExpectation()
{
    const Step &step = *current_;
    baseline_.reset();
    if (step.kind == Step::Kind::ExpectIs && FieldText(*step.field) == step.expected) {
        Decide(true, "reads it already");
        return;
    }
    if (step.kind == Step::Kind::ExpectChanges && fieldSet_[trevalo::StatusIndex(*step.field)])
        baseline_ = FieldText(*step.field);
    waitingForFrame_ = true;
    timer_->Start(step.ms, [this] { Deadline(); });
}

void Runner::OnFrame(const Frame &frame)
{
    if (ended_)
        return;
    if (frame.label) {
        fields_[trevalo::StatusIndex(*frame.label)] = frame.text;
        fieldSet_[trevalo::StatusIndex(*frame.label)] = true;
    }
    if (observer_ != nullptr)
        observer_->Received(frame);
    const std::int64_t now = RunMs();
    if (now - lastFrameMs_ > longestSilenceMs_) {
        longestSilenceMs_ = now - lastFrameMs_;
        longestSilenceFrom_ = silenceFrom_;
    }
    lastFrameMs_ = now;
    silenceFrom_ = frame.time;
    if (!waitingForFrame_ || current_ == nullptr)
        return;
    const Step &step = *current_;
    const std::string after = "after " + Seconds(StepSeconds());
    switch (step.kind) {
    case Step::Kind::ExpectIs:
    case Step::Kind::ExpectBecomes:
        if (frame.label == step.field && frame.text == step.expected)
            Decide(true, after);
        break;
    case Step::Kind::ExpectChanges:
        if (frame.label != step.field)
            break;
        if (!baseline_)
            baseline_ = frame.text; // the field's first text is where a change starts from
        else if (frame.text != *baseline_)
            Decide(true, Quoted(*baseline_) + " to " + Quoted(frame.text) + " " + after);
        break;
    case Step::Kind::ExpectFrame:
        if (step.field ? frame.label == step.field
                       : step.expected.empty() || frame.hex == step.expected)
            Decide(true, "\"" + frame.hex.substr(1) + "\" " + after);
        break;
    default:
        break;
    }
}

void Runner::Deadline()
{
    if (ended_ || current_ == nullptr)
        return;
    const Step &step = *current_;
    const std::string within = FormatDuration(step.ms);
    std::string detail;
    switch (step.kind) {
    case Step::Kind::ExpectIs:
        detail = std::string(step.field->label) + " reads " + Quoted(FieldText(*step.field)) +
                 " after " + within;
        break;
    case Step::Kind::ExpectBecomes:
        // Reading the text from before the step is no pass: the frame that would set it is what
        // says the player got there again.
        detail = FieldText(*step.field) == step.expected
                     ? "no frame set " + std::string(step.field->label) + " to " +
                           Quoted(step.expected) + " in " + within + " (it read so before)"
                     : std::string(step.field->label) + " reads " +
                           Quoted(FieldText(*step.field)) + " after " + within;
        break;
    case Step::Kind::ExpectChanges:
        detail = baseline_ ? std::string(step.field->label) + " still reads " + Quoted(*baseline_) +
                                 " after " + within
                           : "no frame set " + std::string(step.field->label) + " in " + within;
        break;
    default:
        detail = "no such frame in " + within;
        break;
    }
    Decide(false, detail);
}

void Runner::Decide(bool passed, const std::string &detail)
{
    waitingForFrame_ = false;
    timer_->Stop();
    decided_ = true;
    Result result;
    result.script = &scripts_[script_];
    result.step = current_;
    result.passed = passed;
    result.detail = detail;
    result.seconds = StepSeconds();
    Record(result);
    if (outputGone_) {
        Stop("not checked: the output was closed");
        return;
    }
    if (!passed && plan_.stopOnFailure) {
        Say("stopped at the first failure");
        Finish();
        return;
    }
    Schedule();
}

// Counts a verdict, prints it (a repeated run: failures only) and records it.
void Runner::Record(const Result &result)
{
    LineTally &tally = tallies_[tallyOf_.at(result.step)];
    tally.seconds += result.seconds;
    const std::string line = ResultLine(result);
    // One time for the verdict: the printout, the totals and the recording (and so the report)
    // give the same failure the same time.
    const WallClock::time_point now = clock_.Wall();
    if (result.passed) {
        ++tally.held;
        ++passHeld_;
    } else {
        if (tally.failed == 0) {
            tally.firstFailure = line;
            tally.firstDetail = result.detail;
            tally.firstFailed = now;
        }
        tally.lastFailed = now;
        ++tally.failed;
        ++passFailed_;
    }
    if (observer_ != nullptr)
        observer_->Result(Where(*result.script, *result.step), pass_, result.passed, result.detail,
                          now);
    if (!plan_.Repeats())
        Say(line);
    else if (!result.passed)
        Say("pass " + std::to_string(pass_) + " " + FormatTime(now, 3) + " " + line);
}

// No verdict: the line is counted apart and printed as skipped, and the recording gets no result
// for it (the run's note says why).
void Runner::RecordNotChecked(const Script &script, const Step &step, const std::string &reason)
{
    LineTally &tally = tallies_[tallyOf_.at(&step)];
    if (tally.notChecked++ == 0)
        tally.notCheckedReason = reason;
    ++passNotChecked_;
    const std::string line = "SKIP " + Where(script, step) + ": " + step.text + ": " + reason;
    if (!plan_.Repeats())
        Say(line);
    else
        Say("pass " + std::to_string(pass_) + " " + FormatTime(clock_.Wall(), 3) + " " + line);
}

void Runner::StopAfterPass()
{
    lastPass_ = true;
    // Waiting for the port, no pass is under way: there is nothing to wait for.
    if (away_ && !ended_) {
        away_ = false;
        Finish();
    }
}

// The port is gone for good: what the pass had left is not checked, and the run ends.
void Runner::LineLost(const std::string &message)
{
    if (ended_)
        return;
    tooltext::PrintLine(stderr, "trevalo-remote: " + message);
    if (observer_ != nullptr)
        observer_->Note(message);
    if (away_) {
        // It did not come back: the outage under way is the one that ended the run.
        away_ = false;
        Say("port not back after " + FormatDuration(reconnectMs_) + ": the run ends");
        cutShort_ = true;
        Finish();
        return;
    }
    outages_.push_back(Outage{clock_.Wall(), std::nullopt, message});
    Stop("not checked: the port was lost");
}

// A reconnecting line went: the pass under way ends with its rest not checked, and the run waits.
void Runner::LineAway(const std::string &message)
{
    if (ended_ || away_)
        return;
    const WallClock::time_point now = clock_.Wall();
    outages_.push_back(Outage{now, std::nullopt, message});
    away_ = true;
    awaySinceNs_ = clock_.SteadyNs();
    if (observer_ != nullptr)
        observer_->Away(message, now);
    Say("port lost " + FormatTime(now, 3) + ": " + message +
        (reconnectMs_ > 0 ? "; waiting up to " + FormatDuration(reconnectMs_) + " for it"
                          : std::string()));
    RestNotChecked("not checked: the port was lost");
}

// Back: frames were missed meanwhile, so what the fields read is forgotten, and a new pass begins.
void Runner::LineBack()
{
    if (ended_ || !away_)
        return;
    away_ = false;
    const WallClock::time_point now = clock_.Wall();
    const std::int64_t awayMs = (clock_.SteadyNs() - awaySinceNs_) / 1000000;
    outages_.back().to = now;
    if (observer_ != nullptr)
        observer_->Back(now, awayMs);
    Say("port back " + FormatTime(now, 3) + " after " + Seconds(double(awayMs) / 1000.0));
    fields_.fill(trevalo::kStatusUnknownText);
    fieldSet_.fill(false);
    // The time away is no silence of the player's.
    lastFrameMs_ = RunMs();
    silenceFrom_ = now;
    if (!NextPass()) {
        Finish();
        return;
    }
    Schedule();
}

// The expectation under way, if any, and every one of the pass not reached yet: not checked.
void Runner::RestNotChecked(const std::string &reason)
{
    timer_->Stop();
    waitingForFrame_ = false;
    std::size_t script = script_;
    std::size_t step = step_;
    if (current_ != nullptr && current_->IsExpectation() && step > 0 && !decided_)
        --step;
    for (; script < scripts_.size(); ++script, step = 0) {
        for (; step < scripts_[script].steps.size(); ++step) {
            const Step &s = scripts_[script].steps[step];
            if (!s.IsExpectation())
                continue;
            RecordNotChecked(scripts_[script], s, reason);
        }
    }
    if (observer_ != nullptr)
        observer_->Note(reason);
    script_ = scripts_.size();
    step_ = 0;
    current_ = nullptr;
}

void Runner::Stop(const std::string &reason)
{
    if (ended_)
        return;
    cutShort_ = true;
    if (away_) {
        // Nothing under way: the pass was cut when the port went.
        away_ = false;
        if (observer_ != nullptr)
            observer_->Note(reason);
        Finish();
        return;
    }
    RestNotChecked(reason);
    Finish();
}

void Runner::Finish()
{
    if (ended_)
        return;
    ended_ = true;
    timer_->Stop();
    if (Ending)
        Ending();
    // The time since the last frame counts as well: a player that fell silent for good did.
    const std::int64_t now = RunMs();
    if (now - lastFrameMs_ > longestSilenceMs_) {
        longestSilenceMs_ = now - lastFrameMs_;
        longestSilenceFrom_ = silenceFrom_;
    }
    if (plan_.Repeats())
        PrintTotals();
    const std::size_t outages = outages_.size();
    Say(Counts(Passed(), Failed(), NotChecked()) +
        (outages > 0 ? ", " + std::to_string(outages) + (outages == 1 ? " outage" : " outages")
                     : std::string()));
    // A run cut short failed even when no expectation was left unchecked: it did not run as
    // asked. One that ended after a pass because it was asked to did.
    const int status =
        (Failed() > 0 || byteNotSent_ || outputGone_ || cutShort_ || !outages_.empty()) ? 1 : 0;
    if (finished_)
        finished_(status);
}

void Runner::PrintTotals()
{
    Say("totals: " + std::to_string(pass_) + (pass_ == 1 ? " pass" : " passes") + " in " +
        Seconds(double(RunMs()) / 1000.0));
    bool anyFailed = false;
    WallClock::time_point first{}, last{};
    for (const LineTally &t : tallies_) {
        Say("  " + Where(*t.script, *t.step) + ": " + t.step->text + ": held " +
            std::to_string(t.held) + ", failed " + std::to_string(t.failed) +
            (t.notChecked > 0 ? ", not checked " + std::to_string(t.notChecked) : std::string()));
        if (t.failed == 0)
            continue;
        if (!anyFailed || t.firstFailed < first)
            first = t.firstFailed;
        if (!anyFailed || t.lastFailed > last)
            last = t.lastFailed;
        anyFailed = true;
    }
    if (anyFailed)
        Say("  first failure " + FormatTime(first, 3) + ", last failure " + FormatTime(last, 3));
    else
        Say("  no failure");
    Say("  longest time without a frame: " + Seconds(LongestSilence()) + " from " +
        FormatTime(longestSilenceFrom_, 3));
    if (outages_.empty())
        return;
    double away = 0, longest = 0;
    WallClock::time_point longestFrom{};
    for (const Outage &o : outages_) {
        const double length = std::chrono::duration<double>((o.to ? *o.to : clock_.Wall()) - o.from).count();
        away += length;
        if (length > longest || longestFrom == WallClock::time_point{}) {
            longest = length;
            longestFrom = o.from;
        }
    }
    Say("  port lost " + std::to_string(outages_.size()) +
        (outages_.size() == 1 ? " time, " : " times, ") + Seconds(away) + " in all, the longest " +
        Seconds(longest) + " from " + FormatTime(longestFrom, 3) +
        (outages_.back().to ? std::string() : "; not back at the end"));
}

} // namespace remote
