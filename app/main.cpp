#include "application.h"
#include "mainwindow.h"
#include "messageboxes.h"

#ifndef _WIN32
#include "stop_notifier.h"
#endif

#include <exception>
#include <memory>

int main(int argc, char **argv)
{
    std::unique_ptr<TApplication> app;
    try {
        app = std::make_unique<TApplication>(argc, argv);
#ifndef _WIN32
        // Ctrl+C and Ctrl+\ on the terminal that started the console, a supervisor's SIGTERM and
        // the terminal closing end it as closing its window does, so that the line goes back as
        // it was found and the lock file goes. Made before the window opens the port and let go
        // after it has closed it.
        bool stopped = false;
        stopsignals::StopNotifier stop;
        stop.OnStop = [&stopped](int) {
            stopped = true;
            QCoreApplication::exit(0);
        };
#else
        const bool stopped = false;
#endif
        TForm1 form;
        if (!stopped) {
            form.show();
            app->exec();
        }
    } catch (const std::exception &error) {
        if (app)
            ShowStandardError(error);
    } catch (...) {
        if (app)
            ShowStandardError(QStringLiteral("Unknown error"));
    }
    // The exit code is 0 in every case.
    return 0;
}
