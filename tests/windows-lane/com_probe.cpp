// What the system does with a COM port whose line goes away and comes back, in the calls the
// console's Windows port makes, one line per event. The Windows lane runs it on a COM port mapped
// onto a simulated player that it ends and starts again, keeps the trace and checks the facts
// docs/windows.md gives; on a Windows PC, pull and replug an adapter while it runs.
//
//   com_probe PORT SECONDS
//
// Opens PORT (as CreateFile takes it: \\.\COM5) as the console does (overlapped, no sharing, a read
// that completes at the first gap of 5 ms), tries WaitCommEvent on the live line, asks the player
// for its status (the Display key) and reads until a read fails or comes back empty three times.
// Then it tries once each call that might tell the loss (ClearCommError, GetCommModemStatus,
// GetCommState, WaitCommEvent, WriteFile, ReadFile), closes the handle and opens the name again
// every 100 ms, printing each new outcome, until an open succeeds; the reopened port is asked for
// the status again and must answer. Gives up after SECONDS in all. Each line starts with the
// milliseconds since the start.
//
// Exit status: 0 when the port was lost, opened again and answered; 1 otherwise; 2 bad usage.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

namespace
{

constexpr unsigned char kDisplayKey = 0xE8;

DWORD started = 0;
DWORD deadline = 0;

void Say(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::printf("%6lu ", static_cast<unsigned long>(::GetTickCount() - started));
    std::vprintf(format, args);
    std::printf("\n");
    std::fflush(stdout);
    va_end(args);
}

DWORD Remaining()
{
    const DWORD now = ::GetTickCount();
    return now >= deadline ? 0 : deadline - now;
}

// An event for one overlapped call, closed with it.
struct Overlapped {
    OVERLAPPED o{};
    Overlapped() { o.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() { ::CloseHandle(o.hEvent); }
    Overlapped(const Overlapped &) = delete;
    Overlapped &operator=(const Overlapped &) = delete;
    bool Wait(DWORD ms) const { return ::WaitForSingleObject(o.hEvent, ms) == WAIT_OBJECT_0; }
    void Cancel(HANDLE h)
    {
        ::CancelIoEx(h, &o);
        Wait(1000);
    }
};

HANDLE OpenPort(const wchar_t *name, DWORD &error)
{
    const HANDLE h = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr);
    error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) {
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = 5;
        if (!::SetCommTimeouts(h, &timeouts))
            Say("SetCommTimeouts: failed, error %lu", ::GetLastError());
    }
    return h;
}

void WriteByte(HANDLE h, unsigned char byte, const char *what)
{
    Overlapped write;
    DWORD done = 0;
    BOOL ok = ::WriteFile(h, &byte, 1, nullptr, &write.o);
    DWORD code = ok ? 0 : ::GetLastError();
    if (ok || code == ERROR_IO_PENDING) {
        write.Wait(2000);
        ok = ::GetOverlappedResult(h, &write.o, &done, FALSE);
        code = ok ? 0 : ::GetLastError();
    }
    if (ok)
        Say("WriteFile (%s): ok, %lu byte", what, static_cast<unsigned long>(done));
    else
        Say("WriteFile (%s): failed, error %lu", what, code);
}

enum class Read { Bytes, Empty, Failed, Pending };

const char *Words(Read read)
{
    switch (read) {
    case Read::Bytes:
        return "bytes";
    case Read::Empty:
        return "completed with 0 bytes";
    case Read::Failed:
        return "failed";
    case Read::Pending:
        return "still pending";
    }
    return "?";
}

// One overlapped read, waited for up to `waitMs` and cancelled if it has not come back by then.
Read ReadOnce(HANDLE h, DWORD waitMs, DWORD &count, DWORD &error)
{
    static unsigned char buffer[4096];
    Overlapped read;
    count = 0;
    error = 0;
    if (!::ReadFile(h, buffer, sizeof buffer, nullptr, &read.o) &&
        ::GetLastError() != ERROR_IO_PENDING) {
        error = ::GetLastError();
        return Read::Failed;
    }
    if (!read.Wait(waitMs)) {
        read.Cancel(h);
        return Read::Pending;
    }
    if (!::GetOverlappedResult(h, &read.o, &count, FALSE)) {
        error = ::GetLastError();
        return Read::Failed;
    }
    return count > 0 ? Read::Bytes : Read::Empty;
}

bool Answers(HANDLE h)
{
    DWORD count = 0, error = 0;
    const Read read = ReadOnce(h, 5000, count, error);
    Say("ReadFile: %s, %lu bytes, error %lu", Words(read), static_cast<unsigned long>(count),
        error);
    return read == Read::Bytes;
}

// WaitCommEvent for EV_RXCHAR while the player answers the Display key.
void TryWaitCommEventOnTheLiveLine(HANDLE h)
{
    Overlapped wait;
    DWORD mask = 0;
    ::SetCommMask(h, EV_RXCHAR);
    if (::WaitCommEvent(h, &mask, &wait.o)) {
        Say("WaitCommEvent on the live line: ok at once, mask 0x%lx", mask);
        WriteByte(h, kDisplayKey, "Display");
    } else if (::GetLastError() == ERROR_IO_PENDING) {
        WriteByte(h, kDisplayKey, "Display");
        DWORD done = 0;
        if (!wait.Wait(2000)) {
            wait.Cancel(h);
            Say("WaitCommEvent on the live line: still pending 2 s after the answer");
        } else if (::GetOverlappedResult(h, &wait.o, &done, FALSE)) {
            Say("WaitCommEvent on the live line: completed, mask 0x%lx", mask);
        } else {
            Say("WaitCommEvent on the live line: completed failing, error %lu", ::GetLastError());
        }
    } else {
        Say("WaitCommEvent on the live line: failed, error %lu", ::GetLastError());
        WriteByte(h, kDisplayKey, "Display");
    }
    ::SetCommMask(h, 0);
}

void AskAfterTheLoss(HANDLE h)
{
    DWORD errors = 0;
    COMSTAT status{};
    if (::ClearCommError(h, &errors, &status))
        Say("ClearCommError: ok, errors 0x%lx, in %lu, out %lu", errors, status.cbInQue,
            status.cbOutQue);
    else
        Say("ClearCommError: failed, error %lu", ::GetLastError());
    DWORD modem = 0;
    if (::GetCommModemStatus(h, &modem))
        Say("GetCommModemStatus: ok, 0x%lx", modem);
    else
        Say("GetCommModemStatus: failed, error %lu", ::GetLastError());
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetCommState(h, &dcb))
        Say("GetCommState: ok");
    else
        Say("GetCommState: failed, error %lu", ::GetLastError());
    {
        Overlapped wait;
        DWORD mask = 0;
        ::SetCommMask(h, EV_RXCHAR | EV_ERR | EV_RLSD | EV_DSR | EV_CTS);
        if (::WaitCommEvent(h, &mask, &wait.o)) {
            Say("WaitCommEvent: ok at once, mask 0x%lx", mask);
        } else if (::GetLastError() == ERROR_IO_PENDING) {
            DWORD done = 0;
            if (!wait.Wait(1000)) {
                wait.Cancel(h);
                Say("WaitCommEvent: still pending after 1 s");
            } else if (::GetOverlappedResult(h, &wait.o, &done, FALSE)) {
                Say("WaitCommEvent: completed, mask 0x%lx", mask);
            } else {
                Say("WaitCommEvent: completed failing, error %lu", ::GetLastError());
            }
        } else {
            Say("WaitCommEvent: failed, error %lu", ::GetLastError());
        }
    }
    WriteByte(h, kDisplayKey, "after the loss");
    DWORD count = 0, error = 0;
    const Read again = ReadOnce(h, 1000, count, error);
    Say("ReadFile again: %s, %lu bytes, error %lu", Words(again), static_cast<unsigned long>(count),
        error);
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: com_probe PORT SECONDS\n");
        return 2;
    }
    started = ::GetTickCount();
    deadline = started + 1000u * static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    const wchar_t *name = argv[1];

    DWORD error = 0;
    HANDLE h = OpenPort(name, error);
    if (h == INVALID_HANDLE_VALUE) {
        Say("CreateFile: failed, error %lu", error);
        return 1;
    }
    Say("CreateFile: ok");
    TryWaitCommEventOnTheLiveLine(h);
    if (!Answers(h))
        return 1;

    // Whatever still comes, and then the read that tells that the other end has gone.
    int bursts = 0, empty = 0;
    for (;;) {
        if (Remaining() == 0) {
            Say("no loss seen in time (%d bursts, %d empty reads)", bursts, empty);
            return 1;
        }
        DWORD count = 0;
        const Read read = ReadOnce(h, Remaining(), count, error);
        if (read == Read::Bytes) {
            ++bursts;
            continue;
        }
        if (read == Read::Pending)
            continue;
        Say("ReadFile after %d bursts: %s, error %lu", bursts, Words(read), error);
        if (read == Read::Empty && ++empty < 3)
            continue;
        break;
    }
    AskAfterTheLoss(h);
    ::CloseHandle(h);
    Say("closed");

    DWORD last = 0;
    for (;;) {
        h = OpenPort(name, error);
        if (h != INVALID_HANDLE_VALUE)
            break;
        if (error != last)
            Say("CreateFile again: failed, error %lu", error);
        last = error;
        if (Remaining() == 0) {
            Say("not back in time");
            return 1;
        }
        ::Sleep(100);
    }
    Say("CreateFile again: ok");
    WriteByte(h, kDisplayKey, "Display");
    const bool answered = Answers(h);
    ::CloseHandle(h);
    return answered ? 0 : 1;
}
