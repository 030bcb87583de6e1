#include "output_queue.h"

#include <cerrno>
#include <unistd.h>

namespace playersim
{

bool OutputQueue::Push(Chunk chunk)
{
    if (chunk.bytes.empty())
        return true;
    if (chunk.bytes.size() > kMaxPendingBytes - pending_)
        return false;
    pending_ += chunk.bytes.size();
    chunks_.push_back(std::move(chunk));
    return true;
}

std::optional<Millis> OutputQueue::HeadDue() const
{
    if (chunks_.empty())
        return std::nullopt;
    // A piece that has started goes on as soon as the line takes more.
    if (headWritten_ > 0)
        return lastDone_;
    return lastDone_ + chunks_.front().gapMs;
}

bool OutputQueue::WriteDue(int fd, Millis now, Log &log)
{
    while (!chunks_.empty() && now >= *HeadDue()) {
        Chunk &head = chunks_.front();
        const ssize_t n =
            ::write(fd, head.bytes.data() + headWritten_, head.bytes.size() - headWritten_);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (n == 0)
            return true; // took nothing this time; poll says when it takes more
        headWritten_ += static_cast<std::size_t>(n);
        pending_ -= static_cast<std::size_t>(n);
        lastDone_ = now;
        if (headWritten_ < head.bytes.size())
            return true; // the line is full; poll says when it takes more
        log.Sent(now, head.bytes, head.note);
        chunks_.pop_front();
        headWritten_ = 0;
    }
    return true;
}

void OutputQueue::Clear()
{
    chunks_.clear();
    headWritten_ = 0;
    pending_ = 0;
}

} // namespace playersim
