// run --record: the recorder, which writes the run's recording as it goes (recording_format.h has
// the lines it writes). Plain C++ over a Clock.
#pragma once

#include "clock.h"
#include "recording_format.h"
#include "runner.h"
#include "safe_file.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace remote
{

// Plain C++ over a Clock, whose timer flushes the file once a second.
class Recorder final : public RunObserver
{
public:
    // `clock` must outlive the recorder.
    explicit Recorder(Clock &clock);
    ~Recorder() override;
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Makes `path` a new, empty file: created beside it and renamed over whatever had the name
    // (a link there is replaced, its target untouched). False with `error` when it can't.
    bool Open(const std::string &path, std::string &error);
    bool IsOpen() const { return open_; }

    void Header(const std::string &version, const std::string &port,
                const std::vector<std::string> &scripts);
    // An expectation line of a script, so that a line never reached still has its place.
    void Line(const std::string &where, const std::string &text);
    void Pass(long long pass) override;
    void Step(const std::string &where, const std::string &text) override;
    void Sent(std::uint8_t byte, const std::string &what) override;
    void Received(const Frame &frame) override;
    void Result(const std::string &where, long long pass, bool passed, const std::string &detail,
                WallClock::time_point at) override;
    void Note(const std::string &text) override;
    void Away(const std::string &message, WallClock::time_point at) override;
    void Back(WallClock::time_point at, std::int64_t awayMs) override;
    // The last line; the file is flushed and closed.
    void End(const std::string &how, int status, long long passes);

    // A write failed (said once on stderr).
    bool Failed() const { return failed_; }

private:
    void Write(const std::string &line);
    void Flush();
    // A line begun with its time, and with `wall` as its wall-clock time.
    RecordLine Times() const;
    RecordLine Times(WallClock::time_point wall) const;
    void Tick();

    Clock &clock_;
    toolfiles::NewFile file_;
    bool open_ = false;
    std::string path_;
    std::string pending_;
    std::int64_t startNs_ = 0;
    std::unique_ptr<Timer> flushTimer_;
    bool failed_ = false;
};

} // namespace remote
