// trevalo-remote's watch, timed from the player's end of a pseudo-terminal: from the moment the
// player has handed a frame's last byte to the line until the frame's result line can be read on
// watch's output. Prints one table.
//
//   trevalo_remote_bench [--quick]
#include "bench_report.h"
#include "pty_pair.h"
#include "status_frame.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using bench::Number;
using bench::Report;
using bench::Stats;
using Clock = std::chrono::steady_clock;

namespace
{

// watch as a child process with its stdout on a pipe that this program polls itself, so that the
// moment a line can be read is taken with no event loop in between.
class Watcher
{
public:
    Watcher(const QString &program, const QString &device, bool json)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string path = program.toStdString();
        const std::string port = device.toStdString();
        std::vector<const char *> argv{path.c_str(), "--port", port.c_str(), "watch"};
        if (json)
            argv.push_back("--json");
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, const_cast<char **>(argv.data()),
                        environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        fd_ = out[0];
    }
    ~Watcher()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGINT);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool running() const { return pid_ > 0 && fd_ >= 0; }

    // Waits for the next whole line; returns when it could be read, or nothing after `within`.
    bool nextLine(std::chrono::milliseconds within, Clock::time_point &at, std::string &line)
    {
        const Clock::time_point deadline = Clock::now() + within;
        for (;;) {
            const std::size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                at = lastRead_;
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            lastRead_ = Clock::now();
            if (n <= 0)
                return false;
            pending_.append(buffer, std::size_t(n));
        }
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
    Clock::time_point lastRead_;
};

void MeasureWatch(bool json, int samples, Report &report)
{
    const QString program = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                            QStringLiteral("/../tools/remote/trevalo-remote"));
    PtyPair pty;
    if (!pty.isOpen()) {
        report.add(QStringLiteral("watch latency"), QStringLiteral("no pseudo-terminal"));
        return;
    }
    Watcher watcher(program, pty.slavePath(), json);
    if (!watcher.running()) {
        report.add(QStringLiteral("watch latency"), QStringLiteral("can't start ") + program);
        return;
    }
    // Until watch has opened the port, frames go nowhere: send until one comes back.
    Clock::time_point at;
    std::string line;
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        pty.write(QByteArray::fromStdString(trevalo::EncodeStatusFrame(1, 0)));
        ready = watcher.nextLine(std::chrono::milliseconds(100), at, line);
    }
    if (!ready) {
        report.add(QStringLiteral("watch latency"), QStringLiteral("watch printed nothing"));
        return;
    }
    while (watcher.nextLine(std::chrono::milliseconds(300), at, line)) {
    }

    std::vector<double> latencies;
    int lost = 0;
    for (int i = 0; i < samples; ++i) {
        const QByteArray frame = QByteArray::fromStdString(
            trevalo::EncodeStatusFrame(trevalo::status_item::kSeconds, i % 60));
        if (!pty.write(frame))
            break;
        const Clock::time_point handed = Clock::now(); // the last byte is with the line
        if (!watcher.nextLine(std::chrono::seconds(5), at, line)) {
            ++lost;
            continue;
        }
        latencies.push_back(
            double(std::chrono::duration_cast<std::chrono::nanoseconds>(at - handed).count()) /
            1e6);
        // Frames a few milliseconds apart, never in step with a timer.
        std::this_thread::sleep_for(std::chrono::microseconds(5000 + (i * 7919) % 5000));
    }
    const Stats stats(latencies);
    const QString mode = json ? QStringLiteral("watch --json") : QStringLiteral("watch");
    report.add(QStringLiteral("Frame's last byte at the player to its line on %1's output, "
                              "median / 99th percentile / max (%2 frames%3)")
                   .arg(mode)
                   .arg(stats.count())
                   .arg(lost > 0 ? QStringLiteral(", %1 lost").arg(lost) : QString()),
               Number(stats.median(), 3) + QStringLiteral(" / ") + Number(stats.percentile(99), 3) +
                   QStringLiteral(" / ") + Number(stats.max(), 3) + QStringLiteral(" ms"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int samples = quick ? 200 : 2000;
    Report report;
    report.condition(
        QStringLiteral("trevalo_remote_bench%1, Qt %2, %3 CPUs; the pseudo-terminal "
                       "has no line time (4800 baud adds about 2.3 ms per byte)")
            .arg(quick ? QStringLiteral(" --quick") : QString(), QString::fromLatin1(qVersion()))
            .arg(QThread::idealThreadCount()));
    std::fprintf(stderr, "measuring watch...\n");
    MeasureWatch(false, samples, report);
    std::fprintf(stderr, "measuring watch --json...\n");
    MeasureWatch(true, samples, report);
    report.print();
    return 0;
}
