// The byte log of --log: every byte sent and received with its time, and the session's notes.
// Plain C++.
#pragma once

#include "line.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace remote
{

// --log FILE: every byte sent and received, one line per write or per delivery:
//   2026-12-16T07:55:39.124512+01:00 tx CC
//   2026-12-16T07:55:39.201077+01:00 rx 30 31 20 30 30 FF
// Lines starting with '#' are notes (the session's start, a byte not sent, the port lost).
class ByteLog
{
public:
    ByteLog() = default;
    ~ByteLog();
    ByteLog(const ByteLog &) = delete;
    ByteLog &operator=(const ByteLog &) = delete;

    // Opens `path` for appending. False with `error` set when it can't.
    bool Open(const std::string &path, std::string &error);
    bool IsOpen() const { return file_ != nullptr; }
    void Sent(WallClock::time_point time, std::uint8_t byte, const std::string &what);
    void Received(WallClock::time_point time, const std::vector<std::uint8_t> &bytes);
    void Note(const std::string &text);
    // A write to the log failed (reported once on stderr when it happened).
    bool Failed() const { return failed_; }

private:
    void Write(const std::string &line);

    std::FILE *file_ = nullptr;
    std::string path_;
    bool failed_ = false;
};

} // namespace remote
