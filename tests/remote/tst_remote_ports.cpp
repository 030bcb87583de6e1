// trevalo-remote ports with real lines: pseudo-terminals stand in for an adapter's node in a
// machine of the test's making, held by other programs (flock as picocom and tio take it, a lock
// file as minicom and trevalo-remote keep it) and reached through the stable name the listing
// gives; and the built program listing this machine under strace, which must show no line opened.
#include "lock_path.h"
#include "port_tree.h"
#include "ports_command.h"
#include "pty_pair.h"
#include "remote_process.h"
#include "simulator_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

namespace
{

constexpr int kWaitMs = 30000; // the machine may be busy and the build sanitized

const QString kById = "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// An FTDI adapter whose node is the pseudo-terminal `slave`, with its stable link; the lock folder
// is the system's, where the programs that hold a line put their lock files.
void BuildAdapter(PortTree &tree, const QString &slave)
{
    const QString usb = "pci0000:00/0000:00:14.0/usb1/1-2";
    tree.driver("usb-serial", "ftdi_sio", "ftdi_sio");
    tree.usbDevice(usb, "0403", "6001", "A50285BI", "FTDI", "FT232R USB UART");
    tree.bind(usb + "/1-2:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
    tree.tty(usb + "/1-2:1.0/ttyUSB0", "ttyUSB0");
    tree.link("dev/ttyUSB0", slave);
    tree.link(kById, "../../ttyUSB0");
}

sysport::PortRecords RealProcAndLocks(const PortTree &tree)
{
    sysport::PortRecords records = tree.records();
    records.proc = "/proc";
    records.lock = "/var/lock";
    return records;
}

// The one port of the tree, as the listing gives it.
std::optional<sysport::PortInfo> TheAdapter(const sysport::PortRecords &records)
{
    const std::vector<sysport::PortInfo> ports = sysport::ListPorts(records);
    if (ports.size() != 1)
        return std::nullopt;
    return ports.front();
}

QString Line(const sysport::PortRecords &records)
{
    const auto port = TheAdapter(records);
    return port ? QString::fromStdString(remote::PortLine(*port, false)) : QString("(none)");
}

} // namespace

class tst_RemotePorts : public QObject
{
    Q_OBJECT

private slots:
    void aHeldLineShowsWhoHoldsIt_data();
    void aHeldLineShowsWhoHoldsIt();
    void theListedNameOpensThePort();
    void listingThisMachineOpensNoLine();
};

void tst_RemotePorts::aHeldLineShowsWhoHoldsIt_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("shown");
    QTest::newRow("flock on the node (util-linux flock, as picocom and tio lock)")
        << "flock"
        << "in use by %1 (flock; flock)";
    QTest::newRow("a lock file with the pid in ten columns (as minicom writes it)")
        << "minicom-lock"
        << "in use by %1 (sleep; lock file)";
    QTest::newRow("trevalo-remote watch holding the line (its lock file and its flock)")
        << "trevalo-remote"
        << "in use by %1 (trevalo-remote; lock file), by %1 (trevalo-remote; flock)";
    QTest::newRow("a lock file of a process that is gone: free") << "stale-lock"
                                                                 << "free";
}

void tst_RemotePorts::aHeldLineShowsWhoHoldsIt()
{
    QFETCH(QString, holder);
    QFETCH(QString, shown);
    PtyPair line;
    QVERIFY(line.isOpen());
    PortTree tree;
    QVERIFY(tree.isValid());
    BuildAdapter(tree, line.slavePath());
    const sysport::PortRecords records = RealProcAndLocks(tree);
    QCOMPARE(Line(records).section("  ", -1), QString("free"));

    const QString lockFile = LockPathOf(line.slavePath());
    QProcess process;
    struct Cleanup {
        QProcess &process;
        QString lockFile;
        bool ownLock = false;
        ~Cleanup()
        {
            // Asked to end, so that trevalo-remote lets its line go and removes its lock file.
            if (process.state() != QProcess::NotRunning) {
                process.terminate();
                if (!process.waitForFinished(kWaitMs)) {
                    process.kill();
                    process.waitForFinished(kWaitMs);
                }
            }
            if (ownLock)
                QFile::remove(lockFile);
        }
    } cleanup{process, lockFile};
    qint64 pid = 0;
    if (holder == "flock") {
        const QString flock = QStandardPaths::findExecutable("flock");
        if (flock.isEmpty())
            QSKIP("util-linux flock is not installed (scripts/install-deps --test)");
        process.start(flock, {"--nonblock", line.slavePath(), "sleep", "60"});
    } else if (holder == "trevalo-remote") {
        process.start(remotePath(), {"--port", QDir(tree.root()).filePath(kById), "watch"});
    } else {
        process.start("sleep", {"60"});
    }
    QVERIFY(process.waitForStarted(kWaitMs));
    pid = process.processId();
    if (holder == "minicom-lock" || holder == "stale-lock") {
        QVERIFY2(!QFile::exists(lockFile), qPrintable(lockFile));
        QFile file(lockFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        cleanup.ownLock = true;
        const qint64 named = holder == "stale-lock" ? 0x3ffffffe : pid; // past any pid_max
        file.write(QString::asprintf("%10lld\n", named).toLatin1());
        file.close();
    }
    // Once the holder has taken the line, the listing names it.
    const QString expected = shown.contains("%1") ? shown.arg(pid) : shown;
    QDeadlineTimer deadline(kWaitMs);
    QString got;
    do {
        got = Line(records).section("  ", -1);
        if (got == expected)
            break;
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    QCOMPARE(got, expected);
}

void tst_RemotePorts::theListedNameOpensThePort()
{
    PtyPair line;
    QVERIFY(line.isOpen());
    PortTree tree;
    QVERIFY(tree.isValid());
    BuildAdapter(tree, line.slavePath());
    const auto port = TheAdapter(RealProcAndLocks(tree));
    QVERIFY(port.has_value());
    const QString name = QString::fromStdString(port->name);
    QCOMPARE(name, QDir(tree.root()).filePath(kById));

    Remote remote({"--port", name, "press", "Play"});
    QVERIFY2(remote.run(kWaitMs) && remote.status() == 0, qPrintable(remote.err()));
    QCOMPARE(remote.out().trimmed(), QString("sent 0xF7 key:47 Play"));
    QCOMPARE(line.read(std::chrono::milliseconds(kWaitMs), 1), QByteArray("\xF7"));
}

void tst_RemotePorts::listingThisMachineOpensNoLine()
{
    const QString strace = QStandardPaths::findExecutable("strace");
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (strace.isEmpty() || unshare.isEmpty())
        QSKIP("strace and unshare are needed (scripts/install-deps --test)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString trace = dir.filePath("ports.strace");
    // In a mount namespace of its own where each serial node of this machine is /dev/null: were
    // the listing to open one after all, no real line would see it.
    const QString script = QStringLiteral(
        "for d in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do [ -e \"$d\" ] || continue; "
        "mount --bind /dev/null \"$d\" || exit 97; done; "
        "exec \"$1\" -f -e trace=open,openat,openat2,creat -o \"$2\" \"$3\" ports --json");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", "detect_leaks=0"); // LeakSanitizer can't run under ptrace
    process.setProcessEnvironment(env);
    process.start(unshare, {"--map-root-user", "--mount", "--propagation", "private", "sh", "-c",
                            script, "sh", strace, trace, remotePath()});
    QVERIFY(process.waitForFinished(kWaitMs));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    if (process.exitCode() == 97 || err.contains("unshare failed") ||
        err.contains("Operation not permitted"))
        QSKIP(qPrintable("no mount namespace or tracing here: " + err));
    QVERIFY2(process.exitCode() == 0, qPrintable(err));

    // Every line is a JSON object naming a node under /dev that sysfs has as a tty.
    const QStringList lines =
        QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QStringList devices;
    for (const QString &text : lines) {
        QJsonParseError error{};
        const QJsonObject port = QJsonDocument::fromJson(text.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(text));
        const QString device = port.value("device").toString();
        QVERIFY2(device.startsWith("/dev/"), qPrintable(text));
        QVERIFY2(QFileInfo::exists("/sys/class/tty/" + device.mid(5)), qPrintable(text));
        devices << device;
    }
    qInfo("this machine's lines: %s", qPrintable(devices.join(", ")));

    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString calls = QString::fromUtf8(file.readAll());
    QVERIFY(calls.contains("/sys/class/tty"));
    // Nothing under /dev is opened but the two folders of stable names.
    static const QRegularExpression devOpen(
        QStringLiteral("open[a-z0-9]*\\([^\"]*\"(/dev/[^\"]*)\""));
    auto it = devOpen.globalMatch(calls);
    while (it.hasNext()) {
        const QString path = it.next().captured(1);
        QVERIFY2(path == "/dev/serial/by-id" || path == "/dev/serial/by-path",
                 qPrintable("opened " + path));
    }
}

QTEST_GUILESS_MAIN(tst_RemotePorts)
#include "tst_remote_ports.moc"
