// The window as the operator starts it, with a pseudo-terminal playing the player on its port
// and the message boxes recorded.
#pragma once

#include "mainwindow.h"
#include "pty_pair.h"
#include "recording_boxes.h"

#include <QTest>

#include <memory>

struct WindowOnPty {
    PtyPair pty;
    RecordingBoxes boxes; // before the window: its start-up boxes are recorded too
    std::unique_ptr<TForm1> form;

    WindowOnPty()
    {
        if (pty.isOpen()) {
            form = std::make_unique<TForm1>(pty.slavePath());
            form->show();
        }
    }

    // Whether the window is on screen with its port open; false when any of it went wrong.
    bool ready() const
    {
        return form && QTest::qWaitForWindowExposed(form.get()) && form->Comm1().Enabled();
    }
};
