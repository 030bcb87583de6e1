// Bytes on the line as tests write and compare them: status frames as "03 09" for the five
// characters and the terminator, key bytes by key number, and bytes made readable for failure
// messages. Header only: Qt Core and the protocol library.
#pragma once

#include "keys.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A frame as written in the tables: "03 09" is the five characters and the terminator.
inline QByteArray frame(const char *text)
{
    return QByteArray(text) + char(0xFF);
}

// Bytes made readable for failure messages: printable characters as they are, others as <XX>.
inline QString readable(const QByteArray &bytes)
{
    QString text;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        text += (u >= 0x20 && u < 0x7F)
                    ? QString(QChar(u))
                    : QStringLiteral("<%1>").arg(u, 2, 16, QChar('0')).toUpper();
    }
    return text;
}

inline QStringList readableFrames(const QList<QByteArray> &frames)
{
    QStringList list;
    for (const QByteArray &f : frames)
        list << readable(f);
    return list;
}

inline QList<QByteArray> framesOf(const QStringList &texts)
{
    QList<QByteArray> frames;
    for (const QString &t : texts)
        frames << frame(t.toLatin1().constData());
    return frames;
}

// Cuts bytes into frames at each terminator (kept); an unfinished tail stays in bytes.
inline QList<QByteArray> takeFrames(QByteArray &bytes)
{
    QList<QByteArray> frames;
    qsizetype end;
    while ((end = bytes.indexOf(char(0xFF))) >= 0) {
        frames << bytes.left(end + 1);
        bytes.remove(0, end + 1);
    }
    return frames;
}

// The bytes these keys go out as with the code texts the window starts with.
inline QByteArray keyBytes(const QList<int> &keys)
{
    QByteArray bytes;
    for (int key : keys)
        bytes += char(trevalo::KeyByteOf(key));
    return bytes;
}
