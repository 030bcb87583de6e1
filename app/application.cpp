#include "application.h"

#include "messageboxes.h"

#include <exception>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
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
