// Helpers for driving the window's controls from tests and the benchmark.
#pragma once

#include "framelist.h"
#include "hex.h"
#include "mainwindow.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QString>
#include <QStringList>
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

// The list line of a status frame given as its item and value characters: "03 09" is
// " 30 33 20 30 39 FF".
inline QString frameLine(const char *itemAndValue)
{
    return expectedHexLine(QByteArray(itemAndValue) + char(0xFF));
}

// The window's received-data list, row by row as it shows them.
inline QStringList listLines(TForm1 &form)
{
    QStringList lines;
    for (int row = 0; row < form.ListModel().lineCount(); ++row)
        lines << form.ListModel().lineText(row);
    return lines;
}

// A control's parent as the layout tables name it: a page's parent is the page control, not the
// stack inside it.
inline QString logicalParentName(QWidget *w)
{
    QWidget *parent = w->parentWidget();
    if (parent && parent->objectName() == QLatin1String("qt_tabwidget_stackedwidget"))
        parent = parent->parentWidget();
    return parent ? parent->objectName() : QString();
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
