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

// Each run test goes the same way: ParseScript fills the steps, a Runner works them on a FakeLine,
// the clock is moved until the end callback sets the status, and WriteJUnit turns the runner's
// tallies into a file that is read back. The tests share no state, as each makes the clock, line
// and folder it needs.
class tst_JUnit : public QObject
{
    Q_OBJECT

private slots:
    void aRunAsJUnit();
    void aRepeatedRunCountsThePasses();
    void aRunCutShort_data();
    void aRunCutShort();
    void aPlaceItCantWrite();
};

void tst_JUnit::aRunAsJUnit()
{
    FakeClock clock;
    FakeLine line(clock);
    // The script starts with a name and no steps; ParseScript fills them in. The ampersand in the
    // name has to be escaped wherever the report carries it.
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
    // -1 stands for a run still going. The callback puts in the exit code and Advance watches for
    // it, with 10000 ms as the bound on a run that would never end.
    int status = -1;
    runner.Start([&](int code) { status = code; });
    clock.Advance(10000, [&] { return status >= 0; });
    QCOMPARE(status, 1);

    QTemporaryDir dir;
    const QString path = dir.filePath("run.xml");
    std::string message;
    QVERIFY2(WriteJUnit(path.toStdString(), scripts, runner.Tallies(),
                        {"/dev/ttyUSB0", runner.Passes(), runner.Outages()}, message),
             message.c_str());
    // The failure falls 80 + 300 = 380 ms after the start. A new FakeClock gives the starting
    // time, since the test's own clock has moved on by now.
    const QString failedAt =
        QString::fromStdString(FormatTime(FakeClock().Wall() + std::chrono::milliseconds(380), 3));
    const QString suite = "/dev/ttyUSB0: dir/a&amp;b.txt";
    const QString port = "        <properties>\n"
                         "            <property name=\"port\" value=\"/dev/ttyUSB0\"/>\n"
                         "            <property name=\"passes\" value=\"1\"/>\n"
                         "        </properties>\n";
    const QString expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<testsuites name=\"trevalo-remote /dev/ttyUSB0\" tests=\"4\" failures=\"1\" "
        "errors=\"0\" skipped=\"1\" time=\"0.380\">\n"
        "    <testsuite name=\"" + suite + "\" tests=\"3\" failures=\"1\" errors=\"0\" "
        "skipped=\"1\" time=\"0.380\">\n" + port +
        "        <testcase classname=\"" + suite + "\" name=\"line 2: expect Play_Mode is "
        "&quot;Play&quot; within 1 s\" time=\"0.080\"/>\n"
        "        <testcase classname=\"" + suite + "\" name=\"line 3: expect frame &quot;30 43 "
        "20 30 30 FF&quot; within 300 ms\" time=\"0.300\">\n"
        "            <failure message=\"no such frame in 300 ms\" type=\"failed in 1 of 1 pass\">"
        "failed in 1 of 1 pass; the first, at " +
        failedAt +
        ": FAIL dir/a&amp;b.txt:3: expect frame &quot;30 43 20 30 30 FF&quot; within 300 ms: no "
        "such frame in 300 ms</failure>\n"
        "        </testcase>\n"
        "        <testcase classname=\"" + suite + "\" name=\"line 4: expect Play_Mode is "
        "&quot;Stop&quot; within 1 s\" time=\"0.000\">\n"
        "            <skipped message=\"never reached\"/>\n"
        "        </testcase>\n"
        "    </testsuite>\n"
        "    <testsuite name=\"port /dev/ttyUSB0\" tests=\"1\" failures=\"0\" errors=\"0\" "
        "skipped=\"0\" time=\"0.000\">\n" + port +
        "        <testcase classname=\"port /dev/ttyUSB0\" name=\"the port /dev/ttyUSB0 stays\" "
        "time=\"0.000\"/>\n"
        "    </testsuite>\n"
        "</testsuites>\n";
    QCOMPARE(Read(path), expected);
}

void tst_JUnit::aRepeatedRunCountsThePasses()
{
    // Two scripts, three passes; the second script's line fails in every pass.
    FakeClock clock;
    // No answer is set up on this line, so the frame the second script waits for never comes.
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
    QVERIFY(WriteJUnit(path.toStdString(), scripts, runner.Tallies(), {"COM3", runner.Passes(), {}},
                       message));
    const QString xml = Read(path);
    // An expectation counts once however many passes ran it, so there are 2 tests, this one and
    // the port, and 1 failure. Its time is summed over the passes: 3 x 100 ms gives 0.300, and the
    // seconds spent in the wait steps aren't in it.
    QVERIFY2(xml.contains("<testsuites name=\"trevalo-remote COM3\" tests=\"2\" failures=\"1\" "
                          "errors=\"0\" skipped=\"0\" time=\"0.300\">"),
             qPrintable(xml));
    // A script without expectations is a suite without test cases.
    QVERIFY(xml.contains("<testsuite name=\"COM3: one.txt\" tests=\"0\" failures=\"0\" "
                         "errors=\"0\" skipped=\"0\" time=\"0.000\">"));
    QVERIFY(xml.contains("type=\"failed in 3 of 3 passes\">failed in 3 of 3 passes; the first"));
}

// The how column picks what happens at 1.5 s, a lost port or a stop, and repeat picks both the
// script and the number of passes. The wanted texts must all be in the report and the unwanted
// ones must all be missing.
void tst_JUnit::aRunCutShort_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<QStringList>("wanted");
    QTest::addColumn<QStringList>("unwanted");
    const QString lostAt =
        QString::fromStdString(FormatTime(FakeClock().Wall() + std::chrono::milliseconds(1500), 3));
    const QString error = "<error message=\"lost at " + lostAt +
                          ": the port went away\" type=\"outage\">lost at " + lostAt +
                          ": the port went away; not back</error>";
    // Line 2 holds at 80 ms (and in the second pass finds no answer); line 3 waits when it
    // happens at 1.5 s.
    QTest::newRow("the port lost: the lines left skipped, the loss an error of the port")
        << "lose" << 1
        << QStringList{"tests=\"3\" failures=\"0\" errors=\"1\" skipped=\"1\"",
                       "<skipped message=\"not checked: the port was lost\"/>", error}
        << QStringList{"<failure"};
    // Two expectations and the port make 3 tests in both single-pass rows. A stop leaves the
    // port's case without an error, where a loss gives it one.
    QTest::newRow("interrupted: skipped, and the port has no error")
        << "stop" << 1
        << QStringList{"tests=\"3\" failures=\"0\" errors=\"0\" skipped=\"1\"",
                       "<skipped message=\"not checked: interrupted\"/>"}
        << QStringList{"<failure", "<error"};
    // The first pass takes 80 ms and its 1 s wait, so the second is under way from about 1.08 s
    // and its expectation is still open at 1.5 s. That makes 2 passes begun of the 3 planned, with
    // 1 not checked. The case counts as neither failed nor skipped because it held once.
    QTest::newRow("lost in the second pass: what held in the first still holds")
        << "lose" << 3
        << QStringList{"tests=\"2\" failures=\"0\" errors=\"1\" skipped=\"0\"",
                       "<system-out>in 1 of 2 passes not checked: the port was lost</system-out>",
                       error}
        << QStringList{"<failure", "<skipped"};
}

void tst_JUnit::aRunCutShort()
{
    QFETCH(QString, how);
    QFETCH(int, repeat);
    QFETCH(QStringList, wanted);
    QFETCH(QStringList, unwanted);
    FakeClock clock;
    FakeLine line(clock);
    std::vector<Script> scripts{{"s.txt", {}}};
    ScriptError error;
    QVERIFY(ParseScript(repeat > 1 ? "press Play\nexpect Play_Mode becomes \"Play\" within 1 s\n"
                                     "wait 1 s"
                                   : "press Play\nexpect Play_Mode is \"Play\" within 1 s\n"
                                     "expect frame within 5 s",
                        scripts[0].steps, error));
    // Only the first press is answered, as the first byte of any kind sets the flag. The press in
    // a second pass gets no frame, and the expectation is left waiting when the cut comes.
    bool answered = false;
    line.onByte = [&](std::uint8_t byte) {
        if (byte == trevalo::KeyByteOf(47) && !answered)
            line.ReceiveAt(80, trevalo::EncodeStatusFrame(trevalo::status_item::kPlayMode,
                                                          trevalo::status_value::kPlay));
        answered = true;
    };
    RunPlan plan;
    plan.repeat = repeat;
    Runner runner(line, clock, scripts, 0, plan, [](const std::string &) { return true; });
    // The cut is put on the clock before the run starts. The text handed to Stop comes back word
    // for word as the message of the skipped case.
    if (how == "lose")
        clock.At(1500, [&] { line.Lose("the port went away"); });
    else
        clock.At(1500, [&] { runner.Stop("not checked: interrupted"); });
    int status = -1;
    runner.Start([&](int code) { status = code; });
    clock.Advance(10000, [&] { return status >= 0; });
    // A run cut short ends with 1 although no expectation failed: one was left unchecked, and that
    // keeps the run from counting as passed.
    QCOMPARE(status, 1);
    QCOMPARE(runner.Failed(), 0LL);
    QCOMPARE(runner.NotChecked(), 1LL);
    QTemporaryDir dir;
    const QString path = dir.filePath("run.xml");
    std::string message;
    QVERIFY(WriteJUnit(path.toStdString(), scripts, runner.Tallies(),
                       {"/dev/ttyUSB0", runner.Passes(), runner.Outages()}, message));
    const QString xml = Read(path);
    for (const QString &text : wanted)
        QVERIFY2(xml.contains(text), qPrintable(text + "\n" + xml));
    for (const QString &text : unwanted)
        QVERIFY2(!xml.contains(text), qPrintable(text + "\n" + xml));
}

void tst_JUnit::aPlaceItCantWrite()
{
    // The temporary folder exists but the folders below it don't, so the file can't be created
    // whatever rights the test runs with.
    QTemporaryDir dir;
    const std::string path = dir.filePath("no/such/folder/run.xml").toStdString();
    std::string message;
    QVERIFY(!WriteJUnit(path, {}, {}, {"/dev/ttyUSB0", 0, {}}, message));
    // rfind with position 0 matches only at the very start, so this asks whether the message
    // begins with the text. What follows the colon is left open, except that it must stay on one
    // line.
    QVERIFY2(message.rfind("can't write the JUnit report " + path + ": ", 0) == 0, message.c_str());
    QVERIFY(message.find('\n') == std::string::npos);
}

QTEST_GUILESS_MAIN(tst_JUnit)
#include "tst_junit.moc"
