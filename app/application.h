// The application object: its notify() is the last place where an error raised in a handler is
// caught, so that no exception ever crosses Qt's event loop.
#pragma once

#include <QApplication>

class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};
