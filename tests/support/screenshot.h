// A picture of a window for the docs, as the screen shows it with its frame where there is a
// screen to photograph (Xvfb under tools/screenshot.sh and tools/screenshot-sim.sh), else the
// window's own rendering.
#pragma once

#include <QImage>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QWidget>

// Brings window to the front, gives the window manager (if any) time to frame and place it, and
// saves the picture to path. False when it could not be saved.
inline bool SaveScreenshot(QWidget &window, const QString &path)
{
    window.activateWindow();
    QTest::qWait(500);
    QImage shot;
    if (QScreen *screen = window.screen()) {
        const QRect frame = window.frameGeometry();
        shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    }
    if (shot.isNull() || shot.size() != window.frameGeometry().size())
        shot = window.grab().toImage(); // a platform without a screen to photograph
    return shot.save(path);
}
