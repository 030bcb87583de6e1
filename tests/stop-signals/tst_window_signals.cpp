// The console's window on its line, ended by a signal instead of its close button: Ctrl+C or
// Ctrl+\ on the terminal that started it, a supervisor's SIGTERM, the terminal closing. Each puts
// the line back as it was found and removes the lock file, as closing the window does.
//
// The console opens "Com1", /dev/ttyS0: it runs in a mount namespace of its own where that name
// is the test's pseudo-terminal and /run/lock a folder of its own, so that the machine's own line
// and its lock are never touched.
#include "pty_pair.h"
#include "simulator_process.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace
{

constexpr int kWaitMs = 30000;

// Starts the console, says "pid N", and once it has ended "exit STATUS", the lock files left in
// /run/lock one a line, and "end". The console runs in the foreground: a shell starts a
// background job with SIGINT and SIGQUIT ignored, and ignored they would stay.
constexpr char kScript[] =
    "mount --bind \"$1\" /dev/ttyS0 && mount -t tmpfs tmpfs /run/lock || exit 97\n"
    "sh -c 'echo \"pid $$\"; exec env QT_QPA_PLATFORM=offscreen \"$0\" </dev/null >/dev/null "
    "2>&1' \"$2\"\n"
    "echo \"exit $?\"\n"
    "ls -A /run/lock\n"
    "echo end\n";

} // namespace

class tst_WindowSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalRestoresTheLineAndRemovesTheLock_data();
    void signalRestoresTheLineAndRemovesTheLock();
};

void tst_WindowSignals::signalRestoresTheLineAndRemovesTheLock_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C (SIGINT)") << int(SIGINT);
    QTest::newRow("Ctrl+\\ (SIGQUIT)") << int(SIGQUIT);
    QTest::newRow("a supervisor's SIGTERM") << int(SIGTERM);
    QTest::newRow("the terminal closing (SIGHUP)") << int(SIGHUP);
}

void tst_WindowSignals::signalRestoresTheLineAndRemovesTheLock()
{
    QFETCH(int, signal);
    if (::access("/dev/ttyS0", F_OK) != 0)
        QSKIP("no /dev/ttyS0 to stand the pseudo-terminal in for");

    PtyPair pty;
    QVERIFY(pty.isOpen());
    // Found as another program left it: 9600 baud, 7 data bits, even parity, two stop bits.
    termios found{};
    QVERIFY(pty.slaveAttributes(&found));
    found.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    found.c_cflag |= CS7 | PARENB | CSTOPB;
    ::cfsetispeed(&found, B9600);
    ::cfsetospeed(&found, B9600);
    QCOMPARE(::tcsetattr(pty.masterFd(), TCSANOW, &found), 0);
    QVERIFY(pty.slaveAttributes(&found));

    QProcess shell;
    QStringList args{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                     QStringLiteral("private")};
    if (::geteuid() != 0)
        args << QStringLiteral("--map-root-user");
    args << QStringLiteral("sh") << QStringLiteral("-c") << QString::fromLatin1(kScript)
         << QStringLiteral("sh") << pty.slavePath()
         << QDir::cleanPath(testBinaryDir() + QStringLiteral("/app/trevalo_test"));
    shell.start(QStringLiteral("unshare"), args);
    QVERIFY(shell.waitForStarted(kWaitMs));
    while (!shell.canReadLine() && shell.state() == QProcess::Running)
        shell.waitForReadyRead(kWaitMs);
    const QByteArray first = shell.readLine().trimmed();
    if (!first.startsWith("pid "))
        QSKIP(qPrintable("no mount namespace here: " + shell.readAllStandardError()));
    const pid_t console = pid_t(first.mid(4).toLong());
    QVERIFY(console > 0);

    // Holding the line: the console has set it to the player's 4800 baud.
    const auto atPlayerSpeed = [&] {
        termios now{};
        return pty.slaveAttributes(&now) && ::cfgetospeed(&now) == B4800;
    };
    QTRY_VERIFY_WITH_TIMEOUT(atPlayerSpeed(), kWaitMs);

    QCOMPARE(::kill(console, signal), 0);
    QVERIFY(shell.waitForFinished(kWaitMs));
    const QList<QByteArray> said = shell.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(said.value(0), QByteArray("exit 0"));
    QCOMPARE(said.value(1), QByteArray("end")); // no lock file left behind

    termios after{};
    QVERIFY(pty.slaveAttributes(&after));
    QCOMPARE(::cfgetospeed(&after), speed_t(B9600));
    const tcflag_t framing = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CLOCAL | HUPCL;
    QCOMPARE(after.c_cflag & framing, found.c_cflag & framing);
    QCOMPARE(after.c_iflag, found.c_iflag);
}

QTEST_GUILESS_MAIN(tst_WindowSignals)
#include "tst_window_signals.moc"
