/*
 * Works the master end of a pseudo-terminal from background threads and builds the frames used to
 * flood it. The reading thread stamps incoming bytes and appends them to a vector under a mutex,
 * while callers wait on a condition variable or take copies. The writing thread pushes one block
 * and publishes its progress and timings through atomics, with its finished flag set last.
 */
#include "player_threads.h"

#include "hex.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace
{

std::int64_t ClockNs(clockid_t clock)
{
    timespec ts{};
    ::clock_gettime(clock, &ts);
    // Widened to 64 bits before multiplying, so that the seconds cannot overflow a narrower type:
    // 2 s and 5 ns give 2000000005.
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

std::int64_t MonotonicNs()
{
    return ClockNs(CLOCK_MONOTONIC);
}
std::int64_t ProcessCpuNs()
{
    return ClockNs(CLOCK_PROCESS_CPUTIME_ID);
}
std::int64_t ThreadCpuNs()
{
    return ClockNs(CLOCK_THREAD_CPUTIME_ID);
}

// ---------------------------------------------------------------------------------------------
// PlayerReader

PlayerReader::PlayerReader(int masterFd) : master_(masterFd)
{
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
    arrivals_.reserve(1 << 16);
    // Started last, because run() uses the pipe and the vector prepared above.
    thread_ = std::thread([this] { run(); });
}

PlayerReader::~PlayerReader()
{
    if (wake_[1] >= 0) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &stop, 1);
    }
    // run() polls the read end of the pipe, so the pipe may be closed only after this join.
    thread_.join();
    for (int fd : wake_) {
        if (fd >= 0)
            ::close(fd);
    }
}

void PlayerReader::run()
{
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, wake_[0] >= 0 ? -1 : 50);
        // A poll() cut short by a signal reports no events, so it falls through the checks below
        // and is repeated.
        if (ready < 0 && errno != EINTR)
            return;
        // Stopping goes before data: bytes still waiting on the line at this moment are not
        // recorded.
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents & POLLIN) {
            unsigned char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            // Taken before the lock, so that waiting for a caller holding the mutex does not
            // distort the stamp. Bytes of one read share it: six bytes read together give six
            // entries with the same ns.
            const std::int64_t now = MonotonicNs();
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                for (ssize_t i = 0; i < n; ++i)
                    arrivals_.push_back({now, buffer[i]});
                arrived_.notify_all();
                // Skips the hang-up check, so bytes still buffered after a hang-up are read
                // without the pause below.
                continue;
            }
        }
        // Hang-up or error without data (nobody holds the program's end, or the descriptor went
        // bad): poll() would report it again at once, so wait a little instead of spinning.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            pollfd wake{wake_[0], POLLIN, 0};
            if (::poll(&wake, wake_[0] >= 0 ? 1 : 0, 20) > 0)
                return;
        }
    }
}

bool PlayerReader::setRealTimePriority()
{
    sched_param param{};
    param.sched_priority = 10;
    // pthread_setschedparam() returns the error number itself instead of setting errno; 0 is
    // success.
    return ::pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &param) == 0;
}

bool PlayerReader::waitForCount(std::size_t count, std::chrono::milliseconds within)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping, so a count already reached returns at once.
    return arrived_.wait_for(lock, within, [&] { return arrivals_.size() >= count; });
}

std::size_t PlayerReader::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_.size();
}

std::vector<PlayerReader::Arrival> PlayerReader::arrivals() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
}

void PlayerReader::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    arrivals_.clear();
}

// ---------------------------------------------------------------------------------------------
// PlayerWriter

PlayerWriter::PlayerWriter(int masterFd, QByteArray bytes)
    : master_(masterFd), bytes_(std::move(bytes)), startNs_(MonotonicNs())
{
    thread_ = std::thread([this] { run(); });
}

PlayerWriter::~PlayerWriter()
{
    stop();
    thread_.join();
}

void PlayerWriter::stop()
{
    stop_.store(true);
}

void PlayerWriter::run()
{
    const std::int64_t cpuStart = ThreadCpuNs();
    const char *data = bytes_.constData();
    const std::size_t size = std::size_t(bytes_.size());
    std::size_t done = 0;
    while (done < size && !stop_.load()) {
        const ssize_t n = ::write(master_, data + done, size - done);
        if (n > 0) {
            // A write may take only part of the block: after 4096 of 10000 bytes the next one
            // starts at offset 4096.
            done += std::size_t(n);
            written_.store(done);
            continue;
        }
        // Any other error ends the block early; finished() still becomes true, and allWritten()
        // tells the difference.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        // The line is full: wait for room. The time-out only bounds how late stop() is seen.
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    cpuNs_.store(ThreadCpuNs() - cpuStart);
    // Both timings are stored before finished_, so whoever sees finished() true reads their final
    // values.
    endNs_.store(MonotonicNs());
    {
        // Without the lock, the flag could change between a waiter's test and its sleep, and the
        // notification would be missed.
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.store(true);
    }
    done_.notify_all();
}

bool PlayerWriter::waitFinished(std::chrono::milliseconds within)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(lock, within, [&] { return finished_.load(); });
}

// ---------------------------------------------------------------------------------------------
// Frames

namespace
{

void WriteStatusFrame(std::size_t index, char *out)
{
    // Index 25 gives item 25 % 11 + 1 = 4 and value 25, so the frame is "04 25" and the
    // terminator. The pattern repeats after 1100 frames.
    const unsigned item = unsigned(index % 11) + 1;
    const unsigned value = unsigned(index % 100);
    out[0] = trevalo::HexDigit(item >> 4);
    out[1] = trevalo::HexDigit(item);
    out[2] = ' ';
    out[3] = char('0' + value / 10);
    out[4] = char('0' + value % 10);
    out[5] = char(0xFF);
}

} // namespace

QByteArray StatusFrame(std::size_t index)
{
    QByteArray out(6, Qt::Uninitialized);
    WriteStatusFrame(index, out.data());
    return out;
}

QByteArray StatusFrames(std::size_t count)
{
    // May start uninitialized because the frames fill it without gaps: three frames take 18 bytes,
    // the last from offset 12.
    QByteArray out(qsizetype(count * 6), Qt::Uninitialized);
    for (std::size_t i = 0; i < count; ++i)
        WriteStatusFrame(i, out.data() + i * 6);
    return out;
}
