// A recorded player played back: the keys a trevalo-remote recording says the console sent, in
// their order, and the frames the player answered, at their recorded gaps. No input or output
// here: the caller feeds the console's bytes and the time in and sends the frames out.
#pragma once

#include "player.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace playersim
{

class Replay
{
public:
    // Adds a recording after those already added. False with a one-line `error` ("FILE:LINE: why")
    // for a file it can't read, one that is no recording, of a format it does not know, broken
    // before its last line, or with no key. A last line cut short is left out; `note` then says
    // so.
    bool Add(const std::string &path, std::string &error, std::string &note);

    // Off by default: a key that is not the next one is refused and nothing moves on. On, the
    // replay skips ahead to that key's next occurrence, leaving out the answers to the keys
    // between.
    void SetLenient(bool lenient) { lenient_ = lenient; }

    // The first recording's start is now: what the player sent before the first key follows from
    // here.
    void Start(Millis now);

    struct Answer {
        bool taken = false; // the byte is the recording's next key (or, lenient, a later one)
        std::string note;   // for the log: what was taken, or why the byte gets no answer
    };
    // A byte from the console at `now`. Taken, it appends to `frames` what the player sent before
    // that key and is still due (at once: the order of keys and frames holds), then the frames
    // due at once after it.
    Answer Byte(std::uint8_t byte, Millis now, std::vector<std::string> &frames);

    // Appends the frames due by now, in their order.
    void Advance(Millis now, std::vector<std::string> &frames);

    // When Advance next has a frame to send; empty while the replay waits for a key or is done.
    std::optional<Millis> NextDeadline() const;

    // Every key taken and every frame sent.
    bool Done() const { return next_ >= events_.size(); }
    std::size_t Keys() const { return keys_; }
    std::size_t Frames() const { return frames_; }

private:
    // A night holds millions of frames: an event keeps one string, and its place in the
    // recording as numbers.
    struct Event {
        enum class Kind : std::uint8_t { Start, Key, Frame } kind;
        std::uint8_t byte;  // a Key's
        std::uint32_t file; // its recording, an index of paths_
        int line;           // its line there
        std::int64_t t;   // ms since the recording's start; for a Start, the end of the one before
        std::string text; // a Frame's bytes; a Key's name as recorded
    };
    std::string Where(const Event &event) const;

    std::optional<Millis> DueAt(const Event &event) const;
    void SendBefore(std::size_t key, std::vector<std::string> &frames);
    std::size_t NextKey(std::size_t from) const;
    std::size_t NextKey(std::size_t from, std::uint8_t byte) const;

    std::vector<Event> events_;
    std::vector<std::string> paths_;
    std::size_t next_ = 0;       // the first event not yet done
    Millis anchorAt_ = 0;        // when the last key (or the recording's start) was played
    std::int64_t anchorT_ = 0;   // its time in the recording
    std::int64_t endOfLast_ = 0; // the last time in the recording added last
    bool lenient_ = false;
    std::size_t keys_ = 0;
    std::size_t frames_ = 0;
};

} // namespace playersim
