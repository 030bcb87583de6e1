// trevalo-remote's JUnit file: what a CI server reads of a run, from the runner's own tallies (a
// run on a scripted line and a clock the test moves), and the refusal of a place it can't write.
#include "fake_line.h"
#include "keys.h"
#include "junit.h"
#include "runner.h"
#include "status_frame.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace remote;

namespace
{

// The run: line 2 holds in 80 ms, line 3 fails after its 300 ms, and the run stops there, so
// line 4 is never reached. Names and details hold what XML must escape.
const char *const kScript = "press Play\n"
                            "expect Play_Mode is \"Play\" within 1 s\n"
                            "expect frame \"30 43 20 30 30 FF\" within 300 ms\n"
                            "expect Play_Mode is \"Stop\" within 1 s # <not> & reached\n";

QString Read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class tst_JUnit : public QObject
{
    Q_OBJECT

private slots:
    void aRunAsJUnit();
    void aRepeatedRunCountsThePasses();
    void aPlaceItCantWrite();
};

void tst_JUnit::aRunAsJUnit()
{
    FakeClock clock;
    FakeLine line(clock);
    std::vector<Script> scripts{{"dir/a&b.txt", {}}};
    ScriptError error;
    QVERIFY(ParseScript(kScript, scripts[0].steps, error));
    line.onByte = [&](std::uint8_t byte) {
        if (byte == trevalo::KeyByteOf(47))
            line.ReceiveAt(80, trevalo::EncodeStatusFrame(trevalo::status_item::kPlayMode,
                                                          trevalo::status_value::kPlay));
    };
    RunPlan plan;
    plan.stopOnFailure = true;
    Runner runner(line, clock, scripts, 0, plan, [](const std::string &) { return true; });
    int status = -1;
    runner.Start([&](int code) { status = code; });
    clock.Advance(10000, [&] { return status >= 0; });
    QCOMPARE(status, 1);

    QTemporaryDir dir;
    const QString path = dir.filePath("run.xml");
    std::string message;
    QVERIFY2(WriteJUnit(path.toStdString(), scripts, runner.Tallies(), runner.Passes(), message),
             message.c_str());
    const QString failedAt =
        QString::fromStdString(FormatTime(FakeClock().Wall() + std::chrono::milliseconds(380), 3));
    const QString expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<testsuites name=\"trevalo-remote\" tests=\"3\" failures=\"1\" time=\"0.380\">\n"
        "    <testsuite name=\"dir/a&amp;b.txt\" tests=\"3\" failures=\"1\" errors=\"0\" "
        "time=\"0.380\">\n"
        "        <testcase classname=\"dir/a&amp;b.txt\" name=\"line 2: expect Play_Mode is "
        "&quot;Play&quot; within 1 s\" time=\"0.080\"/>\n"
        "        <testcase classname=\"dir/a&amp;b.txt\" name=\"line 3: expect frame &quot;30 43 "
        "20 "
        "30 30 FF&quot; within 300 ms\" time=\"0.300\">\n"
        "            <failure message=\"no such frame in 300 ms\" type=\"failed in 1 of 1 pass\">"
        "failed in 1 of 1 pass; the first, at " +
        failedAt +
        ": FAIL dir/a&amp;b.txt:3: expect frame &quot;30 43 20 30 30 FF&quot; within 300 ms: no "
        "such "
        "frame in 300 ms</failure>\n"
        "        </testcase>\n"
        "        <testcase classname=\"dir/a&amp;b.txt\" name=\"line 4: expect Play_Mode is "
        "&quot;Stop&quot; within 1 s\" time=\"0.000\">\n"
        "            <skipped message=\"never reached\"/>\n"
        "        </testcase>\n"
        "    </testsuite>\n"
        "</testsuites>\n";
    QCOMPARE(Read(path), expected);
}

void tst_JUnit::aRepeatedRunCountsThePasses()
{
    // Two scripts, three passes; the second script's line fails in every pass.
    FakeClock clock;
    FakeLine line(clock);
    std::vector<Script> scripts{{"one.txt", {}}, {"two.txt", {}}};
    ScriptError error;
    QVERIFY(ParseScript("wait 1 s", scripts[0].steps, error));
    QVERIFY(ParseScript("expect frame within 100 ms", scripts[1].steps, error));
    RunPlan plan;
    plan.repeat = 3;
    Runner runner(line, clock, scripts, 0, plan, [](const std::string &) { return true; });
    int status = -1;
    runner.Start([&](int code) { status = code; });
    clock.Advance(10000, [&] { return status >= 0; });
    QTemporaryDir dir;
    const QString path = dir.filePath("run.xml");
    std::string message;
    QVERIFY(WriteJUnit(path.toStdString(), scripts, runner.Tallies(), runner.Passes(), message));
    const QString xml = Read(path);
    QVERIFY2(xml.contains("<testsuites name=\"trevalo-remote\" tests=\"1\" failures=\"1\" "
                          "time=\"0.300\">"),
             qPrintable(xml));
    // A script without expectations is a suite without test cases.
    QVERIFY(xml.contains("<testsuite name=\"one.txt\" tests=\"0\" failures=\"0\" errors=\"0\" "
                         "time=\"0.000\"/>"));
    QVERIFY(xml.contains("type=\"failed in 3 of 3 passes\">failed in 3 of 3 passes; the first"));
}

void tst_JUnit::aPlaceItCantWrite()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("no/such/folder/run.xml").toStdString();
    std::string message;
    QVERIFY(!WriteJUnit(path, {}, {}, 0, message));
    QVERIFY2(message.rfind("can't write the JUnit report " + path + ": ", 0) == 0, message.c_str());
    QVERIFY(message.find('\n') == std::string::npos);
}

QTEST_GUILESS_MAIN(tst_JUnit)
#include "tst_junit.moc"
