// The port's lock file as a busy lab leaves it: empty after a crash, garbage, naming a process
// that runs another program (a container's, sharing /run/lock), taken over by several programs
// starting at once, and replaced while the port is held.
#include "lock_path.h"
#include "pty_pair.h"
#include "remote_process.h"
#include "simulator_process.h"
#include "tcomm.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace
{

constexpr int kWaitMs = 30000;

// Set in a copy of this test that takes part in a race for the named port: it says "ready", opens
// the port on "go", says "won" or "busy", and closes it and ends on "quit".
constexpr char kRacerVariable[] = "TREVALO_LOCKS_RACER";
// How long a racer waits after it has read the lock file and before it asks whether the process
// the file names is alive: the moment between judging a lock stale and taking it over, held open
// for as long as a busy machine may hold it.
constexpr char kPauseVariable[] = "TREVALO_LOCKS_PAUSE_MS";

int Racer(const char *device)
{
    TComm comm;
    comm.SetDeviceName(QString::fromLocal8Bit(device));
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    if (std::fgets(line, sizeof line, stdin) == nullptr)
        return 1;
    try {
        comm.Open();
    } catch (const ECommError &) {
    }
    std::printf("%s\n", comm.Enabled() ? "won" : "busy");
    std::fflush(stdout);
    std::fgets(line, sizeof line, stdin);
    comm.Close();
    return 0;
}

// A process id that surely names no process: one that has just ended.
qint64 GonePid()
{
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    gone.waitForFinished(kWaitMs);
    return gone.processId() > 0 ? gone.processId() : 999999;
}

QByteArray Read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Write(const QString &path, const QByteArray &content, int ageSeconds = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    if (ageSeconds == 0)
        return true;
    const timeval then{std::time(nullptr) - ageSeconds, 0};
    const timeval times[2] = {then, then};
    return ::utimes(path.toLocal8Bit().constData(), times) == 0;
}

// A running process whose program is `sleep`, for the lock files that name a live holder.
class Sleeper
{
public:
    Sleeper()
    {
        process_.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        process_.waitForStarted(kWaitMs);
    }
    ~Sleeper()
    {
        process_.kill();
        process_.waitForFinished(kWaitMs);
    }
    QByteArray pid() const { return QByteArray::number(process_.processId()); }

private:
    QProcess process_;
};

} // namespace

// Every kill() of this program, the port's own among them, comes here first: a racer's test of
// whether a lock's holder is alive waits as long as it was told to.
extern "C" int kill(pid_t pid, int signal)
{
    static const long pauseMs = [] {
        const char *text = std::getenv(kPauseVariable);
        return text != nullptr ? std::atol(text) : 0L;
    }();
    if (signal == 0 && pauseMs > 0)
        ::usleep(useconds_t(pauseMs) * 1000);
    return int(::syscall(SYS_kill, pid, signal));
}

class tst_PortLocks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lockFileFound_data();
    void lockFileFound();
    void refusalReachesTheRemotesErrorLine();
    void staleLockGoesToOneOfManyAtOnce();
    void closeRemovesOnlyItsOwnLock_data();
    void closeRemovesOnlyItsOwnLock();
};

void tst_PortLocks::lockFileFound_data()
{
    QTest::addColumn<QByteArray>("content"); // "@sleeper": the pid of a running `sleep`
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<int>("failure"); // OpenFailure::None: the lock is taken over
    QTest::addColumn<QStringList>("detail"); // what the refusal says besides the file's name

    const int none = int(OpenFailure::None);
    const int busy = int(OpenFailure::Busy);
    const int unreadable = int(OpenFailure::UnreadableLock);
    QTest::newRow("empty for a minute: a crash between creating and writing it")
        << QByteArray() << 60 << none << QStringList();
    QTest::newRow("empty, just made: its holder is writing it")
        << QByteArray() << 0 << busy << QStringList();
    QTest::newRow("garbage, with a terminal escape in it")
        << QByteArray("not a lock\x1b]0;owned\x07<b>") << 0 << unreadable
        << QStringList{QStringLiteral("holds \"not a lock\\x1B]0;owned\\x07\\x3Cb\\x3E\""),
                       QStringLiteral("names no process"),
                       QStringLiteral("delete that file")};
    QTest::newRow("a number that a running process has, running another program")
        << QByteArray("@sleeper\nminicom\nbench2\n") << 0 << unreadable
        << QStringList{QStringLiteral("(minicom) holds it"), QStringLiteral("here is sleep"),
                       QStringLiteral("another container"), QStringLiteral("delete that file")};
    QTest::newRow("minicom's form, its holder running")
        << QByteArray("  @sleeper sleep root\n") << 0 << busy << QStringList();
    QTest::newRow("minicom's form, its holder gone")
        << QByteArray("  @gone minicom root\n") << 0 << none << QStringList();
    QTest::newRow("the old ten-digit form, its holder running")
        << QByteArray("  @sleeper\n") << 0 << busy << QStringList();
}

void tst_PortLocks::lockFileFound()
{
    QFETCH(QByteArray, content);
    QFETCH(int, ageSeconds);
    QFETCH(int, failure);
    QFETCH(QStringList, detail);

    PtyPair pty;
    QVERIFY(pty.isOpen());
    const QString lockPath = LockPathOf(pty.slavePath());
    const auto cleanUp = qScopeGuard([&] { QFile::remove(lockPath); });
    Sleeper sleeper;
    content.replace("@sleeper", sleeper.pid());
    content.replace("@gone", QByteArray::number(GonePid()));
    QVERIFY(Write(lockPath, content, ageSeconds));

    TComm comm;
    comm.SetDeviceName(pty.slavePath());
    comm.Open();
    QCOMPARE(int(comm.LastOpenFailure()), failure);
    const QString said = QString::fromStdString(comm.LastOpenDetail());
    if (failure == int(OpenFailure::None)) {
        QVERIFY(comm.Enabled());
        QCOMPARE(Read(lockPath).split('\n').value(0), QByteArray::number(qint64(::getpid())));
        comm.Close();
        QVERIFY(!QFile::exists(lockPath));
        return;
    }
    QVERIFY(!comm.Enabled());
    QCOMPARE(comm.LastOpenError(), EBUSY);
    QCOMPARE(Read(lockPath), content); // somebody else's file stays as it was
    if (detail.isEmpty()) {
        QCOMPARE(said, QString());
        return;
    }
    QVERIFY2(said.contains(lockPath), qPrintable(said));
    for (const QString &part : detail)
        QVERIFY2(said.contains(part), qPrintable(said));
}

void tst_PortLocks::refusalReachesTheRemotesErrorLine()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    const QString lockPath = LockPathOf(pty.slavePath());
    const auto cleanUp = qScopeGuard([&] { QFile::remove(lockPath); });
    QVERIFY(Write(lockPath, "garbage\n"));

    QProcess remote;
    remote.start(remotePath(), {QStringLiteral("--port"), pty.slavePath(), QStringLiteral("press"),
                                QStringLiteral("Play")});
    QVERIFY(remote.waitForFinished(kWaitMs));
    QCOMPARE(remote.exitCode(), 2);
    const QString err = QString::fromUtf8(remote.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral(": its lock file %1 holds \"garbage\\x0A\", which names "
                                         "no process; if no program is using the port, delete "
                                         "that file and try again")
                              .arg(lockPath)),
             qPrintable(err));
    QCOMPARE(pty.read(200ms), QByteArray());
}

void tst_PortLocks::staleLockGoesToOneOfManyAtOnce()
{
    // Programs started together on a lock left by a crash: one of them takes it over, and the
    // lock file names that one for as long as it holds the port. In the later rounds the racers
    // each wait a different time between judging the lock stale and taking it over, so that each
    // comes to take over a lock that another one has taken over already.
    constexpr int kRounds = 8;
    constexpr int kRacers = 4;
    PtyPair pty;
    QVERIFY(pty.isOpen());
    const QString lockPath = LockPathOf(pty.slavePath());
    const auto cleanUp = qScopeGuard([&] { QFile::remove(lockPath); });
    const qint64 gone = GonePid();

    for (int round = 0; round < kRounds; ++round) {
        QVERIFY(Write(lockPath, QByteArray::number(gone).rightJustified(10, ' ') + '\n'));
        std::vector<std::unique_ptr<QProcess>> racers;
        for (int i = 0; i < kRacers; ++i) {
            auto racer = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kRacerVariable), pty.slavePath());
            if (round >= kRounds / 2)
                env.insert(QString::fromLatin1(kPauseVariable), QString::number((i + 1) * 150));
            racer->setProcessEnvironment(env);
            racer->start(QCoreApplication::applicationFilePath(), {});
            racers.push_back(std::move(racer));
        }
        for (auto &racer : racers) {
            QVERIFY(racer->waitForStarted(kWaitMs));
            while (!racer->canReadLine())
                QVERIFY(racer->waitForReadyRead(kWaitMs));
            QCOMPARE(racer->readLine(), QByteArray("ready\n"));
        }
        for (auto &racer : racers)
            racer->write("go\n");
        for (auto &racer : racers)
            QVERIFY(racer->waitForBytesWritten(kWaitMs));
        QList<qint64> winners;
        for (auto &racer : racers) {
            while (!racer->canReadLine())
                QVERIFY(racer->waitForReadyRead(kWaitMs));
            if (racer->readLine() == "won\n")
                winners << racer->processId();
        }
        QVERIFY2(winners.size() == 1, qPrintable(QStringLiteral("round %1: %2 winners")
                                                     .arg(round)
                                                     .arg(winners.size())));
        QCOMPARE(Read(lockPath).split('\n').value(0), QByteArray::number(winners.front()));
        for (auto &racer : racers) {
            racer->write("quit\n");
            racer->closeWriteChannel();
            QVERIFY(racer->waitForFinished(kWaitMs));
        }
        QVERIFY(!QFile::exists(lockPath));
    }
}

void tst_PortLocks::closeRemovesOnlyItsOwnLock_data()
{
    QTest::addColumn<bool>("sameFile"); // rewritten in place, or another file put at the name

    QTest::newRow("another file put at its name") << false;
    QTest::newRow("rewritten in place with another number") << true;
}

void tst_PortLocks::closeRemovesOnlyItsOwnLock()
{
    QFETCH(bool, sameFile);

    PtyPair pty;
    QVERIFY(pty.isOpen());
    const QString lockPath = LockPathOf(pty.slavePath());
    const auto cleanUp = qScopeGuard([&] { QFile::remove(lockPath); });
    TComm comm;
    comm.SetDeviceName(pty.slavePath());
    comm.Open();
    QVERIFY(comm.Enabled());
    QCOMPARE(Read(lockPath).split('\n').value(0), QByteArray::number(qint64(::getpid())));

    // Another program that thought the port free has made the lock its own.
    Sleeper other;
    const QByteArray theirs = other.pid() + "\nsleep\nbench2\n";
    if (!sameFile)
        QVERIFY(QFile::remove(lockPath));
    QVERIFY(Write(lockPath, theirs));
    comm.Close();
    QCOMPARE(Read(lockPath), theirs);
}

int main(int argc, char **argv)
{
    if (const char *device = std::getenv(kRacerVariable)) {
        QCoreApplication app(argc, argv);
        return Racer(device);
    }
    QCoreApplication app(argc, argv);
    tst_PortLocks test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_port_locks.moc"
