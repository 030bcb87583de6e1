// The application object: its notify() is the last place where an error raised in a handler is
// caught, so that no exception ever crosses Qt's event loop.
#pragma once

#include <QApplication>

class TApplication : public QApplication
{
    Q_OBJECT
public:
    // The program has no command-line options, so Qt is given the program's name alone: its own
    // options (-reverse, -qwindowtitle, -platform, -style and the like) are not honoured, while
    // its environment variables (QT_QPA_PLATFORM, QT_SCALE_FACTOR and the like) still are.
    // arguments() is the program's name alone.
    TApplication(int argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};
