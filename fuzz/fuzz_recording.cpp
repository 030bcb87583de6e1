// libFuzzer target for the reader of trevalo-remote's recordings: any bytes go through
// ReadRecording. What it takes must add up (frames per minute to the frames, failures to the
// lines' counts, lanes in time order); what it refuses it must refuse with one line.
#include "fuzz_check.h"
#include "recording_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    remote::RunRecord record;
    remote::RecordingError error;
    const std::int64_t silenceMs = 1000;
    if (!remote::ReadRecording(text, silenceMs, record, error)) {
        CHECK(!error.reason.empty());
        CHECK(error.reason.find('\n') == std::string::npos);
        CHECK(error.line >= 0);
        return 0;
    }
    // The counts take room by the frames, never by the times written in the file.
    CHECK(record.end <= remote::kLatestRecordedMs);
    CHECK(record.framesPerMinute.size() <= static_cast<std::size_t>(record.frames));
    long long perMinute = 0;
    for (std::size_t i = 0; i < record.framesPerMinute.size(); ++i) {
        const auto &minute = record.framesPerMinute[i];
        CHECK(minute.frames > 0);
        CHECK(minute.minute >= 0 && minute.minute <= record.end / 60000);
        CHECK(i == 0 || minute.minute > record.framesPerMinute[i - 1].minute);
        perMinute += minute.frames;
    }
    CHECK(perMinute == record.frames);
    CHECK(record.unknownFrames <= record.frames);
    CHECK(record.bytesOutside >= 0);
    long long failed = 0;
    for (const remote::RunRecord::Line &line : record.lines) {
        CHECK(line.held >= 0 && line.failed >= 0);
        failed += line.failed;
    }
    CHECK(failed == static_cast<long long>(record.failures.size()));
    for (const auto &lane : record.lanes) {
        CHECK(!lane.empty() && lane.front().from == 0);
        for (std::size_t i = 1; i < lane.size(); ++i) {
            CHECK(lane[i].from >= lane[i - 1].from);
            CHECK(lane[i].text != lane[i - 1].text);
        }
    }
    for (const auto &silence : record.silences) {
        CHECK(silence.length >= silenceMs);
        CHECK(silence.from >= 0 && silence.from + silence.length <= record.end);
        CHECK(silence.length <= record.longestSilence);
    }
    for (const auto &failure : record.failures)
        CHECK(failure.t >= 0 && failure.t <= record.end);
    CHECK(record.endedEarly == record.endHow.empty());
    return 0;
}
