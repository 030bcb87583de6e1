/*
 * Starts the application, shows its window and runs the event loop until it ends.
 */
#include "application.h"
#include "mainwindow.h"
#include "messageboxes.h"

#include <exception>
#include <memory>

int main(int argc, char **argv)
{
    // Declared outside the try because a message box needs a living application; null if its
    // constructor threw.
    std::unique_ptr<TApplication> app;
    try {
        app = std::make_unique<TApplication>(argc, argv);
        TForm1 form;
        form.show();
        app->exec();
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
