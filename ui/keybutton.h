// One key of the remote-control panel: a flat picture button that shows its raised frame only while
// the mouse is over it, never stays down and never takes the focus. Its picture is the key's
// outline and number (keyglyphs.h), drawn at paint time for the screen's pixel density.
#pragma once

#include <QToolButton>

class KeyButton : public QToolButton
{
    Q_OBJECT
    Q_PROPERTY(int keyNumber READ keyNumber WRITE setKeyNumber)
public:
    explicit KeyButton(QWidget *parent = nullptr);

    int keyNumber() const { return keyNumber_; }
    // 1 to 51; any other number shows no picture.
    void setKeyNumber(int key);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int keyNumber_ = 0;
};
