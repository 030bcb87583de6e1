// Message boxes that record instead of blocking; installs itself as the application's boxes for
// its lifetime.
#pragma once

#include "messageboxes.h"

#include <QList>
#include <QString>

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

    void Warning(const QString &text) override { boxes.append({WarningBox, text}); }
    void Plain(const QString &text) override { boxes.append({PlainBox, text}); }
    void Error(const QString &text) override { boxes.append({ErrorBox, text}); }

    QList<Box> takeAll()
    {
        QList<Box> out;
        out.swap(boxes);
        return out;
    }

    QList<Box> boxes;
};
