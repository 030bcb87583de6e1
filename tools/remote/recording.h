// run --record: the run as JSON Lines, one object a line, written as it goes.
//
//   {"recording":"trevalo-remote","format":1,"version":"0.9.0","t":0,"w":"2026-...","port":"..."}
//   {"t":0,"line":"night.txt:3","text":"expect Play_Mode is \"Play\" within 3 s"}
//   {"t":12,"w":"...","pass":1}
//   {"t":12,"w":"...","step":"night.txt:2","text":"press Play"}
//   {"t":13,"w":"...","tx":"F7","what":"key:47 Play"}
//   {"t":95,"f":"3033203039FF"}
//   {"t":96,"w":"...","result":"PASS","line":"night.txt:3","pass":1,"detail":"after 0.083 s"}
//   {"t":1000,"w":"..."}
//   {"t":3600012,"w":"...","end":"done","status":0,"passes":1200}
//
// "t" is the time since the start in milliseconds on a monotonic clock, "w" the wall-clock time.
// A frame is its bytes only, the line's heaviest traffic; whoever reads it decodes it again with
// the console's decoder. A line with only "t" and "w" ties the two clocks once a second. The
// header names the format and its version; a reader refuses one it does not know. The end line is
// missing when the run was cut short (a crash, a pulled plug).
#pragma once

#include "clock.h"
#include "recording_format.h"
#include "runner.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace remote
{

// The text of a JSON string, quotes included.
std::string JsonString(const std::string &text);

// Plain C++ over a Clock, whose timer flushes the file once a second.
class Recorder final : public RunObserver
{
public:
    // `clock` must outlive the recorder.
    explicit Recorder(Clock &clock);
    ~Recorder() override;
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Creates (or empties) `path`. False with `error` when it can't.
    bool Open(const std::string &path, std::string &error);
    bool IsOpen() const { return file_ != nullptr; }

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
    // The last line; the file is flushed and closed.
    void End(const std::string &how, int status, long long passes);

    // A write failed (said once on stderr).
    bool Failed() const { return failed_; }

private:
    void Write(const std::string &line);
    void Flush();
    std::string Times(bool wall) const;
    std::string Times(WallClock::time_point wall) const;
    void Tick();

    Clock &clock_;
    std::FILE *file_ = nullptr;
    std::string path_;
    std::string pending_;
    std::int64_t startNs_ = 0;
    std::unique_ptr<Timer> flushTimer_;
    bool failed_ = false;
};

} // namespace remote
