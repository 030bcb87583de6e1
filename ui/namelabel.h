// A key's name label on the key-code page: fixed 60 x 13, light green, and a double-click on it
// presses its key.
#pragma once

#include <QLabel>

class NameLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(int keyNumber READ keyNumber WRITE setKeyNumber)
public:
    explicit NameLabel(QWidget *parent = nullptr);

    int keyNumber() const { return keyNumber_; }
    void setKeyNumber(int key) { keyNumber_ = key; }

Q_SIGNALS:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    int keyNumber_ = 0;
};
