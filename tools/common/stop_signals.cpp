#include "stop_signals.h"

#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <mutex>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace stopsignals
{

namespace
{
// Whether some StopSignals holds the handlers: they are the process's, not an object's.
bool gTaken = false;
} // namespace

#ifdef _WIN32

namespace
{

HANDLE gEvent = nullptr; // manual reset: set while requests wait to be taken
std::mutex gMutex;
std::vector<int> gPending;

} // namespace

// Runs on a thread of its own that Windows starts for each event.
BOOL WINAPI OnConsoleEvent(DWORD type)
{
    int signal = 0;
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        signal = SIGINT;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        signal = SIGTERM;
        break;
    default:
        return FALSE;
    }
    {
        const std::lock_guard<std::mutex> lock(gMutex);
        gPending.push_back(signal);
    }
    ::SetEvent(gEvent);
    if (signal == SIGTERM) {
        // Windows ends the process as soon as this returns. Waiting here lets the program close
        // its port and leave through main(), which ends this thread too; Windows gives up on the
        // wait after a few seconds.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

bool StopSignals::Install(std::string &error)
{
    if (installed_)
        return true;
    if (gTaken) {
        error = "the stop handlers are already taken";
        return false;
    }
    if (gEvent == nullptr)
        gEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Take(); // what an earlier holder left untaken is not a request to this one
    if (gEvent == nullptr || !::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
        error = "installing the console's stop handler failed (error " +
                std::to_string(::GetLastError()) + ")";
        return false;
    }
    gTaken = installed_ = true;
    return true;
}

void StopSignals::Restore()
{
    if (!installed_)
        return;
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    gTaken = installed_ = false;
}

int StopSignals::ReadDescriptor() const
{
    return -1;
}

void *StopSignals::WaitHandle() const
{
    return gEvent;
}

std::vector<int> StopSignals::Take()
{
    if (gEvent == nullptr)
        return {};
    // Reset first: a request that comes while the list is taken sets the event again.
    ::ResetEvent(gEvent);
    const std::lock_guard<std::mutex> lock(gMutex);
    std::vector<int> taken;
    taken.swap(gPending);
    return taken;
}

#else

namespace
{

// What a person sends from the keyboard (Ctrl+C, Ctrl+\), what a supervisor sends, and the
// closing terminal: each ends the program with its line restored and its lock file removed.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCount = int(sizeof kSignals / sizeof kSignals[0]);

// The pipe lives as long as the process: a handler may still be writing to it when Restore runs.
int gPipe[2] = {-1, -1};
struct sigaction gPrevious[kCount];
bool gOurs[kCount] = {};

extern "C" void OnStopSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t ignored = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

bool OpenPipe(std::string &error)
{
    if (gPipe[0] >= 0)
        return true;
    int fds[2];
    if (::pipe(fds) != 0) {
        error = std::string("creating the signal pipe: ") + std::strerror(errno);
        return false;
    }
    for (int fd : fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    gPipe[0] = fds[0];
    gPipe[1] = fds[1];
    return true;
}

} // namespace

bool StopSignals::Install(std::string &error)
{
    if (installed_)
        return true;
    if (gTaken) {
        error = "the signal handlers are already taken";
        return false;
    }
    if (!OpenPipe(error))
        return false;
    Take(); // what an earlier holder left unread is not a request to this one
    struct sigaction action {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Only poll() and its kind should see EINTR; a write to stdout half done goes on.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kCount; ++i) {
        gOurs[i] = false;
        if (::sigaction(kSignals[i], nullptr, &gPrevious[i]) != 0)
            continue;
        const bool ignored =
            !(gPrevious[i].sa_flags & SA_SIGINFO) && gPrevious[i].sa_handler == SIG_IGN;
        if (ignored)
            continue;
        gOurs[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
    gTaken = installed_ = true;
    return true;
}

void StopSignals::Restore()
{
    if (!installed_)
        return;
    for (int i = 0; i < kCount; ++i) {
        if (gOurs[i])
            ::sigaction(kSignals[i], &gPrevious[i], nullptr);
        gOurs[i] = false;
    }
    gTaken = installed_ = false;
}

int StopSignals::ReadDescriptor() const
{
    return gPipe[0];
}

void *StopSignals::WaitHandle() const
{
    return nullptr;
}

std::vector<int> StopSignals::Take()
{
    std::vector<int> taken;
    if (gPipe[0] < 0)
        return taken;
    unsigned char buffer[64];
    ssize_t n;
    while ((n = ::read(gPipe[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < n; ++i)
            taken.push_back(buffer[i]);
    }
    return taken;
}

#endif

StopSignals::~StopSignals()
{
    Restore();
}

} // namespace stopsignals
