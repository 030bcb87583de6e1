// The player's end of a pseudo-terminal worked from threads of its own, so that the window's event
// loop can run in the calling thread meanwhile: a reader that stamps every byte the program sends
// with the moment it arrived, and a writer that sends a block of bytes as fast as the line takes
// them. Both work on a master descriptor they do not own (PtyPair::masterFd()); it must stay open
// until they are destroyed.
#pragma once

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// CLOCK_MONOTONIC in nanoseconds: one clock for every process of the machine, so a time taken in
// one process can be compared with one taken in another.
std::int64_t MonotonicNs();
// CPU time used so far by the whole process (every thread) and by the calling thread alone.
std::int64_t ProcessCpuNs();
std::int64_t ThreadCpuNs();

// Reads everything the program writes to the player. The thread sleeps in poll() while nothing
// comes, so an idle reader costs no CPU time.
class PlayerReader
{
public:
    struct Arrival {
        std::int64_t ns; // MonotonicNs() right after the read that brought the byte
        std::uint8_t byte;
    };

    explicit PlayerReader(int masterFd); // starts reading at once
    ~PlayerReader();                     // stops and joins the thread

    PlayerReader(const PlayerReader &) = delete;
    PlayerReader &operator=(const PlayerReader &) = delete;

    // Waits until at least `count` bytes have arrived since the start (or the last clear());
    // false when they have not within the time given.
    bool waitForCount(std::size_t count, std::chrono::milliseconds within);
    // Runs the reading thread under the real-time scheduler, so that its stamps show when the
    // bytes came and not when a busy machine got round to the reader. False when the system
    // does not allow it (it needs root or CAP_SYS_NICE); the reader then goes on as before.
    bool setRealTimePriority();
    std::size_t count() const;
    std::vector<Arrival> arrivals() const;
    void clear();

private:
    void run();

    int master_;
    int wake_[2] = {-1, -1}; // a pipe: a byte in it ends the thread's poll()
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Arrival> arrivals_;
    std::thread thread_;
};

// Writes one block of bytes to the player's end, blocking in poll() while the line is full, until
// all of it is written, the line fails or stop() is called.
class PlayerWriter
{
public:
    PlayerWriter(int masterFd, QByteArray bytes); // starts writing at once
    ~PlayerWriter();                              // stops and joins the thread

    PlayerWriter(const PlayerWriter &) = delete;
    PlayerWriter &operator=(const PlayerWriter &) = delete;

    bool waitFinished(std::chrono::milliseconds within);
    bool finished() const { return finished_.load(); }
    void stop();

    // Valid once finished() is true.
    bool allWritten() const { return written_.load() == std::size_t(bytes_.size()); }
    std::size_t written() const { return written_.load(); }
    std::int64_t startNs() const { return startNs_; }
    std::int64_t endNs() const { return endNs_.load(); }
    // CPU time the writing thread used: the player's share of the process's CPU time.
    std::int64_t cpuNs() const { return cpuNs_.load(); }

private:
    void run();

    int master_;
    QByteArray bytes_;
    std::int64_t startNs_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<std::size_t> written_{0};
    std::atomic<std::int64_t> endNs_{0};
    std::atomic<std::int64_t> cpuNs_{0};
    std::mutex mutex_;
    std::condition_variable done_;
    std::thread thread_;
};

// Status frames as the player sends them, for floods: frame i reports item (i % 11) + 1 with the
// two decimal digits of i % 100 as its value, byte 2 a blank, six bytes in all.
QByteArray StatusFrames(std::size_t count);
// One frame of StatusFrames(), without building the rest.
QByteArray StatusFrame(std::size_t index);
