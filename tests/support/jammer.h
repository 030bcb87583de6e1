// A player that has stopped reading: keeps the way to it full.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

// A descriptor of the program's end of the line for a Jammer to write through. Take it before the
// program holds the port: its exclusive use then refuses every other opener but root.
class JamDescriptor
{
public:
    explicit JamDescriptor(const QString &slavePath)
        : fd_(::open(QFile::encodeName(slavePath).constData(),
                     O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~JamDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    JamDescriptor(const JamDescriptor &) = delete;
    JamDescriptor &operator=(const JamDescriptor &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Keeps the way to the player full, as a player that has stopped reading leaves it: whenever the
// line has room, a thread writes into it through a descriptor of the program's end of its own.
class Jammer
{
public:
    explicit Jammer(int fd) : fd_(fd)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Jammer()
    {
        stop_.store(true);
        thread_.join();
    }
    // The line has had no room for a while since the jammer started.
    bool full() const { return full_.load(); }

private:
    void run()
    {
        const QByteArray filler(4096, '\x55');
        while (!stop_.load()) {
            const ssize_t n = ::write(fd_, filler.constData(), size_t(filler.size()));
            if (n < 0 && errno == EAGAIN) {
                // A refused write alone may be passing: the driver frees room as it moves
                // bytes along. Full is when no room has come for a while.
                pollfd p{fd_, POLLOUT, 0};
                if (::poll(&p, 1, 100) == 0)
                    full_.store(true);
            } else if (n < 0 && errno != EINTR) {
                return;
            }
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> full_{false};
    std::thread thread_;
};
