/*
 * Gives the label its own background and turns a left double-click into a signal, leaving other
 * buttons to QLabel.
 */
#include "namelabel.h"

#include <QMouseEvent>
#include <QPalette>

NameLabel::NameLabel(QWidget *parent) : QLabel(parent)
{
    // Colour value 8454016: red 128, green 255, blue 128.
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(128, 255, 128));
    setPalette(p);
    // Without this the parent's background shows through and the Window colour is never painted.
    setAutoFillBackground(true);
    setFocusPolicy(Qt::NoFocus);
}

void NameLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        Q_EMIT doubleClicked();
        return;
    }
    QLabel::mouseDoubleClickEvent(event);
}
