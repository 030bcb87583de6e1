#include "simulator.h"

#include "keys.h"
#include "status_frame.h"
#include "visible_text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace playersim
{

namespace
{

// SIGPIPE and SIGTTIN only: the stop signals are the StopSignals' (see Run).
void IgnoreOutputSignals()
{
    // A reader of stdout or of the log that goes away must not kill the player; and a player in
    // the background must not be stopped for touching its terminal: the read then fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
}

// Reading the terminal from the background would stop the process (or, with SIGTTIN ignored,
// fail at once and for good); such a player takes no commands from stdin.
bool StdinIsReadable()
{
    if (::fcntl(STDIN_FILENO, F_GETFL) < 0)
        return false;
    if (::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) != ::getpgrp())
        return false;
    return true;
}

constexpr std::size_t kMaxCommandLine = 4096;
constexpr Millis kDrainMs = 5000;   // how long quitting waits for a console that does not read
constexpr Millis kDrainPollMs = 20; // how often it looks whether the console has read
constexpr Millis kSettleMs = 100;   // from the last write until the count of unread bytes holds

} // namespace

bool Simulator::LoadScript(const std::string &path, std::string &error)
{
    std::ifstream file(path);
    if (!file) {
        error = "can't read the script " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    for (int number = 1; std::getline(file, text); ++number) {
        std::optional<Command> command;
        std::string problem;
        if (!ParseCommand(text, command, problem)) {
            error = path + ":" + std::to_string(number) + ": " + problem;
            return false;
        }
        if (command)
            commands_.push_back({std::move(*command), text});
    }
    return true;
}

bool Simulator::LoadReplay(std::string &error)
{
    replay_.SetLenient(options_.replayLenient);
    for (const std::string &path : options_.replay) {
        std::string note;
        if (!replay_.Add(path, error, note))
            return false;
        log_.Note(SinceStart(), "replaying " + path);
        if (!note.empty())
            log_.Note(SinceStart(), note);
    }
    replaying_ = !options_.replay.empty();
    return true;
}

// The recorded player answers in place of the simulated one. A byte it refuses is said on stderr
// too, unless the log already goes there: the run against it fails at that key, and whoever
// reads why looks there first.
void Simulator::ReplayByte(std::uint8_t byte, Millis now)
{
    std::vector<std::string> frames;
    const Replay::Answer answer = replay_.Byte(byte, now, frames);
    log_.Note(now, answer.note);
    if (!answer.taken && !options_.logPath.empty())
        tooltext::PrintLine(stderr, "trevalo-player-sim: " + answer.note);
    SendReplayed(frames, now);
}

void Simulator::SendReplayed(const std::vector<std::string> &frames, Millis now)
{
    for (const std::string &frame : frames)
        QueueFrame(frame);
    if (!frames.empty() && replay_.Done())
        log_.Note(now, "replay: played to the end (" + std::to_string(replay_.Keys()) + " keys, " +
                           std::to_string(replay_.Frames()) + " frames)");
}

void Simulator::Queue(Chunk chunk)
{
    const std::size_t size = chunk.bytes.size();
    if (!out_.Push(std::move(chunk))) {
        log_.Note(SinceStart(), "the console is not reading: " + std::to_string(size) +
                                    " bytes dropped, " + std::to_string(out_.PendingBytes()) +
                                    " still waiting");
    }
}

void Simulator::QueueFrame(const std::string &frame)
{
    const std::string meaning = DescribeFrame(frame);
    if (splitMs_ <= 0) {
        Queue({frame, 0, meaning});
        return;
    }
    for (std::size_t i = 0; i < frame.size(); ++i) {
        Queue({frame.substr(i, 1), i == 0 ? 0 : splitMs_,
               meaning + ", part " + std::to_string(i + 1) + "/" + std::to_string(frame.size())});
    }
}

void Simulator::Send(const std::vector<StatusReport> &reports)
{
    for (const StatusReport &report : reports) {
        try {
            QueueFrame(trevalo::EncodeStatusFrame(report.item, report.value));
        } catch (const std::out_of_range &e) {
            log_.Note(SinceStart(), std::string("not sent: ") + e.what());
        }
    }
}

void Simulator::Execute(const Queued &queued, Millis now)
{
    const Command &c = queued.command;
    log_.Note(now, "command: " + queued.text);
    std::vector<StatusReport> reports;
    switch (c.kind) {
    case Command::Kind::Key: {
        const std::string note = player_.PressKey(c.count, now, reports);
        log_.Note(now, "key " + std::to_string(c.count) + ": " + note);
        break;
    }
    case Command::Kind::Status:
        player_.ReportAll(reports);
        break;
    case Command::Kind::Send:
        Queue({c.bytes, 0, c.note});
        break;
    case Command::Kind::Split:
        for (std::size_t i = 0; i < c.bytes.size(); ++i) {
            Queue({c.bytes.substr(i, 1), i == 0 ? 0 : c.delayMs,
                   c.note + ", part " + std::to_string(i + 1) + "/" +
                       std::to_string(c.bytes.size())});
        }
        break;
    case Command::Kind::Garbage: {
        std::string bytes(static_cast<std::size_t>(c.count), '\0');
        for (char &byte : bytes) {
            random_ ^= random_ << 13;
            random_ ^= random_ >> 17;
            random_ ^= random_ << 5;
            byte = static_cast<char>(random_ % 0xFF); // 0x00 to 0xFE: never a terminator
        }
        Queue({std::move(bytes), 0, "garbage, " + std::to_string(c.count) + " bytes"});
        break;
    }
    case Command::Kind::SplitMode:
        splitMs_ = c.delayMs;
        break;
    case Command::Kind::Sleep:
        commandsResumeAt_ = now + c.delayMs;
        break;
    case Command::Kind::Quit:
        quitting_ = true;
        break;
    case Command::Kind::Help: {
        std::string help = kCommandHelp;
        std::size_t start = 0;
        for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
            log_.Note(now, help.substr(start, end - start));
        break;
    }
    }
    Send(reports);
}

void Simulator::RunDueCommands(Millis now)
{
    while (!quitting_ && !commands_.empty() && now >= commandsResumeAt_) {
        const Queued queued = std::move(commands_.front());
        commands_.pop_front();
        Execute(queued, now);
    }
    if (quitting_ && !commands_.empty()) {
        log_.Note(now, std::to_string(commands_.size()) + " commands after quit ignored");
        commands_.clear();
    }
}

void Simulator::TakeCommandLine(std::string line, Millis now)
{
    std::optional<Command> command;
    std::string error;
    if (!ParseCommand(line, command, error)) {
        log_.Note(now, "error: " + error);
        return;
    }
    if (command && !quitting_)
        commands_.push_back({std::move(*command), std::move(line)});
}

void Simulator::ReadStdin(Millis now)
{
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN)
            return;
        log_.Note(now,
                  std::string("stdin: ") + std::strerror(errno) + "; no more commands from it");
        watchStdin_ = false;
        return;
    }
    if (n == 0) {
        watchStdin_ = false;
        if (!stdinPending_.empty() && !skippingLongLine_)
            TakeCommandLine(std::move(stdinPending_), now);
        stdinPending_.clear();
        if (options_.stdinCommands) {
            log_.Note(now, "end of stdin: quitting after the queued commands and output");
            if (!quitting_)
                commands_.push_back({Command{Command::Kind::Quit, 0, 0, {}, {}}, "(end of stdin)"});
        } else {
            log_.Note(now, "end of stdin; still serving the line");
        }
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (c == '\n') {
            if (!skippingLongLine_)
                TakeCommandLine(std::move(stdinPending_), now);
            stdinPending_.clear();
            skippingLongLine_ = false;
        } else if (!skippingLongLine_) {
            stdinPending_ += c;
            if (stdinPending_.size() > kMaxCommandLine) {
                log_.Note(now, "error: command line longer than " +
                                   std::to_string(kMaxCommandLine) + " characters skipped");
                stdinPending_.clear();
                skippingLongLine_ = true;
            }
        }
    }
}

// One read per wake-up, so that a console that never stops sending can't starve the output and
// the commands. Returns false when the line is gone: a read error, an end of file, or a hang-up
// or error that poll reports (hangUp) with nothing left to read.
bool Simulator::ReadLine(Millis now, bool hangUp)
{
    unsigned char buffer[4096];
    ssize_t n;
    do
        n = ::read(line_.fd(), buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!hangUp)
            return true;
        log_.Note(now, line_.path() + " hung up");
        return false;
    }
    if (n < 0) {
        log_.Note(now, "reading " + line_.path() + ": " + std::strerror(errno));
        return false;
    }
    if (n == 0) {
        log_.Note(now, line_.path() + " hung up");
        return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
        const std::uint8_t byte = buffer[i];
        log_.Received(now, byte);
        if (replaying_) {
            ReplayByte(byte, now);
            continue;
        }
        const int keyNumber = trevalo::KeyOfByte(byte);
        if (keyNumber == 0)
            continue;
        std::vector<StatusReport> reports;
        const std::string note = player_.PressKey(keyNumber, now, reports);
        log_.Note(now, "key " + std::to_string(keyNumber) + ": " + note);
        Send(reports);
    }
    return true;
}

int Simulator::OpenLine()
{
    std::string error;
    const bool opened = options_.port.empty() ? line_.OpenPseudoTerminal(error)
                                              : line_.OpenDevice(options_.port, error);
    if (!opened) {
        tooltext::PrintLine(stderr, "trevalo-player-sim: " + error);
        return 1;
    }
    if (!options_.linkPath.empty() && !link_.Take(options_.linkPath, line_.path(), error)) {
        tooltext::PrintLine(stderr, "trevalo-player-sim: --link: " + error);
        return 2;
    }
    // The device goes first and alone on stdout: whoever started the player reads it from there.
    tooltext::PrintLine(stdout, line_.path());
    log_.Note(SinceStart(), "player on " + line_.path() +
                                (line_.isPseudoTerminal() ? " (pseudo-terminal): " : ": ") +
                                line_.DescribeSettings() +
                                (options_.linkPath.empty() ? "" : ", linked at " + options_.linkPath));
    return 0;
}

void Simulator::WatchStdin()
{
    watchStdin_ = StdinIsReadable();
    if (!watchStdin_)
        log_.Note(SinceStart(), "stdin is not readable here; no commands from it");
    log_.SetShowSent(options_.showSent);
}

void Simulator::RunDueWork(Millis now)
{
    RunDueCommands(now);
    if (replaying_) {
        std::vector<std::string> frames;
        replay_.Advance(now, frames);
        SendReplayed(frames, now);
        return;
    }
    std::vector<StatusReport> reports;
    player_.Advance(now, reports);
    Send(reports);
}

// Closing a pseudo-terminal throws away what its console has not read yet, so the player waits
// until the bytes are taken, or until it is clear they won't be. The kernel hands written bytes
// to the other side a little later, so a count taken right after a write may still say 0.
bool Simulator::DoneQuitting(Millis now, bool &draining)
{
    const int unsent = out_.Empty() ? line_.UnsentBytes() : 0;
    const bool settled = now - out_.LastWrite() >= kSettleMs;
    if (out_.Empty() && settled && unsent <= 0) {
        log_.Note(now, "quit");
        return true;
    }
    if (!drainDeadline_)
        drainDeadline_ = now + kDrainMs;
    if (now >= *drainDeadline_) {
        log_.Note(now, "quit with " + std::to_string(out_.PendingBytes() + std::size_t(unsent)) +
                           " bytes the console did not take");
        return true;
    }
    // No event tells when the other side has read: look again shortly.
    draining = out_.Empty();
    return false;
}

bool Simulator::OutputDue(Millis now) const
{
    const std::optional<Millis> headDue = out_.HeadDue();
    return headDue && *headDue <= now;
}

// Sleep until the line or stdin has something, or until the next timed event; nothing that is
// already due is left to a zero time-out, so the loop never spins. -1: no timed event.
int Simulator::PollTimeout(Millis now, bool draining) const
{
    const std::optional<Millis> headDue = out_.HeadDue();
    std::optional<Millis> wake = replaying_ ? replay_.NextDeadline() : player_.NextDeadline();
    auto earliest = [&wake](Millis at) { wake = wake ? std::min(*wake, at) : at; };
    if (headDue && *headDue > now)
        earliest(*headDue);
    if (!commands_.empty() && !quitting_)
        earliest(commandsResumeAt_);
    if (drainDeadline_)
        earliest(*drainDeadline_);
    if (draining)
        earliest(now + kDrainPollMs);
    return wake ? static_cast<int>(std::clamp<Millis>(*wake - now, 0, 3600000)) : -1;
}

bool Simulator::ServeLine(short revents, Millis now)
{
    if (revents & POLLNVAL) {
        log_.Note(now, line_.path() + " is no longer open");
        return false;
    }
    if ((revents & (POLLIN | POLLHUP | POLLERR)) &&
        !ReadLine(now, (revents & (POLLHUP | POLLERR)) != 0))
        return false;
    if ((revents & POLLOUT) && !out_.WriteDue(line_.fd(), now, log_)) {
        log_.Note(now, "writing " + line_.path() + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

void Simulator::ServeStdin(short revents, Millis now)
{
    if (revents & (POLLIN | POLLHUP | POLLERR))
        ReadStdin(now);
    if (revents & POLLNVAL)
        watchStdin_ = false;
}

int Simulator::Run()
{
    // The stop signals' handler only writes to a pipe, which the loop polls as one more
    // descriptor: a signal that comes just before poll() still wakes it.
    std::string error;
    if (!stop_.Install(error)) {
        tooltext::PrintLine(stderr, "trevalo-player-sim: " + error);
        return 1;
    }
    IgnoreOutputSignals();
    if (const int status = OpenLine(); status != 0)
        return status;
    WatchStdin();
    if (replaying_)
        replay_.Start(SinceStart());
    for (;;) {
        Millis now = SinceStart();
        RunDueWork(now);
        if (stopSignal_ != 0) {
            log_.Note(now, "stopping on signal " + std::to_string(stopSignal_));
            return 0;
        }
        bool draining = false;
        if (quitting_ && DoneQuitting(now, draining))
            return 0;

        const bool writeNow = OutputDue(now);
        pollfd fds[3] = {{stop_.ReadDescriptor(), POLLIN, 0},
                         {line_.fd(), static_cast<short>(POLLIN | (writeNow ? POLLOUT : 0)), 0},
                         {watchStdin_ ? STDIN_FILENO : -1, POLLIN, 0}};
        if (::poll(fds, 3, PollTimeout(now, draining)) < 0 && errno != EINTR) {
            log_.Note(SinceStart(), std::string("poll: ") + std::strerror(errno));
            return 1;
        }
        now = SinceStart();
        if (fds[0].revents & POLLIN) {
            for (const int signal : stop_.Take())
                stopSignal_ = stopSignal_ != 0 ? stopSignal_ : signal;
        }
        if (!ServeLine(fds[1].revents, now))
            return 1;
        ServeStdin(fds[2].revents, now);
    }
}

} // namespace playersim
