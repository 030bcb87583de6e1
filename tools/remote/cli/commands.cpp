// The commands: each opens what it needs, works on the event loop, returns the exit status.
#include "commands.h"

#include "event_loop_clock.h"
#include "file_roles.h"
#include "hex.h"
#include "junit.h"
#include "keys.h"
#include "link.h"
#include "recorder.h"
#include "report.h"
#include "runner.h"
#include "safe_file.h"
#include "spelling.h"
#include "stop_notifier.h"
#include "visible_text.h"

#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace remote
{

namespace
{

// The run's one line on a terminal, rewritten in place: taken away before any other line is
// printed (on stdout or stderr, which is usually the same terminal, by whichever part of the
// program) and put back after it, so the scrollback holds only the printed lines. Never shown when
// stdout is not a terminal.
class StatusLine : public tooltext::LiveLine
{
public:
    static bool OnATerminal()
    {
#ifdef _WIN32
        if (!_isatty(_fileno(stdout)))
            return false;
        // The erase needs the console's escape handling; without it there is no status line.
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode))
            return false;
        return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
               SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
        return ::isatty(STDOUT_FILENO) == 1;
#endif
    }
    // `text` gives the line's text when it is drawn; null: no status line.
    void Show(std::function<std::string()> text)
    {
        text_ = std::move(text);
        tooltext::SetLiveLine(this);
        Draw();
    }
    void Draw() override
    {
        if (!text_)
            return;
        std::string line = tooltext::Visible(text_());
        // A line wider than the terminal would wrap, and "\r" would only go back to its last row.
        if (const std::size_t width = Width(); width > 1 && line.size() >= width)
            line.resize(width - 1);
        Write("\r" + line + "\x1b[K");
        shown_ = true;
    }
    void Clear() override
    {
        if (shown_)
            Write("\r\x1b[K");
        shown_ = false;
    }
    // For good: nothing is drawn again.
    void End()
    {
        Clear();
        text_ = nullptr;
        tooltext::SetLiveLine(nullptr);
    }
    bool Active() const { return bool(text_); }

private:
    static std::size_t Width()
    {
#ifdef _WIN32
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
            return std::size_t(info.srWindow.Right - info.srWindow.Left + 1);
#else
        struct winsize size {};
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            return size.ws_col;
#endif
        return 80;
    }
    static void Write(const std::string &bytes)
    {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
    }
    std::function<std::string()> text_;
    bool shown_ = false;
};

StatusLine statusLine;

void Complain(const std::string &message)
{
    tooltext::PrintLine(stderr, "trevalo-remote: " + message);
}

// One line on stdout, flushed at once: whoever reads the output sees it as it happens. False when
// the output is gone.
bool Print(const std::string &line)
{
    return tooltext::PrintLine(stdout, line);
}

enum class Session {
    Open,
    Refused,     // bad input: a log that can't be written, a port missing, busy or no line
    Interrupted, // a stop request ended the wait for the port
};

// The log (if asked for) and then the port. Unless open, after a one-line complaint; nothing was
// sent then.
Session OpenSession(const Invocation &invocation, const std::string &version, const char *command,
                    ByteLog &log, Link &link, stopsignals::StopNotifier &stop)
{
    // A stop request while the port is waited for ends the wait at once.
    bool stopped = false;
    stop.OnStop = [&](int) {
        stopped = true;
        link.StopWaiting();
    };
    struct Let {
        stopsignals::StopNotifier &stop;
        ~Let() { stop.OnStop = nullptr; }
    } let{stop};
    std::string error;
    if (!invocation.logPath.empty()) {
        if (!log.Open(invocation.logPath, error)) {
            Complain(error);
            return Session::Refused;
        }
        log.Note("trevalo-remote " + version + " " + command + " on " + invocation.port);
    }
    if (invocation.waitPortMs > 0 &&
        !link.OpenWaiting(invocation.port, invocation.waitPortMs, error)) {
        Complain(error + (stopped ? "; interrupted while waiting for it" : ""));
        log.Note(error);
        return stopped ? Session::Interrupted : Session::Refused;
    }
    if (invocation.waitPortMs == 0 && !link.Open(invocation.port, error)) {
        Complain(error);
        log.Note(error);
        return Session::Refused;
    }
    link.SetReconnect(invocation.reconnectMs);
    return Session::Open;
}

// The exit status of a command that did not get its port: 2 for bad input, else the command's
// own for an interruption.
int NotOpen(Session session, int interrupted)
{
    return session == Session::Interrupted ? interrupted : 2;
}

// Sends the given bytes in order with `pauseMs` after each, running the event loop in between so
// that what the player answers is taken in (and logged). Returns the exit status.
int SendBytes(Link &link, const std::vector<std::pair<std::uint8_t, std::string>> &bytes,
              int pauseMs, stopsignals::StopNotifier &stop)
{
    QEventLoop loop;
    int status = 0;
    std::size_t next = 0;
    bool ended = false;
    auto end = [&](int code) {
        if (!ended) {
            ended = true;
            status = std::max(status, code);
            loop.exit(status);
        }
    };
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    link.OnLost = [&](const std::string &message) {
        Complain(message);
        end(1);
    };
    stop.OnStop = [&](int) {
        Complain("interrupted: " + std::to_string(next) + " of " + std::to_string(bytes.size()) +
                 " bytes sent");
        end(1);
    };
    auto sendNext = [&] {
        if (ended)
            return;
        if (next == bytes.size()) {
            end(status);
            return;
        }
        const auto &[byte, what] = bytes[next++];
        std::string error;
        switch (link.Send(byte, what, error)) {
        case Link::WriteResult::Sent:
            if (!Print("sent " + trevalo::ByteName(byte) + " " + what))
                end(1);
            break;
        case Link::WriteResult::TimedOut:
            Complain(what + " not sent: " + error);
            status = 1;
            break;
        case Link::WriteResult::Lost:
            Complain(error);
            end(1);
            return;
        }
        timer.start(pauseMs);
    };
    QObject::connect(&timer, &QTimer::timeout, &loop, sendNext);
    QTimer::singleShot(0, &loop, sendNext);
    loop.exec();
    link.OnLost = nullptr;
    stop.OnStop = nullptr;
    return status;
}

} // namespace

std::string WatchLine(const Frame &frame, bool json)
{
    const std::string time = FormatTime(frame.time, 3);
    const std::string label = frame.label ? frame.label->label : "";
    if (json) {
        return "{\"time\":" + JsonString(time) + ",\"hex\":" + JsonString(frame.hex) +
               ",\"label\":" + (frame.label ? JsonString(label) : "null") +
               ",\"text\":" + (frame.label ? JsonString(frame.text) : "null") + "}";
    }
    // The hex line starts with its own blank, as the console lists it.
    return time + " " + frame.hex + "  " +
           (frame.label ? label + " \"" + frame.text + "\"" : std::string("(no field)"));
}

int ListKeys()
{
    bool ok = Print("key     byte  name");
    for (const trevalo::KeyRow &row : trevalo::KeyTable) {
        const std::string spelling = KeySpelling(row.number);
        std::string line = "key:" + std::to_string(row.number);
        line.resize(8, ' ');
        line += trevalo::ByteName(trevalo::KeyByteOf(row.number)) + "  " + row.name;
        if (spelling != row.name)
            line += "  (shared name: write key:" + std::to_string(row.number) + ")";
        ok = Print(line) && ok;
    }
    return ok ? 0 : 1;
}

namespace
{

// press and keypad: open, say `notice` if any, send the bytes, close. Returns the exit status.
int SendCommand(const Invocation &invocation, const std::string &version, const char *command,
                const std::vector<std::pair<std::uint8_t, std::string>> &bytes, int pauseMs,
                const std::string &notice = {})
{
    // Made before the port and let go after it: a signal during the close is still taken.
    stopsignals::StopNotifier stop;
    ByteLog log;
    Link link(log);
    // Interrupted before the first byte, as after some: 1.
    if (const Session session = OpenSession(invocation, version, command, log, link, stop);
        session != Session::Open)
        return NotOpen(session, 1);
    if (!notice.empty())
        Complain(notice);
    const int status = SendBytes(link, bytes, pauseMs, stop);
    link.Close();
    return log.Failed() ? std::max(status, 1) : status;
}

} // namespace

int Press(const Invocation &invocation, const std::string &version)
{
    std::vector<std::pair<std::uint8_t, std::string>> bytes;
    for (int key : invocation.keys)
        bytes.emplace_back(trevalo::KeyByteOf(key),
                           "key:" + std::to_string(key) + " " +
                               trevalo::KeyTable[std::size_t(key - 1)].name);
    return SendCommand(invocation, version, "press", bytes, invocation.pauseMs);
}

int SendKeypad(const Invocation &invocation, const std::string &version)
{
    const std::string notice = invocation.keypadClamped
                                   ? "keypad " + invocation.keypadText +
                                         " is outside 1 to 200: sending " +
                                         std::to_string(invocation.keypad) + ", as the console does"
                                   : std::string();
    return SendCommand(
        invocation, version, "keypad",
        {{trevalo::KeypadByte(invocation.keypad), "keypad " + std::to_string(invocation.keypad)}},
        0, notice);
}

int Watch(const Invocation &invocation, const std::string &version)
{
    stopsignals::StopNotifier stop;
    ByteLog log;
    Link link(log);
    // A stop request is how a watch ends, waiting for its port or not: 0.
    if (const Session session = OpenSession(invocation, version, "watch", log, link, stop);
        session != Session::Open)
        return NotOpen(session, 0);
    QEventLoop loop;
    bool ended = false;
    auto end = [&](int code) {
        if (!ended) {
            ended = true;
            loop.exit(code);
        }
    };
    link.OnFrame = [&](const Frame &frame) {
        if (!ended && !Print(WatchLine(frame, invocation.json)))
            end(1); // nobody reads the output any more
    };
    link.OnLost = [&](const std::string &message) {
        Complain(message);
        end(1);
    };
    link.OnAway = [&](const std::string &message) {
        Complain("port lost " + FormatTime(WallClock::now(), 3) + ": " + message +
                 "; waiting up to " + FormatDuration(invocation.reconnectMs) + " for it");
    };
    link.OnBack = [&] { Complain("port back " + FormatTime(WallClock::now(), 3)); };
    stop.OnStop = [&](int) { end(0); };
    Complain("watching " + invocation.port + "; Ctrl+C ends");
    const int status = loop.exec();
    link.OnFrame = nullptr;
    link.OnLost = nullptr;
    link.OnAway = nullptr;
    link.OnBack = nullptr;
    stop.OnStop = nullptr;
    link.Close();
    return log.Failed() ? std::max(status, 1) : status;
}

namespace
{

// Every script read and checked, before the port is opened: a bad line sends nothing. False after
// a one-line complaint.
bool ReadScripts(const std::vector<std::string> &paths, std::vector<Script> &scripts)
{
    for (const std::string &path : paths) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        if (file)
            text << file.rdbuf();
        if (!file || file.bad()) {
            Complain("can't read the script " + path + ": " + std::strerror(errno));
            return false;
        }
        Script script{path, {}};
        ScriptError error;
        if (!ParseScript(text.str(), script.steps, error)) {
            tooltext::PrintLine(stderr,
                                path + ":" + std::to_string(error.line) + ": " + error.reason);
            return false;
        }
        scripts.push_back(std::move(script));
    }
    return true;
}

// The report's and the recording's places are tried before anything is sent, so a run never ends
// unable to report: a file can be made new beside each. The trial leaves nothing behind and
// touches nothing already there. No output may be an input or another output.
bool OutputsWritable(const Invocation &invocation)
{
    std::vector<FileRole> files;
    for (const std::string &path : invocation.scripts)
        files.push_back({path, "the script", false});
    files.push_back({invocation.junitPath, "the JUnit report", true});
    files.push_back({invocation.recordPath, "the recording", true});
    files.push_back({invocation.logPath, "the log", true});
    if (const std::string clash = FileClash(files); !clash.empty()) {
        Complain(clash);
        return false;
    }
    for (const auto &[path, what] : {std::pair{invocation.junitPath, "JUnit report"},
                                     std::pair{invocation.recordPath, "recording"}}) {
        if (path.empty())
            continue;
        toolfiles::NewFile probe;
        std::string error;
        if (!probe.Create(path, error)) {
            Complain(std::string("can't write the ") + what + " " + path + ": " + error);
            return false;
        }
    }
    return true;
}

// --record: the recording opened, its header and every expectation line written, so that a line
// never reached still has its place. False after a one-line complaint.
bool StartRecording(Recorder &recorder, const Invocation &invocation, const std::string &version,
                    const std::vector<Script> &scripts)
{
    std::string error;
    if (!recorder.Open(invocation.recordPath, error)) {
        Complain(error);
        return false;
    }
    recorder.Header(version, invocation.port, invocation.scripts);
    for (const Script &script : scripts) {
        for (const Step &step : script.steps) {
            if (step.IsExpectation())
                recorder.Line(Runner::Where(script, step), step.text);
        }
    }
    return true;
}

// --junit: the file is a whole document at any moment: the lines not reached yet at the start,
// then the passes so far after each, so that a run killed in the night still reports them.
class JUnitFile
{
public:
    JUnitFile(const Invocation &invocation, const std::vector<Script> &scripts)
        : invocation_(invocation), scripts_(scripts)
    {
    }
    void Write(const Runner &runner)
    {
        if (invocation_.junitPath.empty())
            return;
        std::string error;
        const JUnitRun run{invocation_.port, runner.Passes(), runner.Outages()};
        if (!WriteJUnit(invocation_.junitPath, scripts_, runner.Tallies(), run, error)) {
            if (!failed_)
                Complain(error); // once: the next pass would only say it again
            failed_ = true;
        }
    }
    bool Failed() const { return failed_; }

private:
    const Invocation &invocation_;
    const std::vector<Script> &scripts_;
    bool failed_ = false;
};

// "1:05", "2:03:07": a run's times at a glance.
std::string ClockText(std::int64_t ms)
{
    const long long seconds = ms / 1000;
    char text[48];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

// The run on the event loop until it ends. The first stop request of a repeated run ends it after
// the pass under way, so that a night stopped in the morning has only whole passes; the second,
// or the first of a single run, cuts it short. Returns the runner's status; `how` says how it
// ended, for the recording.
int RunOnTheLoop(Runner &runner, bool repeats, stopsignals::StopNotifier &stop, std::string &how)
{
    QEventLoop loop;
    how = rec::kEndDone;
    int requests = 0;
    stop.OnStop = [&](int) {
        how = rec::kEndInterrupted;
        if (++requests == 1 && repeats) {
            Complain("interrupted: ending after pass " + std::to_string(runner.Passes()) +
                     " (once more to end now)");
            runner.StopAfterPass();
            return;
        }
        Complain("interrupted");
        runner.Stop("not checked: interrupted");
    };
    int status = 1;
    runner.Start([&](int code) {
        status = code;
        loop.exit(code);
    });
    loop.exec();
    stop.OnStop = nullptr;
    if (!runner.Outages().empty() && !runner.Outages().back().to)
        how = rec::kEndLost;
    return status;
}

// "pass 3: 12 held, 1 failed; 1m5s elapsed, 8m55s left; last frame 0.2 s ago"
std::string StatusText(const Runner &runner, const RunPlan &plan)
{
    const std::int64_t elapsed = runner.ElapsedMs();
    std::string text = "pass " + std::to_string(runner.Passes());
    if (plan.repeat > 0)
        text += " of " + std::to_string(plan.repeat);
    text += ": " + std::to_string(runner.Passed()) + " held, " +
            std::to_string(runner.Failed()) + " failed; " + ClockText(elapsed) + " elapsed";
    if (plan.forMs > 0)
        text += ", " + ClockText(std::max<std::int64_t>(0, plan.forMs - elapsed)) + " left";
    const std::int64_t since = runner.SinceFrameMs();
    char tenths[32];
    std::snprintf(tenths, sizeof tenths, "%lld.%lld", static_cast<long long>(since / 1000),
                  static_cast<long long>(since % 1000 / 100));
    text += std::string("; last frame ") + tenths + " s ago";
    return text;
}

} // namespace

int Run(const Invocation &invocation, const std::string &version)
{
    std::vector<Script> scripts;
    if (!ReadScripts(invocation.scripts, scripts) || !OutputsWritable(invocation))
        return 2;
    stopsignals::StopNotifier stop;
    EventLoopClock clock;
    ByteLog log;
    Link link(log);
    // Interrupted while waiting for the port, the run is cut short: 1.
    if (const Session session = OpenSession(invocation, version, "run", log, link, stop);
        session != Session::Open)
        return NotOpen(session, 1);
    Recorder recorder(clock);
    if (!invocation.recordPath.empty() && !StartRecording(recorder, invocation, version, scripts)) {
        link.Close();
        return 2;
    }
    RunPlan plan;
    plan.repeat = invocation.repeat;
    plan.forMs = invocation.forMs;
    plan.stopOnFailure = invocation.stopOnFailure;
    std::string how;
    int status = 0;
    long long passes = 0;
    {
        Runner runner(link, clock, scripts, invocation.pauseMs, plan, Print,
                      recorder.IsOpen() ? &recorder : nullptr);
        JUnitFile junit(invocation, scripts);
        junit.Write(runner);
        runner.PassDone = [&](long long) { junit.Write(runner); };
        runner.SetReconnectMs(invocation.reconnectMs);
        // A few times a second, not per frame: a terminal redrawn per frame slows the run.
        QTimer redraw;
        if (StatusLine::OnATerminal()) {
            statusLine.Show([&] { return StatusText(runner, plan); });
            QObject::connect(&redraw, &QTimer::timeout, [] { statusLine.Draw(); });
            redraw.start(250);
        }
        runner.Ending = [&] {
            redraw.stop();
            statusLine.End();
        };
        status = RunOnTheLoop(runner, plan.Repeats(), stop, how);
        redraw.stop();
        statusLine.End();
        runner.Ending = nullptr;
        link.OnFrame = nullptr;
        link.OnLost = nullptr;
        link.Close();
        passes = runner.Passes();
        junit.Write(runner);
        if (junit.Failed())
            status = std::max(status, 1);
    }
    if (recorder.IsOpen()) {
        recorder.End(how, status, passes);
        if (recorder.Failed())
            status = std::max(status, 1);
    }
    return log.Failed() ? std::max(status, 1) : status;
}

namespace
{

// Read and checked whole, or a one-line complaint and false.
bool ReadOne(const std::string &path, std::int64_t silenceMs, ReportSource &source)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (file)
        text << file.rdbuf();
    if (!file || file.bad()) {
        Complain("can't read the recording " + path);
        return false;
    }
    RecordingError refused;
    if (!ReadRecording(text.str(), silenceMs, source.record, refused)) {
        Complain(path + (refused.line > 0 ? ":" + std::to_string(refused.line) : std::string()) +
                 ": " + refused.reason);
        return false;
    }
    source.name = path;
    return true;
}

// The page over one of the recordings would put the night's own record out of reach, and a
// recording given twice would count its passes twice: both are refused before anything is read.
bool NamesAreApart(const Invocation &invocation)
{
    const std::vector<std::string> &paths = invocation.recordings;
    std::vector<FileRole> roles{{invocation.htmlPath, "the page", true}};
    for (const std::string &path : paths)
        roles.push_back({path, "the recording", false});
    if (const std::string clash = FileClash(roles); !clash.empty()) {
        Complain(clash);
        return false;
    }
    for (std::size_t i = 0; i < paths.size(); ++i)
        for (std::size_t k = 0; k < i; ++k)
            if (SameFile(paths[k], paths[i])) {
                Complain("the recording " + paths[i] + " is given twice");
                return false;
            }
    return true;
}

} // namespace

int Report(const Invocation &invocation)
{
    if (!NamesAreApart(invocation))
        return 2;
    std::vector<ReportSource> sources(invocation.recordings.size());
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (!ReadOne(invocation.recordings[i], invocation.silenceMs, sources[i]))
            return 2;
    const std::string page = Page(sources, invocation.silenceMs);

    // Made new beside its place and renamed over it: no half page is ever there, and a link
    // planted at either name never has its target written.
    std::string error;
    if (!toolfiles::WriteWhole(invocation.htmlPath, page, error)) {
        Complain("can't write the page " + invocation.htmlPath + ": " + error);
        return 2;
    }
    for (const ReportSource &source : sources)
        if (source.record.endedEarly)
            tooltext::PrintLine(stderr,
                                "trevalo-remote: " + source.name + " ends early" +
                                    (source.record.cutMidLine ? " in the middle of a line" : "") +
                                    "; the page goes up to its last whole line");
    return 0;
}

} // namespace remote
