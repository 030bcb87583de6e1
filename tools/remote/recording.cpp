/*
 * Turns the events of a run into lines of JSON and writes them to one file. Each event method
 * builds its whole line with Times and JsonString and hands it to Write, which collects it in
 * pending_; Flush moves that buffer to the file, when it grows large, once a second from Tick, and
 * at the end. Open has to come first: without a file Write drops its line, and the times count
 * from the moment Open notes. Once a write has failed, failed_ keeps later lines out.
 */
#include "recording.h"

#include "hex.h"

#include <cerrno>
#include <cstring>

namespace remote
{

namespace
{

// Bytes kept in memory between two flushes before they go out anyway.
constexpr std::size_t kFlushAt = 64 * 1024;

} // namespace

std::string JsonString(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

Recorder::Recorder(Clock &clock) : clock_(clock), flushTimer_(clock.NewTimer()) {}

// A crash or a pulled plug loses at most the last second.
void Recorder::Tick()
{
    // The tie line goes in before the flush, so that it leaves with the same write. Each tick arms
    // the next one, until End stops the timer.
    Write("{" + Times(true) + "}");
    Flush();
    flushTimer_->Start(1000, [this] { Tick(); });
}

Recorder::~Recorder()
{
    if (file_ != nullptr) {
        Flush();
        std::fclose(file_);
    }
}

bool Recorder::Open(const std::string &path, std::string &error)
{
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        error = "can't write the recording " + path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    startNs_ = clock_.SteadyNs();
    flushTimer_->Start(1000, [this] { Tick(); });
    return true;
}

std::string Recorder::Times(bool wall) const
{
    // Nanoseconds cut down to whole milliseconds: 12,900,000 ns after the start gives 12.
    return wall ? Times(clock_.Wall())
                : "\"t\":" + std::to_string((clock_.SteadyNs() - startNs_) / 1000000);
}

std::string Recorder::Times(WallClock::time_point wall) const
{
    return "\"t\":" + std::to_string((clock_.SteadyNs() - startNs_) / 1000000) + ",\"w\":\"" +
           FormatTime(wall, 3) + "\"";
}

void Recorder::Write(const std::string &line)
{
    if (file_ == nullptr || failed_)
        return;
    pending_ += line;
    pending_ += '\n';
    if (pending_.size() >= kFlushAt)
        Flush();
}

void Recorder::Flush()
{
    if (file_ == nullptr || failed_ || pending_.empty())
        return;
    // Whole lines only, so that a reader of the growing file never sees half of one but at its
    // very end while a write is under way.
    if (std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size() ||
        std::fflush(file_) != 0) {
        failed_ = true;
        std::fprintf(stderr,
                     "trevalo-remote: writing the recording %s failed: %s; no more is recorded\n",
                     path_.c_str(), std::strerror(errno));
    }
    // Emptied after a failure too: Write takes nothing more then, and the lines in hand are given
    // up.
    pending_.clear();
}

void Recorder::Header(const std::string &version, const std::string &port,
                      const std::vector<std::string> &scripts)
{
    std::string list;
    // JsonString gives at least its two quotes, so an empty list can only mean the first script,
    // which takes no comma before it.
    for (const std::string &script : scripts)
        list += (list.empty() ? "" : ",") + JsonString(script);
    Write("{\"recording\":\"trevalo-remote\",\"format\":" + std::to_string(kRecordingFormat) +
          ",\"version\":" + JsonString(version) + "," + Times(true) +
          ",\"port\":" + JsonString(port) + ",\"scripts\":[" + list + "]}");
}

void Recorder::Line(const std::string &where, const std::string &text)
{
    Write("{" + Times(false) + ",\"line\":" + JsonString(where) + ",\"text\":" + JsonString(text) +
          "}");
}

void Recorder::Pass(long long pass)
{
    Write("{" + Times(true) + ",\"pass\":" + std::to_string(pass) + "}");
}

void Recorder::Step(const std::string &where, const std::string &text)
{
    Write("{" + Times(true) + ",\"step\":" + JsonString(where) + ",\"text\":" + JsonString(text) +
          "}");
}

void Recorder::Sent(std::uint8_t byte, const std::string &what)
{
    // 0xF7 gives F and 7. The second call gets the whole byte and relies on HexDigit to look at
    // its low four bits only.
    const char hex[] = {trevalo::HexDigit(byte >> 4u), trevalo::HexDigit(byte), '\0'};
    Write("{" + Times(true) + ",\"tx\":\"" + hex + "\",\"what\":" + JsonString(what) + "}");
}

void Recorder::Received(const Frame &frame)
{
    std::string bytes;
    bytes.reserve(frame.hex.size());
    for (const char c : frame.hex) {
        if (c != ' ')
            bytes += c;
    }
    Write("{" + Times(false) + ",\"f\":\"" + bytes + "\"}");
}

void Recorder::Result(const std::string &where, long long pass, bool passed,
                      const std::string &detail, WallClock::time_point at)
{
    // The wall-clock time is the caller's; the time since the start is taken here, as the line is
    // made.
    Write("{" + Times(at) + ",\"result\":\"" + (passed ? "PASS" : "FAIL") +
          "\",\"line\":" + JsonString(where) + ",\"pass\":" + std::to_string(pass) +
          ",\"detail\":" + JsonString(detail) + "}");
}

void Recorder::Note(const std::string &text)
{
    Write("{" + Times(true) + ",\"note\":" + JsonString(text) + "}");
}

void Recorder::End(const std::string &how, int status, long long passes)
{
    Write("{" + Times(true) + ",\"end\":" + JsonString(how) +
          ",\"status\":" + std::to_string(status) + ",\"passes\":" + std::to_string(passes) + "}");
    // Stopped before the file goes, so that no tick adds a line after the end line.
    flushTimer_->Stop();
    Flush();
    // fclose stands before the test of failed_, so the file is closed after a failed write too,
    // just without a second message.
    if (file_ != nullptr && std::fclose(file_) != 0 && !failed_) {
        failed_ = true;
        std::fprintf(stderr, "trevalo-remote: closing the recording %s failed: %s\n", path_.c_str(),
                     std::strerror(errno));
    }
    file_ = nullptr;
}

} // namespace remote
