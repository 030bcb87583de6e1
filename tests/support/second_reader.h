// Another program reading the same line (a getty, ModemManager, a stray cat): its own descriptor on
// the line, read on a thread of its own, takes bytes away from whoever else holds the line.
#pragma once

#include <QString>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

class SecondReader
{
public:
    // Opens `path` and starts reading at once; isOpen() tells whether the open worked.
    explicit SecondReader(const QString &path)
        : fd_(::open(path.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        if (fd_ >= 0)
            thread_ = std::thread([this] { Read(); });
    }
    ~SecondReader() { stop(); }
    SecondReader(const SecondReader &) = delete;
    SecondReader &operator=(const SecondReader &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Stops reading and lets the line go; the count taken stays.
    void stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Bytes it took away.
    long taken() const { return taken_.load(); }

private:
    void Read()
    {
        char sink[64];
        while (!stop_.load()) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 2) > 0) {
                const ssize_t n = ::read(fd_, sink, sizeof sink);
                if (n > 0)
                    taken_ += n;
            }
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<long> taken_{0};
    std::thread thread_;
};
