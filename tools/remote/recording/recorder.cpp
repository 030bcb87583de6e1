// The recorder's lines, kept in memory and written whole to the file at least once a second.
#include "recorder.h"

#include "hex.h"
#include "visible_text.h"

#include <cerrno>
#include <cstring>

namespace remote
{

namespace
{

// Bytes kept in memory between two flushes before they go out anyway.
constexpr std::size_t kFlushAt = 64 * 1024;

} // namespace

Recorder::Recorder(Clock &clock) : clock_(clock), flushTimer_(clock.NewTimer()) {}

// A crash or a pulled plug loses at most the last second.
void Recorder::Tick()
{
    Write(Times(clock_.Wall()).Done());
    Flush();
    flushTimer_->Start(1000, [this] { Tick(); });
}

Recorder::~Recorder()
{
    if (open_) {
        Flush();
        std::string ignored;
        file_.Close(ignored);
    }
}

bool Recorder::Open(const std::string &path, std::string &error)
{
    // In place at once, so that the recording can be read while it grows.
    std::string reason;
    if (!file_.Create(path, reason) || !file_.Place(reason)) {
        file_.Discard();
        error = "can't write the recording " + path + ": " + reason;
        return false;
    }
    open_ = true;
    path_ = path;
    startNs_ = clock_.SteadyNs();
    flushTimer_->Start(1000, [this] { Tick(); });
    return true;
}

RecordLine Recorder::Times() const
{
    return RecordLine().Number(rec::kTime, (clock_.SteadyNs() - startNs_) / 1000000);
}

RecordLine Recorder::Times(WallClock::time_point wall) const
{
    RecordLine line = Times();
    line.Text(rec::kWall, FormatTime(wall, 3));
    return line;
}

void Recorder::Write(const std::string &line)
{
    if (!open_ || failed_)
        return;
    pending_ += line;
    pending_ += '\n';
    if (pending_.size() >= kFlushAt)
        Flush();
}

void Recorder::Flush()
{
    if (!open_ || failed_ || pending_.empty())
        return;
    // Whole lines only, so that a reader of the growing file never sees half of one but at its
    // very end while a write is under way.
    std::string reason;
    if (!file_.Write(pending_, reason)) {
        failed_ = true;
        tooltext::PrintLine(stderr, "trevalo-remote: writing the recording " + path_ +
                                        " failed: " + reason + "; no more is recorded");
    }
    pending_.clear();
}

void Recorder::Header(const std::string &version, const std::string &port,
                      const std::vector<std::string> &scripts)
{
    Write(RecordLine()
              .Text(rec::kRecording, rec::kProgram)
              .Number(rec::kFormat, kRecordingFormat)
              .Text(rec::kVersion, version)
              .Number(rec::kTime, (clock_.SteadyNs() - startNs_) / 1000000)
              .Text(rec::kWall, FormatTime(clock_.Wall(), 3))
              .Text(rec::kPort, port)
              .Texts(rec::kScripts, scripts)
              .Done());
}

void Recorder::Line(const std::string &where, const std::string &text)
{
    Write(Times().Text(rec::kLine, where).Text(rec::kText, text).Done());
}

void Recorder::Pass(long long pass)
{
    Write(Times(clock_.Wall()).Number(rec::kPass, pass).Done());
}

void Recorder::Step(const std::string &where, const std::string &text)
{
    Write(Times(clock_.Wall()).Text(rec::kStep, where).Text(rec::kText, text).Done());
}

void Recorder::Sent(std::uint8_t byte, const std::string &what)
{
    const char hex[] = {trevalo::HexDigit(byte >> 4u), trevalo::HexDigit(byte), '\0'};
    Write(Times(clock_.Wall()).Text(rec::kSent, hex).Text(rec::kWhat, what).Done());
}

void Recorder::Received(const Frame &frame)
{
    // The frame's bytes alone, the line's heaviest traffic: its hex line without the blanks.
    std::string bytes;
    bytes.reserve(frame.hex.size());
    for (const char c : frame.hex) {
        if (c != ' ')
            bytes += c;
    }
    Write(Times().Text(rec::kFrame, bytes).Done());
}

void Recorder::Result(const std::string &where, long long pass, bool passed,
                      const std::string &detail, WallClock::time_point at)
{
    Write(Times(at)
              .Text(rec::kResult, passed ? rec::kPassed : rec::kFailed)
              .Text(rec::kLine, where)
              .Number(rec::kPass, pass)
              .Text(rec::kDetail, detail)
              .Done());
}

void Recorder::Note(const std::string &text)
{
    Write(Times(clock_.Wall()).Text(rec::kNote, text).Done());
}

// Written as they happen, so that a run killed while it waits for the port still says so.
void Recorder::Away(const std::string &message, WallClock::time_point at)
{
    Write(Times(at).Text(rec::kLost, message).Done());
}

void Recorder::Back(WallClock::time_point at, std::int64_t awayMs)
{
    Write(Times(at).Number(rec::kBack, awayMs).Done());
}

void Recorder::End(const std::string &how, int status, long long passes)
{
    Write(Times(clock_.Wall())
              .Text(rec::kEnd, how)
              .Number(rec::kStatus, status)
              .Number(rec::kPasses, passes)
              .Done());
    flushTimer_->Stop();
    Flush();
    std::string reason;
    if (open_ && !file_.Close(reason) && !failed_) {
        failed_ = true;
        tooltext::PrintLine(stderr, "trevalo-remote: closing the recording " + path_ +
                                        " failed: " + reason);
    }
    open_ = false;
}

} // namespace remote
