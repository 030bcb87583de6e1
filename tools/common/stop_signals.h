// The ways a user or the system asks a command-line tool to stop, turned into something a loop can
// wait on: on POSIX, SIGINT, SIGTERM, SIGHUP and SIGQUIT written into a pipe by their handlers; on
// Windows,
// Ctrl+C, Ctrl+Break and the closing console, shut-down or log-off set an event, and read as SIGINT
// (the keys) and SIGTERM (the rest). The loop then ends between two of its steps, with its port
// closed and its results written.
//
// One set of handlers per process: a second StopSignals while one is installed refuses to install.
#pragma once

#include <string>
#include <vector>

namespace stopsignals
{

#ifdef _WIN32
// What Windows calls, on a thread of its own, for a console event (CTRL_C_EVENT and the others);
// also for tests where no console can send one.
int __stdcall OnConsoleEvent(unsigned long type);
#endif

class StopSignals
{
public:
    StopSignals() = default;
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;
    ~StopSignals(); // Restore()

    // Takes the stop requests from here on. On POSIX, a signal the process was started with
    // ignored (as nohup, or `&` in a shell without job control, leave SIGINT) stays ignored: whoever
    // started the program chose that. False with `error` when nothing was installed.
    bool Install(std::string &error);

    // Puts back what each signal did before Install. Until then every request that comes is taken,
    // a second Ctrl+C during a slow shut-down too, so it is called once the port has been let go.
    // On Windows a closing console waits for this (up to the few seconds Windows grants) before
    // the process is ended.
    void Restore();

    bool Installed() const { return installed_; }

    // POSIX: the descriptor that becomes readable when a request has come; -1 elsewhere.
    int ReadDescriptor() const;
    // Windows: the event (a HANDLE) that is set when a request has come; null elsewhere.
    void *WaitHandle() const;

    // The requests that came since the last call, as signal numbers in the order they came.
    std::vector<int> Take();

private:
    bool installed_ = false;
};

} // namespace stopsignals
