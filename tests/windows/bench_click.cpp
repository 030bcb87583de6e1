// Plays the bench operator for the Windows lane's installation check: waits for the installed
// console's window, closes the boxes it opens at start (under Wine a pseudo-terminal's parity
// brings one), and clicks a point of the window, as a mouse would.
//   bench_click TITLE X Y
// X and Y are the point in the window's client area, in the form's own pixels (96 dpi). Exit status 0 when
// the click was given, 1 when no such window came within 60 s.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

struct Search {
    DWORD process = 0;
    HWND main = nullptr;
    std::vector<HWND> others;
};

BOOL CALLBACK CollectOthers(HWND window, LPARAM data)
{
    auto *search = reinterpret_cast<Search *>(data);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == search->process && window != search->main && ::IsWindowVisible(window))
        search->others.push_back(window);
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_click TITLE X Y\n");
        return 2;
    }
    const std::wstring title = argv[1];
    const int x = std::wcstol(argv[2], nullptr, 10);
    const int y = std::wcstol(argv[3], nullptr, 10);
    Search search;
    int quietRounds = 0;
    for (int round = 0; round < 600 && quietRounds < 10; ++round) {
        ::Sleep(100);
        search.main = ::FindWindowW(nullptr, title.c_str());
        if (search.main == nullptr || !::IsWindowVisible(search.main))
            continue;
        ::GetWindowThreadProcessId(search.main, &search.process);
        search.others.clear();
        ::EnumWindows(CollectOthers, reinterpret_cast<LPARAM>(&search));
        for (HWND box : search.others) {
            wchar_t text[256] = {};
            ::GetWindowTextW(box, text, 255);
            std::fwprintf(stdout, L"closing a box of the console: \"%ls\"\n", text);
            ::PostMessageW(box, WM_CLOSE, 0, 0);
        }
        quietRounds = search.others.empty() ? quietRounds + 1 : 0;
    }
    if (quietRounds < 10) {
        std::fprintf(stderr, "bench_click: no settled window came\n");
        return 1;
    }
    // The lane's Wine runs at 96 dots per inch, where the form's pixels are the window's.
    const int px = x;
    const int py = y;
    const LPARAM at = MAKELPARAM(px, py);
    ::PostMessageW(search.main, WM_MOUSEMOVE, 0, at);
    ::PostMessageW(search.main, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::Sleep(100);
    ::PostMessageW(search.main, WM_LBUTTONUP, 0, at);
    std::printf("clicked at %d,%d\n", px, py);
    return 0;
}
