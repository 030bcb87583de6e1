/*
 * Runs scripts step by step on the Qt event loop, sending key and keypad bytes over a Link and
 * checking expectations against the frames that come back. RunNext starts a step, and the next one
 * is queued by Schedule once a pause, a wait or a decision is over. An expectation is settled in
 * Decide, reached at once from StartExpectation, from a matching frame in OnFrame, or from
 * Deadline. One timer serves all steps, so its old connection is dropped before a new one is made.
 * Losing the port or the output leads through Stop, which fails what is left, to Finish.
 */
#include "runner.h"

#include "keys.h"
#include "spelling.h"

#include <QFile>
#include <QXmlStreamWriter>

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

// Takes over the link's two callbacks. Both capture this, so the link must not call them once the
// Runner is gone.
Runner::Runner(Link &link, const std::vector<Script> &scripts, int pauseMs,
               std::function<bool(const std::string &)> print, QObject *parent)
    : QObject(parent), link_(link), scripts_(scripts), pauseMs_(pauseMs), print_(std::move(print))
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    link_.OnFrame = [this](const Frame &frame) { OnFrame(frame); };
    link_.OnLost = [this](const std::string &message) {
        std::fprintf(stderr, "trevalo-remote: %s\n", message.c_str());
        Stop("not checked: the port was lost");
    };
}

void Runner::Start(std::function<void(int)> finished)
{
    // Set before the first step is queued. Start itself returns before any step runs, and finished
    // gets the exit status, 0 or 1, at the end.
    finished_ = std::move(finished);
    Schedule();
}

int Runner::Passed() const
{
    int n = 0;
    for (const Result &r : results_)
        n += r.passed ? 1 : 0;
    return n;
}

int Runner::Failed() const
{
    return int(results_.size()) - Passed();
}

std::string Runner::ResultLine(const Result &result)
{
    // Gives, for example, "PASS a.txt:12: text (after 0.250 s)" or "FAIL a.txt:12: text: detail".
    // WriteJUnit uses the same line as the body of a failure.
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
    // Queued even though it is the same thread, so the caller returns first and the stack doesn't
    // grow with the number of steps. With this as context, Qt drops the call if the Runner is
    // destroyed before it is due.
    QMetaObject::invokeMethod(
        this, [this] { RunNext(); }, Qt::QueuedConnection);
}

void Runner::RunNext()
{
    if (ended_)
        return;
    // A loop and not a single test, because a script without steps has to be passed over too.
    while (script_ < scripts_.size() && step_ >= scripts_[script_].steps.size()) {
        ++script_;
        step_ = 0;
    }
    if (script_ >= scripts_.size()) {
        Finish();
        return;
    }
    // From here on step_ points past the step under way; Stop has to allow for that.
    current_ = &scripts_[script_].steps[step_++];
    stepClock_.start();
    // Connections to timeout add up: with the one of the step before still there, a single timeout
    // would run both handlers.
    timer_.disconnect(this);
    switch (current_->kind) {
    case Step::Kind::Press:
        nextKey_ = 0;
        SendNextKey();
        return;
    case Step::Kind::Keypad: {
        std::string error;
        const auto result = link_.Send(trevalo::KeypadByte(current_->keypad),
                                       "keypad " + std::to_string(current_->keypad), error);
        // A byte that timed out doesn't stop the run; the steps go on, but byteNotSent_ makes the
        // final status 1 even if all expectations pass.
        if (result == Link::WriteResult::TimedOut) {
            std::fprintf(stderr, "trevalo-remote: %s:%d: keypad %d not sent: %s\n",
                         scripts_[script_].path.c_str(), current_->line, current_->keypad,
                         error.c_str());
            byteNotSent_ = true;
        }
        if (result == Link::WriteResult::Lost)
            return; // the loss ends the run
        if (pauseMs_ > 0) {
            connect(&timer_, &QTimer::timeout, this, [this] { Schedule(); });
            timer_.start(pauseMs_);
        } else {
            Schedule();
        }
        return;
    }
    case Step::Kind::Wait:
        connect(&timer_, &QTimer::timeout, this, [this] { Schedule(); });
        timer_.start(int(current_->ms));
        return;
    default:
        StartExpectation();
        return;
    }
}

// Sends one key and comes back through the timer for the next, so the event loop keeps taking in
// frames between keys. The pause also follows the last key, and only then is the next step queued.
// A key that timed out is reported and passed over.
void Runner::SendNextKey()
{
    if (ended_)
        return;
    timer_.disconnect(this);
    if (nextKey_ >= current_->keys.size()) {
        Schedule();
        return;
    }
    const int key = current_->keys[nextKey_++];
    // Keys are numbered from 1 and KeyTable from 0.
    const std::string what = "key:" + std::to_string(key) + " " + trevalo::KeyTable[key - 1].name;
    std::string error;
    const auto result = link_.Send(trevalo::KeyByteOf(key), what, error);
    if (result == Link::WriteResult::Lost)
        return; // the loss ends the run
    if (result == Link::WriteResult::TimedOut) {
        std::fprintf(stderr, "trevalo-remote: %s:%d: %s not sent: %s\n",
                     scripts_[script_].path.c_str(), current_->line, KeySpelling(key).c_str(),
                     error.c_str());
        byteNotSent_ = true;
    }
    connect(&timer_, &QTimer::timeout, this, [this] { SendNextKey(); });
    timer_.start(pauseMs_);
}

void Runner::StartExpectation()
{
    const Step &step = *current_;
    baseline_.reset();
    // A field that already has the expected text passes without a frame, since an unchanged field
    // might not be sent again before the deadline.
    if (step.kind == Step::Kind::ExpectIs && link_.FieldText(*step.field) == step.expected) {
        Decide(true, "reads it already");
        return;
    }
    // Without a text so far the baseline stays empty, and OnFrame takes the first one it sees.
    // That first text is no change in itself.
    if (step.kind == Step::Kind::ExpectChanges && link_.FieldEverSet(*step.field))
        baseline_ = link_.FieldText(*step.field);
    waitingForFrame_ = true;
    connect(&timer_, &QTimer::timeout, this, [this] { Deadline(); });
    timer_.start(int(step.ms));
}

void Runner::OnFrame(const Frame &frame)
{
    // Frames that arrive during presses, waits or between steps decide nothing here.
    if (ended_ || !waitingForFrame_ || current_ == nullptr)
        return;
    const Step &step = *current_;
    const std::string after = "after " + Seconds(double(stepClock_.nsecsElapsed()) / 1e9);
    switch (step.kind) {
    case Step::Kind::ExpectIs:
        if (frame.label == step.field && frame.text == step.expected)
            Decide(true, after);
        break;
    case Step::Kind::ExpectChanges:
        if (frame.label != step.field)
            break;
        // With the baseline "Idle", another "Idle" is ignored and "Busy" passes as "Idle" to
        // "Busy", with the time taken.
        if (!baseline_)
            baseline_ = frame.text; // the field's first text is where a change starts from
        else if (frame.text != *baseline_)
            Decide(true, Quoted(*baseline_) + " to " + Quoted(frame.text) + " " + after);
        break;
    case Step::Kind::ExpectFrame:
        // A step with a field takes any frame of that field; one without takes the frame whose hex
        // equals expected, or any frame at all when expected is empty.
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
        detail = std::string(step.field->label) + " reads " + Quoted(link_.FieldText(*step.field)) +
                 " after " + within;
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

// Closes the expectation under way. Waiting ends first, so neither a later frame nor the deadline
// can decide it again. The result is stored before it is printed, because Stop looks at the last
// result to see whether the current step is already settled.
void Runner::Decide(bool passed, const std::string &detail)
{
    waitingForFrame_ = false;
    timer_.stop();
    timer_.disconnect(this);
    Result result;
    result.script = &scripts_[script_];
    result.step = current_;
    result.passed = passed;
    result.detail = detail;
    result.seconds = double(stepClock_.nsecsElapsed()) / 1e9;
    results_.push_back(result);
    if (!outputGone_ && !print_(ResultLine(result))) {
        outputGone_ = true;
        Stop("not checked: the output was closed");
        return;
    }
    Schedule();
}

void Runner::Stop(const std::string &reason)
{
    if (ended_)
        return;
    timer_.stop();
    timer_.disconnect(this);
    waitingForFrame_ = false;
    // The expectation under way, if any, and every one not reached yet.
    std::size_t script = script_;
    std::size_t step = step_;
    // Say the current step has index 3, so step_ is 4. Undecided, it must be counted as failed
    // too, and the loop starts at 3; if its result is already the last one stored, the loop starts
    // at 4 and it isn't counted twice.
    if (current_ != nullptr && current_->IsExpectation() && step > 0 &&
        (results_.empty() || results_.back().step != current_))
        --step;
    for (; script < scripts_.size(); ++script, step = 0) {
        for (; step < scripts_[script].steps.size(); ++step) {
            const Step &s = scripts_[script].steps[step];
            if (!s.IsExpectation())
                continue;
            Result result{&scripts_[script], &s, false, reason, 0};
            results_.push_back(result);
            // Once printing fails no more is printed, but results are still stored, so the counts
            // stay complete.
            if (!outputGone_ && !print_(ResultLine(result)))
                outputGone_ = true;
        }
    }
    script_ = scripts_.size();
    Finish();
}

void Runner::Finish()
{
    if (ended_)
        return;
    // Set before printing and before the callback, so that a queued RunNext, a late frame or a
    // second Stop finds the run over.
    ended_ = true;
    timer_.stop();
    const std::string summary =
        std::to_string(Passed()) + " passed, " + std::to_string(Failed()) + " failed";
    if (!outputGone_)
        outputGone_ = !print_(summary);
    // Worked out after the summary is printed, since failing to print it also makes the status 1.
    const int status = (Failed() > 0 || byteNotSent_ || outputGone_) ? 1 : 0;
    if (finished_)
        finished_(status);
}

// Results are matched to scripts by address, so scripts must be the very vector the results point
// into; a copy with equal contents would match none. A script without results still gets its
// testsuite, with 0 tests.
bool WriteJUnit(const std::string &path, const std::vector<Script> &scripts,
                const std::vector<Result> &results, std::string &error)
{
    QFile file(QString::fromLocal8Bit(path.c_str()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = "can't write the JUnit report " + path + ": " + file.errorString().toStdString();
        return false;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    int failures = 0;
    double total = 0;
    // Counted beforehand because an element's attributes have to be written before its children.
    for (const Result &r : results) {
        failures += r.passed ? 0 : 1;
        total += r.seconds;
    }
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("trevalo-remote"));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(results.size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("time"), QString::number(total, 'f', 3));
    for (const Script &script : scripts) {
        int tests = 0, failed = 0;
        double time = 0;
        for (const Result &r : results) {
            if (r.script != &script)
                continue;
            ++tests;
            failed += r.passed ? 0 : 1;
            time += r.seconds;
        }
        xml.writeStartElement(QStringLiteral("testsuite"));
        xml.writeAttribute(QStringLiteral("name"), QString::fromStdString(script.path));
        xml.writeAttribute(QStringLiteral("tests"), QString::number(tests));
        xml.writeAttribute(QStringLiteral("failures"), QString::number(failed));
        xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
        xml.writeAttribute(QStringLiteral("time"), QString::number(time, 'f', 3));
        for (const Result &r : results) {
            if (r.script != &script)
                continue;
            xml.writeStartElement(QStringLiteral("testcase"));
            xml.writeAttribute(QStringLiteral("classname"), QString::fromStdString(script.path));
            xml.writeAttribute(QStringLiteral("name"),
                               QString::fromStdString("line " + std::to_string(r.step->line) +
                                                      ": " + r.step->text));
            xml.writeAttribute(QStringLiteral("time"), QString::number(r.seconds, 'f', 3));
            if (!r.passed) {
                xml.writeStartElement(QStringLiteral("failure"));
                xml.writeAttribute(QStringLiteral("message"), QString::fromStdString(r.detail));
                xml.writeCharacters(QString::fromStdString(Runner::ResultLine(r)));
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    // QFile buffers its writes, so a full disk may show up only at the flush.
    if (xml.hasError() || !file.flush()) {
        error = "writing the JUnit report " + path + " failed: " + file.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace remote
