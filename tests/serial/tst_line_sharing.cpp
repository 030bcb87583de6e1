// Other serial programs on the player's line, as a lab has them: picocom and tio take a flock on
// the line itself, minicom writes a LCK.. file. Whoever comes first keeps the line, as root and as
// an ordinary user, and trevalo-remote says that the port is busy when it comes second.
#include "lock_path.h"
#include "pty_pair.h"
#include "remote_process.h"
#include "simulator_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

constexpr int kWaitMs = 30000;
constexpr uid_t kNobody = 65534;

// Run in the child between fork and exec. A session of its own: picocom signals its whole
// process group when it ends.
void OwnSession()
{
    ::setsid();
}

// The same, as an unprivileged user with no groups.
void OwnSessionAsNobody()
{
    ::setsid();
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(125);
}

void Prepare(QProcess &process, bool asNobody)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TERM"), QStringLiteral("vt100"));
    env.insert(QStringLiteral("HOME"), QDir::tempPath());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QDir::tempPath());
    process.setChildProcessModifier(asNobody ? OwnSessionAsNobody : OwnSession);
}

// The other program, holding the line until it is stopped (or refusing it at once).
void StartPeer(QProcess &peer, const QString &kind, const QString &device)
{
    if (kind == QLatin1String("picocom")) {
        peer.start(QStringLiteral("picocom"),
                   {QStringLiteral("-q"), QStringLiteral("--exit-after"), QStringLiteral("60000"),
                    device});
    } else if (kind == QLatin1String("tio")) {
        peer.start(QStringLiteral("tio"), {device});
    } else {
        // minicom wants a terminal of its own.
        peer.start(QStringLiteral("script"),
                   {QStringLiteral("-qfec"), QStringLiteral("minicom -D ") + device,
                    QStringLiteral("/dev/null")});
    }
}

// Whether a flock is held on the line, as picocom and tio take it.
bool LineFlocked(const QString &device)
{
    const int fd =
        ::open(device.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool PeerHolds(const QString &kind, const QString &device)
{
    return kind == QLatin1String("minicom") ? QFile::exists(LockPathOf(device))
                                            : LineFlocked(device);
}

void Stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning || process.processId() <= 0)
        return;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(kWaitMs);
    }
}

bool Installed(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace

class tst_LineSharing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void whoeverComesFirstKeepsTheLine_data();
    void whoeverComesFirstKeepsTheLine();
};

void tst_LineSharing::whoeverComesFirstKeepsTheLine_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("peerFirst");
    QTest::addColumn<bool>("asNobody"); // both programs run as an unprivileged user

    for (const char *peer : {"picocom", "tio"}) {
        for (const bool asNobody : {false, true}) {
            const char *who = asNobody ? "an ordinary user" : "root";
            QTest::addRow("%s first, %s", peer, who) << QString::fromLatin1(peer) << true
                                                     << asNobody;
            QTest::addRow("trevalo-remote first, then %s, %s", peer, who)
                << QString::fromLatin1(peer) << false << asNobody;
        }
    }
    QTest::newRow("minicom first, root") << QStringLiteral("minicom") << true << false;
    QTest::newRow("trevalo-remote first, then minicom, root")
        << QStringLiteral("minicom") << false << false;
}

void tst_LineSharing::whoeverComesFirstKeepsTheLine()
{
    QFETCH(QString, peer);
    QFETCH(bool, peerFirst);
    QFETCH(bool, asNobody);

    if (!Installed(peer) || (peer == QLatin1String("minicom") && !Installed("script")))
        QSKIP("the other program is not installed (scripts/install-deps --test)");
    if (asNobody && ::geteuid() != 0)
        QSKIP("changing to an ordinary user needs root");

    PtyPair pty;
    QVERIFY(pty.isOpen());
    const QString device = pty.slavePath();
    const QString lockPath = LockPathOf(device);
    if (asNobody)
        QCOMPARE(::chmod(device.toLocal8Bit().constData(), 0666), 0);

    QProcess other;
    Prepare(other, asNobody);
    QProcess remote;
    Prepare(remote, asNobody);
    remote.setProgram(remotePath());
    const auto cleanUp = qScopeGuard([&] {
        Stop(remote);
        // minicom runs in the session `script` makes for it: the pid in its lock file is its own.
        QFile lock(lockPath);
        if (peer == QLatin1String("minicom") && lock.open(QIODevice::ReadOnly)) {
            const pid_t holder = pid_t(lock.readAll().trimmed().split(' ').value(0).toLong());
            if (holder > 0 && holder != pid_t(remote.processId())) {
                // Gone before the next row's pseudo-terminal, which may get the same number:
                // its lock would still name a running minicom.
                ::kill(holder, SIGTERM);
                QDeadlineTimer deadline(5000);
                while (::kill(holder, 0) == 0 && !deadline.hasExpired())
                    QTest::qWait(20);
                if (::kill(holder, 0) == 0)
                    ::kill(holder, SIGKILL);
            }
        }
        Stop(other);
    });

    if (peerFirst) {
        StartPeer(other, peer, device);
        QVERIFY(other.waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(PeerHolds(peer, device), kWaitMs);
        pty.drain(200ms); // what the other program says when it starts (minicom's modem init)

        remote.setArguments({QStringLiteral("--port"), device, QStringLiteral("press"),
                             QStringLiteral("key:4")});
        remote.start();
        QVERIFY(remote.waitForFinished(kWaitMs));
        const QString err = QString::fromUtf8(remote.readAllStandardError());
        QCOMPARE(remote.exitCode(), 2);
        QVERIFY2(err.contains(QLatin1String("(is another program using it?)")), qPrintable(err));
        // Nothing of ours reached the player: the line is the other program's.
        QVERIFY(!pty.read(300ms).contains('\xCC'));
        QCOMPARE(other.state(), QProcess::Running);
        return;
    }

    remote.setArguments({QStringLiteral("--port"), device, QStringLiteral("watch")});
    remote.start();
    QVERIFY(remote.waitForStarted(kWaitMs));
    const QByteArray pid = QByteArray::number(remote.processId());
    const auto lockNamesRemote = [&] {
        QFile file(lockPath);
        return file.open(QIODevice::ReadOnly) && file.readAll().trimmed().startsWith(pid);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(lockNamesRemote(),
                              (remote.readAllStandardError() + " lock: " + [&] {
                                  QFile file(lockPath);
                                  return file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                        : QByteArray("none");
                              }()).constData(),
                              kWaitMs);
    termios ours{};
    QVERIFY(pty.slaveAttributes(&ours));

    other.setProcessChannelMode(QProcess::MergedChannels);
    StartPeer(other, peer, device);
    QVERIFY(other.waitForStarted(kWaitMs));
    if (peer == QLatin1String("tio") && asNobody) {
        // Exclusive use keeps an ordinary user's open out: tio waits for the line to come back.
        QVERIFY(!other.waitForFinished(3000));
        QVERIFY(!LineFlocked(device) || !other.readAll().contains("Connected"));
    } else {
        QVERIFY2(other.waitForFinished(kWaitMs), "the other program took the line too");
        QVERIFY2(other.exitCode() != 0, other.readAll().constData());
    }

    // The line is still as trevalo-remote set it (picocom rewrote it to 8N1 when both had it),
    // and still trevalo-remote's.
    termios now{};
    QVERIFY(pty.slaveAttributes(&now));
    QCOMPARE(::cfgetospeed(&now), speed_t(B4800));
    QCOMPARE(now.c_cflag & (CSIZE | PARENB | CMSPAR | CSTOPB),
             ours.c_cflag & (CSIZE | PARENB | CMSPAR | CSTOPB));
    QCOMPARE(remote.state(), QProcess::Running);
    QVERIFY(lockNamesRemote());
}

QTEST_GUILESS_MAIN(tst_LineSharing)
#include "tst_line_sharing.moc"
