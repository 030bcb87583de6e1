// Helpers for driving the window's controls from tests and the benchmark.
#pragma once

#include "hex.h"

#include <QAbstractButton>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QString>
#include <QWidget>

#include <string_view>

// Finds a control of the window by its designer name; a missing one ends the program, as no
// test can go on without it.
template <typename T> T *child(QWidget &form, const QString &name)
{
    T *w = form.findChild<T *>(name);
    if (!w)
        qFatal("no control %s", qPrintable(name));
    return w;
}

// The button of remote-control key 1 to 51.
inline QAbstractButton *keyButton(QWidget &form, int key)
{
    return child<QAbstractButton>(form, QStringLiteral("SpeedButton%1").arg(key));
}

// A list line as the receiver builds it: a blank and two upper-case hex digits per byte.
inline QString expectedHexLine(QByteArrayView bytes)
{
    return QString::fromStdString(
        trevalo::HexLine(std::string_view(bytes.data(), std::size_t(bytes.size()))));
}

// A click that waits its turn in the event queue behind whatever is queued already (a flood's
// arrivals), as the operator's click does; QTest's clicks are delivered at once instead.
inline void postClick(QWidget *button)
{
    const QPointF at = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(at);
    QCoreApplication::postEvent(button,
                                new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(button,
                                new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}
