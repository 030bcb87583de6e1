// A process of its own for tst_stop_signals: what a signal does depends on the whole process and
// on what it was started with, so the stop handlers are tried here, driven one command a line on
// stdin, each answered with one line on stdout.
//   install | restore | take MS | action SIGNAL | previous SIGNAL | previous-hits | exit
#include "stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <string>

namespace
{

std::atomic<int> gPreviousHits{0};

extern "C" void PreviousHandler(int)
{
    gPreviousHits.fetch_add(1);
}

std::string ActionOf(int signal, void (*ours)(int))
{
    struct sigaction action {
    };
    if (::sigaction(signal, nullptr, &action) != 0)
        return "error";
    if (action.sa_flags & SA_SIGINFO)
        return "other";
    if (action.sa_handler == SIG_IGN)
        return "ignore";
    if (action.sa_handler == SIG_DFL)
        return "default";
    if (action.sa_handler == PreviousHandler)
        return "previous";
    return action.sa_handler == ours ? "unknown" : "stop-handler";
}

} // namespace

int main()
{
    stopsignals::StopSignals stop;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        int argument = 0;
        in >> command >> argument;
        std::string answer = "ok";
        if (command == "install") {
            std::string error;
            if (!stop.Install(error))
                answer = "error " + error;
        } else if (command == "restore") {
            stop.Restore();
        } else if (command == "take") {
            pollfd fd{stop.ReadDescriptor(), POLLIN, 0};
            ::poll(&fd, 1, argument);
            answer = "took";
            for (int signal : stop.Take())
                answer += " " + std::to_string(signal);
        } else if (command == "action") {
            answer = ActionOf(argument, nullptr);
        } else if (command == "previous") {
            struct sigaction action {
            };
            action.sa_handler = PreviousHandler;
            action.sa_flags = SA_RESTART; // the read of the next command goes on
            sigemptyset(&action.sa_mask);
            ::sigaction(argument, &action, nullptr);
        } else if (command == "previous-hits") {
            answer = std::to_string(gPreviousHits.load());
        } else if (command == "exit") {
            return 0;
        } else {
            answer = "unknown command " + command;
        }
        std::cout << answer << std::endl;
    }
    return 0;
}
