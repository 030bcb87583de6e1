#include "recording.h"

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

std::string JsonString(const std::string &text)
{
    std::string out = "\"";
    out.reserve(text.size() + 2);
    auto escape = [&out](unsigned code) {
        char six[8];
        std::snprintf(six, sizeof six, "\\u%04x", code);
        out += six;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u == '"' || u == '\\') {
            out += '\\';
            out += char(u);
            ++i;
        } else if (u < 0x20 || u == 0x7F) {
            escape(u);
            ++i;
        } else if (u < 0x80) {
            out += char(u);
            ++i;
        } else {
            // Valid UTF-8 stays as it is, but for the C1 controls; a byte that is no UTF-8 is
            // kept as the character of its number (so a Latin-1 file name still reads right):
            // the line is valid JSON and holds no control character, on a terminal or in a file.
            char32_t code = 0;
            const std::size_t length =
                tooltext::Utf8Sequence(std::string_view(text).substr(i), code);
            if (length == 0 || code <= 0x9F) {
                escape(length == 0 ? u : unsigned(code));
                i += length == 0 ? 1 : length;
            } else {
                out.append(text, i, length);
                i += length;
            }
        }
    }
    return out + "\"";
}

Recorder::Recorder()
{
    // A crash or a pulled plug loses at most the last second.
    flushTimer_.setInterval(1000);
    connect(&flushTimer_, &QTimer::timeout, this, [this] {
        Write("{" + Times(true) + "}");
        Flush();
    });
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
    clock_.start();
    flushTimer_.start();
    return true;
}

std::string Recorder::Times(bool wall) const
{
    return wall ? Times(WallClock::now()) : "\"t\":" + std::to_string(clock_.elapsed());
}

std::string Recorder::Times(WallClock::time_point wall) const
{
    return "\"t\":" + std::to_string(clock_.elapsed()) + ",\"w\":\"" + FormatTime(wall, 3) + "\"";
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
    std::string list;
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
    flushTimer_.stop();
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
