#include "replay.h"

#include "recording_reader.h"
#include "sim_log.h"

#include "hex.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <utility>

namespace playersim
{

namespace
{

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// What a key's line of the recording names it: its byte in hex and what the console called it.
std::string RecordedKey(std::uint8_t byte, const std::string &what)
{
    const char hex[] = {trevalo::HexDigit(byte >> 4u), trevalo::HexDigit(byte), '\0'};
    return std::string("0x") + hex + " " + what;
}

// False with errno set when the file can't be read; a folder opens, but reads as nothing.
bool ReadWhole(const std::string &path, std::string &text)
{
    struct stat status {
    };
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream whole;
    if (file)
        whole << file.rdbuf();
    if (!file || file.bad())
        return false;
    text = std::move(whole).str();
    return true;
}

} // namespace

bool Replay::Add(const std::string &path, std::string &error, std::string &note)
{
    note.clear();
    std::string text;
    if (!ReadWhole(path, text)) {
        error = "can't read the recording " + path + ": " + std::strerror(errno);
        return false;
    }

    // The recording's traffic, as the events of the replay, after those of the recordings before.
    struct Collect : remote::RecordingTraffic {
        Collect(std::vector<Event> &events, std::uint32_t file) : events(events), file(file) {}
        void Sent(std::int64_t t, std::uint8_t byte, const std::string &what, int line) override
        {
            events.push_back({Event::Kind::Key, byte, file, line, t, what});
        }
        void Received(std::int64_t t, const std::string &bytes, int line) override
        {
            events.push_back({Event::Kind::Frame, 0, file, line, t, bytes});
        }
        std::vector<Event> &events;
        std::uint32_t file;
    };
    const std::size_t before = events_.size();
    const auto file = static_cast<std::uint32_t>(paths_.size());
    paths_.push_back(path);
    events_.push_back({Event::Kind::Start, 0, file, 1, before == 0 ? 0 : endOfLast_, {}});
    Collect collect(events_, file);
    remote::RunRecord record;
    remote::RecordingError refused;
    if (!remote::ReadRecording(text, 0, record, refused, collect)) {
        events_.resize(before);
        paths_.pop_back();
        error = path + (refused.line > 0 ? ":" + std::to_string(refused.line) : std::string()) +
                ": " + refused.reason;
        return false;
    }
    if (record.keys.empty()) {
        events_.resize(before);
        paths_.pop_back();
        error = path + ": a recording with no key sent: nothing to replay";
        return false;
    }
    endOfLast_ = record.end;
    if (record.cutMidLine)
        note = path + " ends in the middle of a line: replayed up to its last whole line";
    return true;
}

std::string Replay::Where(const Event &event) const
{
    return paths_[event.file] + ":" + std::to_string(event.line);
}

void Replay::Start(Millis now)
{
    anchorAt_ = now;
    anchorT_ = 0;
    next_ = events_.empty() ? 0 : 1; // the first recording's start is now
}

std::optional<Millis> Replay::DueAt(const Event &event) const
{
    if (event.kind == Event::Kind::Key)
        return std::nullopt;
    return anchorAt_ + (event.t - anchorT_);
}

void Replay::Advance(Millis now, std::vector<std::string> &frames)
{
    while (next_ < events_.size()) {
        const Event &event = events_[next_];
        const std::optional<Millis> due = DueAt(event);
        if (!due || *due > now)
            return;
        if (event.kind == Event::Kind::Frame) {
            frames.push_back(event.text);
            ++frames_;
        } else {
            // The next recording starts where the one before ended.
            anchorAt_ = *due;
            anchorT_ = 0;
        }
        ++next_;
    }
}

std::optional<Millis> Replay::NextDeadline() const
{
    return next_ < events_.size() ? DueAt(events_[next_]) : std::nullopt;
}

std::size_t Replay::NextKey(std::size_t from) const
{
    for (std::size_t i = from; i < events_.size(); ++i) {
        if (events_[i].kind == Event::Kind::Key)
            return i;
    }
    return kNone;
}

std::size_t Replay::NextKey(std::size_t from, std::uint8_t byte) const
{
    for (std::size_t i = NextKey(from); i != kNone; i = NextKey(i + 1)) {
        if (events_[i].byte == byte)
            return i;
    }
    return kNone;
}

// The frames before the key at `key` go at once, however early the key came: their order with
// the key's answer holds.
void Replay::SendBefore(std::size_t key, std::vector<std::string> &frames)
{
    for (; next_ < key; ++next_) {
        if (events_[next_].kind == Event::Kind::Frame) {
            frames.push_back(events_[next_].text);
            ++frames_;
        }
    }
}

Replay::Answer Replay::Byte(std::uint8_t byte, Millis now, std::vector<std::string> &frames)
{
    Answer answer;
    const std::size_t expected = NextKey(next_);
    if (expected == kNone) {
        answer.note =
            "replay: " + DescribeByte(byte) + " came after the recording's last key: no answer";
        return answer;
    }
    const Event &wanted = events_[expected];
    std::size_t key = expected;
    std::string skipped;
    if (wanted.byte != byte) {
        const std::size_t later = lenient_ ? NextKey(expected + 1, byte) : kNone;
        if (later == kNone) {
            answer.note = "replay: " + DescribeByte(byte) + " came; the recording's next key is " +
                          RecordedKey(wanted.byte, wanted.text) + " at " + Where(wanted) +
                          (lenient_ ? ", and no later key is this one" : "") + ": no answer";
            return answer;
        }
        SendBefore(expected, frames);
        std::size_t keysLeftOut = 0;
        for (std::size_t i = expected; i < later; ++i)
            keysLeftOut += events_[i].kind == Event::Kind::Key ? 1 : 0;
        skipped = ", skipping " + std::to_string(keysLeftOut) + " keys from " + Where(wanted);
        next_ = later;
        key = later;
    }
    SendBefore(key, frames);
    const Event &taken = events_[key];
    answer.taken = true;
    answer.note = "replay: " + Where(taken) + " " + RecordedKey(taken.byte, taken.text) + skipped;
    anchorAt_ = now;
    anchorT_ = taken.t;
    next_ = key + 1;
    ++keys_;
    Advance(now, frames);
    return answer;
}

} // namespace playersim
