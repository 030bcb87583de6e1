// The stop handlers the simulated player and trevalo-remote share, in a child process of their
// own: a signal the process was started with ignored stays ignored, the actions found are put
// back, and a second signal while the program shuts down is still taken rather than killing it
// with its port half closed.
#include <QDir>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>

namespace
{

constexpr int kWaitMs = 30000;

// The child, started through the shell so that `trap` can hand it signals already ignored, as
// nohup or `&` in a shell without job control do.
class Child
{
public:
    explicit Child(const QString &ignoredAtStart = {})
    {
        const QString program = QDir::cleanPath(
            qEnvironmentVariable("TREVALO_TEST_BINARY_DIR") + "/tests/stop_signals_child");
        QString script = QStringLiteral("exec \"$0\"");
        if (!ignoredAtStart.isEmpty())
            script.prepend(QStringLiteral("trap '' %1; ").arg(ignoredAtStart));
        process_.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, program});
    }
    ~Child()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kWaitMs);
        }
    }
    bool started() { return process_.waitForStarted(kWaitMs); }
    QString ask(const QString &command)
    {
        process_.write((command + QLatin1Char('\n')).toUtf8());
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(kWaitMs))
                return QStringLiteral("(no answer: %1)").arg(process_.errorString());
        }
        return QString::fromUtf8(process_.readLine()).trimmed();
    }
    void signal(int number) { ::kill(pid_t(process_.processId()), number); }
    QProcess &process() { return process_; }

private:
    QProcess process_;
};

} // namespace

class tst_StopSignals : public QObject
{
    Q_OBJECT
private slots:
    void inheritedIgnoredStaysIgnored_data();
    void inheritedIgnoredStaysIgnored();
    void previousActionsPutBack();
    void secondSignalWhileShuttingDownIsTaken();
};

void tst_StopSignals::inheritedIgnoredStaysIgnored_data()
{
    QTest::addColumn<QString>("trapName");
    QTest::addColumn<int>("number");
    QTest::newRow("SIGINT, as nohup or a background job leaves it") << "INT" << int(SIGINT);
    QTest::newRow("SIGHUP, as nohup leaves it") << "HUP" << int(SIGHUP);
    QTest::newRow("SIGTERM") << "TERM" << int(SIGTERM);
    QTest::newRow("SIGQUIT") << "QUIT" << int(SIGQUIT);
}

void tst_StopSignals::inheritedIgnoredStaysIgnored()
{
    QFETCH(QString, trapName);
    QFETCH(int, number);
    Child child(trapName);
    QVERIFY(child.started());
    QCOMPARE(child.ask("action " + QString::number(number)), QStringLiteral("ignore"));
    QCOMPARE(child.ask("install"), QStringLiteral("ok"));
    QCOMPARE(child.ask("action " + QString::number(number)), QStringLiteral("ignore"));
    child.signal(number);
    QCOMPARE(child.ask("take 300"), QStringLiteral("took"));
    // The others are still taken.
    const int other = number == SIGTERM ? SIGINT : SIGTERM;
    QCOMPARE(child.ask("action " + QString::number(other)), QStringLiteral("stop-handler"));
    child.signal(other);
    QCOMPARE(child.ask("take 5000"), QStringLiteral("took %1").arg(other));
    QCOMPARE(child.ask("restore"), QStringLiteral("ok"));
    QCOMPARE(child.ask("action " + QString::number(number)), QStringLiteral("ignore"));
}

void tst_StopSignals::previousActionsPutBack()
{
    Child child;
    QVERIFY(child.started());
    QCOMPARE(child.ask("previous " + QString::number(SIGTERM)), QStringLiteral("ok"));
    QCOMPARE(child.ask("install"), QStringLiteral("ok"));
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        QCOMPARE(child.ask("action " + QString::number(number)), QStringLiteral("stop-handler"));
    QCOMPARE(child.ask("restore"), QStringLiteral("ok"));
    QCOMPARE(child.ask("action " + QString::number(SIGTERM)), QStringLiteral("previous"));
    QCOMPARE(child.ask("action " + QString::number(SIGINT)), QStringLiteral("default"));
    QCOMPARE(child.ask("action " + QString::number(SIGHUP)), QStringLiteral("default"));
    QCOMPARE(child.ask("action " + QString::number(SIGQUIT)), QStringLiteral("default"));
    // The handler put back is the one that runs.
    child.signal(SIGTERM);
    QTRY_COMPARE_WITH_TIMEOUT(child.ask("previous-hits"), QStringLiteral("1"), kWaitMs);
    QCOMPARE(child.ask("take 0"), QStringLiteral("took"));
}

void tst_StopSignals::secondSignalWhileShuttingDownIsTaken()
{
    Child child;
    QVERIFY(child.started());
    QCOMPARE(child.ask("install"), QStringLiteral("ok"));
    child.signal(SIGINT);
    QCOMPARE(child.ask("take 5000"), QStringLiteral("took %1").arg(SIGINT));
    // The program is now closing its port; an impatient second Ctrl+C must not kill it there.
    child.signal(SIGINT);
    QCOMPARE(child.ask("take 5000"), QStringLiteral("took %1").arg(SIGINT));
    QCOMPARE(child.process().state(), QProcess::Running);
    // Once the port is closed the actions found are back: the default one ends the process.
    QCOMPARE(child.ask("restore"), QStringLiteral("ok"));
    child.signal(SIGINT);
    QVERIFY(child.process().waitForFinished(kWaitMs));
    QCOMPARE(child.process().exitStatus(), QProcess::CrashExit);
}

QTEST_GUILESS_MAIN(tst_StopSignals)
#include "tst_stop_signals.moc"
