// Plays the bench operator for the Windows lane's installation check: waits for the installed
// console's window, closes the boxes it opens at start (under Wine a pseudo-terminal's parity
// brings one), and clicks a point of the window, as a mouse would.
//   bench_click PROGRAM.exe TITLE X Y
// PROGRAM.exe is the console's file name, TITLE its window's title; X and Y are the point in the
// window's client area, in the form's own pixels (the lane's Wine runs at 96 dpi, where those are
// the window's). Exit status 0 when the click was given, 1 when no such window settled in 60 s.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace
{

struct Search {
    std::wstring program;
    std::wstring title;
    HWND main = nullptr;
    std::vector<HWND> boxes;
};

std::wstring ProgramOf(HWND window)
{
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    const HANDLE handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (handle == nullptr)
        return {};
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    const bool ok = ::QueryFullProcessImageNameW(handle, 0, path, &size);
    ::CloseHandle(handle);
    if (!ok)
        return {};
    const wchar_t *name = std::wcsrchr(path, L'\\');
    return name != nullptr ? name + 1 : path;
}

std::wstring TitleOf(HWND window)
{
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 255);
    return text;
}

BOOL CALLBACK Collect(HWND window, LPARAM data)
{
    auto *search = reinterpret_cast<Search *>(data);
    if (!::IsWindowVisible(window) || _wcsicmp(ProgramOf(window).c_str(), search->program.c_str()))
        return TRUE;
    if (TitleOf(window) == search->title)
        search->main = window;
    else
        search->boxes.push_back(window);
    return TRUE;
}

// What there is instead, for the lane's failure message.
BOOL CALLBACK List(HWND window, LPARAM)
{
    if (::IsWindowVisible(window))
        std::fwprintf(stderr, L"  window \"%ls\" of %ls\n", TitleOf(window).c_str(),
                      ProgramOf(window).c_str());
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_click PROGRAM.exe TITLE X Y\n");
        return 2;
    }
    Search search;
    search.program = argv[1];
    search.title = argv[2];
    const int x = std::wcstol(argv[3], nullptr, 10);
    const int y = std::wcstol(argv[4], nullptr, 10);
    int quietRounds = 0;
    for (int round = 0; round < 600 && quietRounds < 10; ++round) {
        ::Sleep(100);
        search.main = nullptr;
        search.boxes.clear();
        ::EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
        for (HWND box : search.boxes) {
            std::fwprintf(stdout, L"closing a box of the console: \"%ls\"\n", TitleOf(box).c_str());
            ::PostMessageW(box, WM_CLOSE, 0, 0);
        }
        quietRounds = search.main != nullptr && search.boxes.empty() ? quietRounds + 1 : 0;
    }
    if (quietRounds < 10) {
        std::fprintf(stderr, "bench_click: no settled window came; the visible windows:\n");
        ::EnumWindows(List, 0);
        return 1;
    }
    const LPARAM at = MAKELPARAM(x, y);
    ::PostMessageW(search.main, WM_MOUSEMOVE, 0, at);
    ::PostMessageW(search.main, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::Sleep(100);
    ::PostMessageW(search.main, WM_LBUTTONUP, 0, at);
    std::printf("clicked at %d,%d\n", x, y);
    std::fflush(stdout);
    return 0;
}
