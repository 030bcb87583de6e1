// trevalo-remote on a COM port whose player goes away and comes back under the same COM name, as
// an adapter's COM name comes back when it is plugged in again. Run by scripts/test-windows under
// Wine, which maps the COM port onto a stable link kept by the simulated player (--link), and
// which ends and starts that player when this test asks:
//   TREVALO_RECONNECT_PORT     the COM port as the operator types it ("Com20")
//   TREVALO_RECONNECT_CONTROL  a folder (a Windows path): a file "request" holding "start" or
//                              "stop" is answered by a file "answer" once the player behind the
//                              port runs ("started N": its log is player-N.log there) or has ended
//                              and its link is gone ("stopped")
// The COM port must keep the parity it is given, as a serial line does: the lane runs this test
// with its line fixture, which trevalo-remote.exe inherits.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace
{

constexpr int kWaitMs = 30000; // generous: Wine starts slowly on a busy machine
// How long the player stays away in an outage it comes back from.
constexpr int kAwayMs = 1500;

// The player answers the Display key with every status it has; this pass holds on a live player.
const QByteArray kLoop = "press Display\n"
                         "expect Power_Status is \"Power On\" within 5 s\n"
                         "wait 300 ms\n";

const QRegularExpression kHeldPass(QStringLiteral("^pass \\d+: 1 passed, 0 failed$"));

QString remotePath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../trevalo-remote.exe"));
}

bool WriteLoop(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(kLoop) == kLoop.size();
}

// The player behind the port, ended and started by the lane on request.
class Player
{
public:
    explicit Player(const QString &control) : control_(control) {}
    ~Player()
    {
        if (running_)
            stop();
    }
    // Starts a player under the port's link; its number names its log.
    bool start()
    {
        const QString answer = ask("start");
        if (!answer.startsWith(QLatin1String("started ")))
            return false;
        number_ = answer.mid(8).toInt();
        running_ = true;
        return number_ > 0;
    }
    // Ends it as a pulled adapter goes: its name first, then its line.
    bool stop()
    {
        running_ = false;
        return ask("stop") == QLatin1String("stopped");
    }
    int number() const { return number_; }
    // What the player of that number logged.
    QString log(int number) const
    {
        QFile file(control_ + QStringLiteral("/player-%1.log").arg(number));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QString ask(const QByteArray &what)
    {
        const QString answerPath = control_ + QStringLiteral("/answer");
        QFile::remove(answerPath);
        QSaveFile request(control_ + QStringLiteral("/request"));
        if (!request.open(QIODevice::WriteOnly) || request.write(what + '\n') < 0 ||
            !request.commit())
            return {};
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired()) {
            QFile answer(answerPath);
            if (answer.open(QIODevice::ReadOnly)) {
                const QString text = QString::fromUtf8(answer.readAll()).trimmed();
                answer.close();
                QFile::remove(answerPath);
                return text;
            }
            QTest::qWait(100);
        }
        return {};
    }

    QString control_;
    int number_ = 0;
    bool running_ = false;
};

// One run of trevalo-remote.exe; its output with Windows' line ends taken off.
class Remote
{
public:
    explicit Remote(const QStringList &args)
    {
        process_.setProgram(remotePath());
        process_.setArguments(args);
    }
    ~Remote()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kWaitMs);
        }
    }
    bool start()
    {
        process_.start();
        return process_.waitForStarted(kWaitMs);
    }
    bool finish(int withinMs)
    {
        const bool ended =
            process_.state() == QProcess::NotRunning || process_.waitForFinished(withinMs);
        take();
        return ended && process_.exitStatus() == QProcess::NormalExit;
    }
    int status() const { return process_.exitCode(); }
    QString err()
    {
        take();
        return QString::fromUtf8(err_).remove('\r');
    }
    QStringList outLines()
    {
        take();
        return QString::fromUtf8(out_).remove('\r').split('\n', Qt::SkipEmptyParts);
    }
    QString all() { return outLines().join('\n') + QStringLiteral("\n--- stderr:\n") + err(); }
    // Waits until stdout holds `count` lines that match; false when the run ended or time ran out.
    bool waitForOut(const QRegularExpression &pattern, int count = 1, int withinMs = kWaitMs)
    {
        QDeadlineTimer deadline(withinMs);
        for (;;) {
            if (outLines().filter(pattern).size() >= count)
                return true;
            if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(50);
        }
    }

private:
    void take()
    {
        out_ += process_.readAllStandardOutput();
        err_ += process_.readAllStandardError();
    }
    QProcess process_;
    QByteArray out_;
    QByteArray err_;
};

// The recording's records of one kind ("lost", "back", "end").
QList<QJsonObject> Records(const QString &path, const QString &kind)
{
    QList<QJsonObject> found;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.contains(kind))
            found << record;
    }
    return found;
}

// The report's totals (test cases), and its outages: the <error>s of the port's test case.
struct JUnitCounts {
    int tests = -1, failures = -1, errors = -1, outages = 0;
};

JUnitCounts ReadJUnit(const QString &path)
{
    JUnitCounts counts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return counts;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == QLatin1String("testsuites")) {
            counts.tests = a.value(QLatin1String("tests")).toInt();
            counts.failures = a.value(QLatin1String("failures")).toInt();
            counts.errors = a.value(QLatin1String("errors")).toInt();
        } else if (xml.name() == QLatin1String("error") &&
                   a.value(QLatin1String("type")) == QLatin1String("outage")) {
            ++counts.outages;
        }
    }
    return counts;
}

} // namespace

class tst_ComReconnect : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void runGoesOnWhenTheComPortComesBack();
    void runEndsWhenTheComPortIsNotBackInTime();
    void waitPortWaitsForTheComName();

private:
    QString port_;
    QString control_;
};

void tst_ComReconnect::initTestCase()
{
    port_ = qEnvironmentVariable("TREVALO_RECONNECT_PORT");
    control_ = qEnvironmentVariable("TREVALO_RECONNECT_CONTROL");
    if (port_.isEmpty() || control_.isEmpty())
        QSKIP("TREVALO_RECONNECT_PORT and TREVALO_RECONNECT_CONTROL name no player this test may "
              "end and start again");
    QVERIFY2(QFileInfo::exists(remotePath()), qPrintable(remotePath()));
}

void tst_ComReconnect::runGoesOnWhenTheComPortComesBack()
{
    // Twice: the second reopen starts from a port that was reopened once already.
    const int outages = 2;
    const int forSeconds = 25;
    QTemporaryDir dir;
    const QString script = dir.filePath("loop.txt");
    QVERIFY(WriteLoop(script));
    const QString recording = dir.filePath("loop.jsonl");
    const QString junit = dir.filePath("loop.xml");
    Player player(control_);
    QVERIFY(player.start());
    const int first = player.number();
    Remote remote({"--port", port_, "run", script, "--for", QString::number(forSeconds) + "s",
                   "--reconnect", "30s", "--record", recording, "--junit", junit});
    QVERIFY(remote.start());
    QVERIFY2(remote.waitForOut(kHeldPass, 2), qPrintable(remote.all()));

    const QRegularExpression lostLine(
        QStringLiteral("^port lost \\S+: The port %1 was lost: .*\\(Error: \\d+\\); waiting up "
                       "to 30 s for it$")
            .arg(QRegularExpression::escape(port_)));
    const QRegularExpression backLine(QStringLiteral("^port back \\S+ after \\d+\\.\\d{3} s$"));
    for (int outage = 1; outage <= outages; ++outage) {
        QVERIFY(player.stop());
        QVERIFY2(remote.waitForOut(lostLine, outage), qPrintable(remote.all()));
        QTest::qWait(kAwayMs);
        QVERIFY(player.start());
        QVERIFY2(remote.waitForOut(backLine, outage), qPrintable(remote.all()));
        // Passes held on the new player's line: three whole ones after it came back.
        const int before = remote.outLines().filter(kHeldPass).size();
        QVERIFY2(remote.waitForOut(kHeldPass, before + 3), qPrintable(remote.all()));
    }
    QVERIFY2(remote.finish(forSeconds * 1000 + kWaitMs), qPrintable(remote.all()));
    qInfo("%s", qPrintable(remote.outLines().filter(lostLine).first()));

    // A lost port is no held run, though every line it checked held.
    QCOMPARE(remote.status(), 1);
    const QStringList lines = remote.outLines();
    QVERIFY2(lines.filter(QRegularExpression(" FAIL ")).isEmpty(), qPrintable(remote.all()));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+ passed, 0 failed(, \\d+ not checked)?, %1 "
                                               "outages$")
                                    .arg(outages))
                 .match(lines.last())
                 .hasMatch(),
             qPrintable(remote.all()));
    QCOMPARE(
        lines.filter(QRegularExpression(QStringLiteral("^  port lost %1 times, ").arg(outages)))
            .size(),
        1);

    // Each player after the first was reached through the reopened COM name.
    for (int number = first + 1; number <= first + outages; ++number)
        QVERIFY2(player.log(number).contains(QLatin1String("rx 0xE8 key 32 Display")),
                 qPrintable(player.log(number)));

    const QList<QJsonObject> lost = Records(recording, "lost");
    const QList<QJsonObject> back = Records(recording, "back");
    QCOMPARE(lost.size(), outages);
    QCOMPARE(back.size(), outages);
    for (const QJsonObject &record : back)
        QVERIFY2(record.value("back").toInt() >= kAwayMs - 100,
                 qPrintable(QJsonDocument(record).toJson(QJsonDocument::Compact)));
    const QList<QJsonObject> end = Records(recording, "end");
    QCOMPARE(end.size(), 1);
    QCOMPARE(end.first().value("end").toString(), QStringLiteral("done"));
    QCOMPARE(end.first().value("status").toInt(), 1);

    // The player's test case held; the port's has an error for each outage.
    const JUnitCounts report = ReadJUnit(junit);
    QCOMPARE(report.tests, 2);
    QCOMPARE(report.failures, 0);
    QCOMPARE(report.errors, 1);
    QCOMPARE(report.outages, outages);
}

void tst_ComReconnect::runEndsWhenTheComPortIsNotBackInTime()
{
    QTemporaryDir dir;
    const QString script = dir.filePath("loop.txt");
    QVERIFY(WriteLoop(script));
    const QString recording = dir.filePath("loop.jsonl");
    Player player(control_);
    QVERIFY(player.start());
    Remote remote({"--port", port_, "run", script, "--for", "5m", "--reconnect", "3s", "--record",
                   recording});
    QVERIFY(remote.start());
    QVERIFY2(remote.waitForOut(kHeldPass, 2), qPrintable(remote.all()));
    QVERIFY(player.stop());
    QVERIFY2(remote.finish(kWaitMs), qPrintable(remote.all()));
    QCOMPARE(remote.status(), 1);
    QVERIFY2(remote.outLines().contains("port not back after 3 s: the run ends"),
             qPrintable(remote.all()));
    // The last attempt's words: the COM name leads nowhere while its link is gone.
    const QString err = remote.err();
    QVERIFY2(err.contains(QLatin1String("not back within 3 s")) &&
                 err.contains(QLatin1String("(error 2)")),
             qPrintable(remote.all()));
    const QList<QJsonObject> end = Records(recording, "end");
    QCOMPARE(end.size(), 1);
    QCOMPARE(end.first().value("end").toString(), QStringLiteral("lost"));
}

void tst_ComReconnect::waitPortWaitsForTheComName()
{
    // The COM name leads nowhere yet when the command starts, as before an adapter is plugged in.
    Player player(control_);
    Remote remote({"--port", port_, "--wait-port", "20s", "press", "Display"});
    QVERIFY(remote.start());
    QTest::qWait(kAwayMs);
    QVERIFY(player.start());
    QVERIFY2(remote.finish(kWaitMs), qPrintable(remote.all()));
    QVERIFY2(remote.status() == 0, qPrintable(remote.all()));
    QTRY_VERIFY2_WITH_TIMEOUT(
        player.log(player.number()).contains(QLatin1String("rx 0xE8 key 32 Display")),
        qPrintable(player.log(player.number())), kWaitMs);
}

QTEST_GUILESS_MAIN(tst_ComReconnect)
#include "tst_com_reconnect.moc"
