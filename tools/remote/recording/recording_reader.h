// Reads a recording made by run --record (recording.h) into what its page shows: the run's lines
// and their results, each status field as runs of equal text, the keys, the failures, and the
// frame statistics. Plain C++ over the protocol library: frames are decoded again by the
// console's own receiver and decoder, so the page shows what the console would have shown.
#pragma once

#include "status_table.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace remote
{

struct RunRecord {
    std::string version; // of the program that recorded
    std::string port;
    std::string started; // wall-clock time of t = 0, as recorded
    std::vector<std::string> scripts;

    struct Line {
        std::string where; // "file:7"
        std::string text;
        long long held = 0;
        long long failed = 0;
    };
    std::vector<Line> lines;

    // A status field from `from` (ms) on reads `text`, until the next segment of its lane.
    struct Segment {
        std::int64_t from;
        std::string text;
    };
    std::vector<Segment> lanes[trevalo::kStatusItemCount];

    struct Key {
        std::int64_t t;
        std::string what;
    };
    std::vector<Key> keys;

    struct Failure {
        std::int64_t t;
        std::string wall;
        long long pass;
        std::string where;
        std::string text; // the step
        std::string detail;
    };
    std::vector<Failure> failures;
    std::vector<std::string> notes;

    // The times the port was gone, as a run that reconnects records them.
    struct Outage {
        std::int64_t from;
        std::int64_t length = -1; // -1: not back by the end of the recording
        std::string message;
    };
    std::vector<Outage> outages;

    long long frames = 0;
    long long unknownFrames = 0; // frames that set no field
    long long bytesOutside = 0;  // bytes of lines too long to be a frame
    // The minutes that had frames, in time order; a minute without one is not kept, so the counts
    // take room by the frames in the file, not by the times written in it.
    struct Minute {
        std::int64_t minute; // since the start
        long long frames;
    };
    std::vector<Minute> framesPerMinute;
    struct Silence {
        std::int64_t from;
        std::int64_t length;
    };
    std::vector<Silence> silences; // at least the threshold long
    std::int64_t longestSilence = 0;

    std::int64_t end = 0; // the last time in the recording
    long long passes = 0;
    bool endedEarly = false; // no end line: the run was cut short or still goes on
    bool cutMidLine = false; // the last line is not whole
    std::string endHow;      // "done", "interrupted", "lost"
    int status = -1;         // the run's exit status, when it ended
};

// The latest time a recording may hold: a year from its start. No run goes on that long (--for
// stops at 31 days); a time beyond it is no time the reader can place on the run's timeline.
constexpr std::int64_t kLatestRecordedMs = 366LL * 24 * 3600 * 1000;

struct RecordingError {
    int line = 0; // 0: the file as a whole
    std::string reason;
};

// Reads the recording's text. False with a one-line `error` for a text that is empty, not a
// recording, of a format this reader does not know, or broken before its last line (a line that
// is no JSON object, a frame that is no hex, a time missing, before the line above or past
// kLatestRecordedMs); a last line cut short is left out and marks the record as cut.
bool ReadRecording(std::string_view text, std::int64_t silenceMs, RunRecord &record,
                   RecordingError &error);

// The line's traffic as a recording holds it, line by line in the file's order: every byte sent
// and every frame received, each with its time (ms since the start, monotonic) and its line in the
// file. What a replay needs beside the record.
class RecordingTraffic
{
public:
    virtual ~RecordingTraffic() = default;
    virtual void Sent(std::int64_t t, std::uint8_t byte, const std::string &what, int line) = 0;
    virtual void Received(std::int64_t t, const std::string &bytes, int line) = 0;
};

// ReadRecording, telling `traffic` of each byte sent and frame received as it reads them. A byte
// sent that is not two hex digits is a broken line here.
bool ReadRecording(std::string_view text, std::int64_t silenceMs, RunRecord &record,
                   RecordingError &error, RecordingTraffic &traffic);

} // namespace remote
