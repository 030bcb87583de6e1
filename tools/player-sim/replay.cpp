#include "replay.h"

#include "recording_reader.h"
#include "sim_log.h"

#include "hex.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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

} // namespace

bool Replay::Add(const std::string &path, std::string &error, std::string &note)
{
    note.clear();
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (file)
        text << file.rdbuf();
    if (!file || file.bad()) {
        error = "can't read the recording " + path + ": " + std::strerror(errno);
        return false;
    }

    // The recording's traffic, as the events of the replay, after those of the recordings before.
    struct Collect : remote::RecordingTraffic {
        Collect(std::vector<Event> &events, const std::string &path) : events(events), path(path) {}
        void Sent(std::int64_t t, std::uint8_t byte, const std::string &what, int line) override
        {
            events.push_back({Event::Kind::Key, t, byte, {}, what, Where(line)});
        }
        void Received(std::int64_t t, const std::string &bytes, int line) override
        {
            events.push_back({Event::Kind::Frame, t, 0, bytes, {}, Where(line)});
        }
        std::string Where(int line) const { return path + ":" + std::to_string(line); }
        std::vector<Event> &events;
        const std::string &path;
    };
    const std::size_t before = events_.size();
    const std::int64_t endBefore = before == 0 ? 0 : endOfLast_;
    events_.push_back({Event::Kind::Start, endBefore, 0, {}, {}, path + ":1"});
    Collect collect(events_, path);
    remote::RunRecord record;
    remote::RecordingError refused;
    if (!remote::ReadRecording(text.str(), 0, record, refused, collect)) {
        events_.resize(before);
        error = path + (refused.line > 0 ? ":" + std::to_string(refused.line) : std::string()) +
                ": " + refused.reason;
        return false;
    }
    if (record.keys.empty()) {
        events_.resize(before);
        error = path + ": a recording with no key sent: nothing to replay";
        return false;
    }
    endOfLast_ = record.end;
    if (record.cutMidLine)
        note = path + " ends in the middle of a line: replayed up to its last whole line";
    return true;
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
            frames.push_back(event.bytes);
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
            frames.push_back(events_[next_].bytes);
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
                          RecordedKey(wanted.byte, wanted.what) + " at " + wanted.where +
                          (lenient_ ? ", and no later key is this one" : "") + ": no answer";
            return answer;
        }
        SendBefore(expected, frames);
        std::size_t keysLeftOut = 0;
        for (std::size_t i = expected; i < later; ++i)
            keysLeftOut += events_[i].kind == Event::Kind::Key ? 1 : 0;
        skipped = ", skipping " + std::to_string(keysLeftOut) + " keys from " + wanted.where;
        next_ = later;
        key = later;
    }
    SendBefore(key, frames);
    const Event &taken = events_[key];
    answer.taken = true;
    answer.note = "replay: " + taken.where + " " + RecordedKey(taken.byte, taken.what) + skipped;
    anchorAt_ = now;
    anchorT_ = taken.t;
    next_ = key + 1;
    ++keys_;
    Advance(now, frames);
    return answer;
}

} // namespace playersim
