// Where other serial programs look for a line's lock file, for tests that hold a line the way
// minicom does or check that the program left none behind.
#pragma once

#include <QLatin1Char>
#include <QLatin1String>
#include <QString>

// /var/lock/LCK..pts_3 for /dev/pts/3: the node's path below /dev, its slashes made underscores.
inline QString LockPathOf(const QString &device)
{
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("/var/lock/LCK..") + name;
}
