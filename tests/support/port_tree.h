// A machine of the test's making for the serial line listing: folders, files and links laid out as
// sysfs, /dev, /proc and a lock folder lay them out, under a temporary folder.
#pragma once

#include "port_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// A machine's serial records (sysfs, /dev, /proc, a lock folder) made under one folder, for
// sysport::ListPorts to read.
class PortTree
{
public:
    PortTree() : root_(dir_.path()) {}
    bool isValid() const { return dir_.isValid(); }
    QString root() const { return root_; }
    sysport::PortRecords records() const
    {
        sysport::PortRecords r;
        r.sys = (root_ + "/sys").toStdString();
        r.dev = (root_ + "/dev").toStdString();
        r.proc = (root_ + "/proc").toStdString();
        r.lock = (root_ + "/lock").toStdString();
        return r;
    }

    void file(const QString &path, const QByteArray &text)
    {
        const QString full = root_ + "/" + path;
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        QVERIFY2(f.open(QIODevice::WriteOnly) && f.write(text) == text.size(), qPrintable(full));
    }
    void folder(const QString &path) { QVERIFY(QDir().mkpath(root_ + "/" + path)); }
    void link(const QString &path, const QString &target)
    {
        const QString full = root_ + "/" + path;
        QDir().mkpath(QFileInfo(full).path());
        QVERIFY2(::symlink(target.toLocal8Bit().constData(), full.toLocal8Bit().constData()) == 0,
                 qPrintable(full));
    }
    // A driver, with the module it belongs to (none: built into the kernel).
    void driver(const QString &bus, const QString &name, const QString &module = {})
    {
        folder("sys/bus/" + bus + "/drivers/" + name);
        if (!module.isEmpty()) {
            folder("sys/module/" + module);
            link("sys/bus/" + bus + "/drivers/" + name + "/module", "../../../../module/" + module);
        }
    }
    // The tty `name` of the device at `device` (under sys/devices), as the class lists it.
    void tty(const QString &device, const QString &name, const QByteArray &type = {})
    {
        const QString dir = "sys/devices/" + device + "/tty/" + name;
        folder(dir);
        link(dir + "/device", "../../../" + QFileInfo(device).fileName());
        if (!type.isEmpty())
            file(dir + "/type", type + "\n");
        link("sys/class/tty/" + name, "../../devices/" + device + "/tty/" + name);
    }
    // A device's driver link; `depth` is how many folders the device is below sys/.
    void bind(const QString &device, const QString &bus, const QString &driver)
    {
        const int depth = int(device.count('/')) + 2;
        QString up;
        for (int i = 0; i < depth; ++i)
            up += "../";
        link("sys/devices/" + device + "/driver", up + "bus/" + bus + "/drivers/" + driver);
    }
    void usbDevice(const QString &device, const QByteArray &vendor, const QByteArray &product,
                   const QByteArray &serial, const QByteArray &maker, const QByteArray &text)
    {
        file("sys/devices/" + device + "/idVendor", vendor + "\n");
        file("sys/devices/" + device + "/idProduct", product + "\n");
        if (!serial.isNull())
            file("sys/devices/" + device + "/serial", serial + "\n");
        file("sys/devices/" + device + "/manufacturer", maker + "\n");
        file("sys/devices/" + device + "/product", text + "\n");
    }
    void process(long pid, const QByteArray &comm)
    {
        file(QString("proc/%1/comm").arg(pid), comm + "\n");
    }
    // "00:2f:1234": the file system and inode of a node, as /proc/locks names them.
    QByteArray lockId(const QString &path) const
    {
        struct stat st {
        };
        if (::stat((root_ + "/" + path).toLocal8Bit().constData(), &st) != 0)
            return "?";
        return QString::asprintf("%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                                 static_cast<unsigned long long>(st.st_ino))
            .toLatin1();
    }

private:
    QTemporaryDir dir_;
    QString root_;
};
