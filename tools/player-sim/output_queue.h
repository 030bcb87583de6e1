// Bytes waiting to go to the line, in pieces that may have to wait for one another.
#pragma once

#include "player.h"
#include "sim_log.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace playersim
{

struct Chunk {
    std::string bytes;
    int gapMs = 0;    // how long after the previous piece has gone out this one may start
    std::string note; // shown with the bytes in the log once the piece has gone out
};

class OutputQueue
{
public:
    // Refuses (returns false) a piece that would take the queue above kMaxPendingBytes: a console
    // that does not read must not make the player grow without bound.
    static constexpr std::size_t kMaxPendingBytes = std::size_t{16} << 20;
    bool Push(Chunk chunk);

    bool Empty() const { return chunks_.empty(); }
    std::size_t PendingBytes() const { return pending_; }
    // When the last write went out.
    Millis LastWrite() const { return lastDone_; }

    // When the first piece may be written; empty when nothing is queued.
    std::optional<Millis> HeadDue() const;

    // Writes what fd takes now of the pieces that are due; fd must be non-blocking. Logs each
    // piece when its last byte has gone. Returns false for a write error other than "would block"
    // (errno tells which).
    bool WriteDue(int fd, Millis now, Log &log);

    void Clear();

private:
    std::deque<Chunk> chunks_;
    std::size_t headWritten_ = 0; // bytes of the first piece already written
    std::size_t pending_ = 0;
    Millis lastDone_ = 0;
};

} // namespace playersim
