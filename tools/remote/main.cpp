// trevalo-remote: drives a Trevalo DVD player over its serial line and checks what it reports,
// from a command line or a script, with no window. See --help and trevalo-remote(1).
#include "cli.h"
#include "commands.h"
#include "ports_command.h"
#include "trevalo_version.h"
#include "visible_text.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#ifdef _WIN32
#include <windows.h>
#endif
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    using remote::Invocation;
#ifdef _WIN32
    // The fields' texts are UTF-8; a Windows console shows them as such only when told.
    ::SetConsoleOutputCP(CP_UTF8);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    Invocation invocation;
    std::string error;
    if (!remote::ParseCommandLine(args, invocation, error)) {
        tooltext::PrintLine(stderr, "trevalo-remote: " + error);
        return 2;
    }
    const std::string version = TREVALO_VERSION;
    switch (invocation.command) {
    case Invocation::Command::Help:
        std::fputs(remote::HelpText().c_str(), stdout);
        return 0;
    case Invocation::Command::Version:
        std::printf("trevalo-remote %s\n", version.c_str());
        return 0;
    case Invocation::Command::Keys:
        return remote::ListKeys();
    case Invocation::Command::Report:
        return remote::Report(invocation);
    case Invocation::Command::Ports:
        return remote::ListPorts(invocation.json);
    default:
        break;
    }
#ifdef SIGPIPE
    // A reader of the output that goes away ends the command through a failed write, with the
    // port closed and the results written, rather than killing the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    switch (invocation.command) {
    case Invocation::Command::Press:
        return remote::Press(invocation, version);
    case Invocation::Command::Keypad:
        return remote::SendKeypad(invocation, version);
    case Invocation::Command::Watch:
        return remote::Watch(invocation, version);
    default:
        return remote::Run(invocation, version);
    }
}
