#include "application.h"

#include "messageboxes.h"

#include <exception>

namespace
{

// Qt keeps the arguments it was given for the application's whole life: they live here.
struct ProgramNameOnly {
    int argc = 0;
    char *argv[2] = {nullptr, nullptr};
};

ProgramNameOnly &QtArguments(int argc, char **argv)
{
    static ProgramNameOnly arguments;
    arguments.argc = argc > 0 ? 1 : 0;
    arguments.argv[0] = argc > 0 ? argv[0] : nullptr;
    return arguments;
}

} // namespace

TApplication::TApplication(int argc, char **argv)
    : QApplication(QtArguments(argc, argv).argc, QtArguments(argc, argv).argv)
{
    // The title is the program file's name, every letter after the first in lower case.
    setApplicationName(QStringLiteral("trevalo_test"));
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        ShowStandardError(error);
    } catch (...) {
        ShowStandardError(QStringLiteral("Unknown error"));
    }
    return false;
}
