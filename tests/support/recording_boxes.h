// Message boxes that record instead of blocking; installs itself as the application's boxes for
// its lifetime. A test can also play the time a box stays open: whileOpen, when set, runs inside
// each box call after it has been recorded (typically running the event loop, as a modal box's
// own loop does), and the box "closes" when it returns.
#pragma once

#include "messageboxes.h"

#include <QList>
#include <QString>

#include <functional>

class RecordingBoxes : public MessageBoxes
{
public:
    enum Kind { WarningBox, PlainBox, ErrorBox };
    struct Box {
        Kind kind;
        QString text;
    };

    RecordingBoxes() { SetAppMessageBoxes(this); }
    ~RecordingBoxes() override { SetAppMessageBoxes(nullptr); }

    void Warning(const QString &text) override { show({WarningBox, text}); }
    void Plain(const QString &text) override { show({PlainBox, text}); }
    void Error(const QString &text) override { show({ErrorBox, text}); }

    QList<Box> takeAll()
    {
        QList<Box> out;
        out.swap(boxes);
        return out;
    }

    QList<Box> boxes;
    std::function<void(const Box &)> whileOpen;

private:
    void show(const Box &box)
    {
        boxes.append(box);
        if (whileOpen)
            whileOpen(box);
    }
};
