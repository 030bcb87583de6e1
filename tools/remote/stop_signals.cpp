/*
 * Carries signals from the handler to the Qt event loop through a pipe. The handler only writes
 * the signal's number as one byte; the notifier then wakes Drain, which calls the callback in
 * normal context.
 */
#include "stop_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace remote
{

namespace
{

int gPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnStopSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t ignored = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals(std::function<void(int)> onStop, QObject *parent)
    : QObject(parent), onStop_(std::move(onStop))
{
    // The pipe must exist before the handlers are installed, since they write to it. It outlives
    // the object, and a later one reuses it.
    if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
    struct sigaction action {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals()
{
    for (int signal : kSignals)
        std::signal(signal, SIG_DFL);
}

void StopSignals::Drain()
{
    unsigned char buffer[16];
    ssize_t n;
    // The pipe is non-blocking, so read fails once it is empty and the loop ends.
    while ((n = ::read(gPipe[0], buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (onStop_)
                onStop_(buffer[i]);
        }
    }
}

} // namespace remote
