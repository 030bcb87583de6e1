// trevalo-remote report: the page made of a recording, in the test's own process. Text from the
// recording is never markup, the page carries its own style and script (the files of page/, byte
// for byte) and asks for nothing else, and a recording cut short says so.
#include "commands.h"
#include "fake_line.h"
#include "hex.h"
#include "recorder.h"
#include "status_frame.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace remote;

namespace
{

QByteArray Read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A run on `port` with a failure whose detail and step hold markup, recorded through the
// recorder; `ended` false leaves the end line out, as a run killed in the night does.
QString Record(const QTemporaryDir &dir, const std::string &port, bool ended)
{
    const QString path = dir.filePath("run.jsonl");
    FakeClock clock;
    Recorder recorder(clock);
    std::string error;
    if (!recorder.Open(path.toStdString(), error))
        return {};
    recorder.Header("1.0.0", port, {"<b>.txt"});
    recorder.Line("<b>.txt:2", "expect Play_Mode is \"Play\" within 1 s");
    recorder.Pass(1);
    clock.Advance(10);
    recorder.Sent(0xF7, "key:47 Play");
    clock.Advance(1000);
    recorder.Received(Frame{clock.Wall(),
                            trevalo::HexLine(trevalo::EncodeStatusFrame(
                                trevalo::status_item::kPlayMode, trevalo::status_value::kStop)),
                            nullptr,
                            {}});
    recorder.Result("<b>.txt:2", 1, false, "Play_Mode reads \"</script><i>\" after 1 s",
                    clock.Wall());
    recorder.Note("a note & <u>markup</u>");
    if (ended)
        recorder.End("done", 1, 1);
    return path;
}

// A run recorded from `plan`: its port, then each outage as "AT+LENGTH" ("AT+" for one never
// back), then "=END", all in ms from its start: "/dev/ttyS8 1000+1500 =4000".
QString RecordOutages(const QTemporaryDir &dir, const QString &name, const QString &plan)
{
    const QString path = dir.filePath(name);
    const QStringList words = plan.split(' ');
    FakeClock clock;
    Recorder recorder(clock);
    std::string error;
    if (!recorder.Open(path.toStdString(), error))
        return {};
    recorder.Header("1.0.0", words.first().toStdString(), {"a.txt"});
    recorder.Pass(1);
    bool back = true;
    for (const QString &word : words.mid(1)) {
        if (word.startsWith('=')) {
            clock.Advance(word.mid(1).toLongLong() - clock.NowMs());
            break;
        }
        clock.Advance(word.section('+', 0, 0).toLongLong() - clock.NowMs());
        recorder.Away("read failed", clock.Wall());
        const QString length = word.section('+', 1);
        back = !length.isEmpty();
        if (back) {
            clock.Advance(length.toLongLong());
            recorder.Back(clock.Wall(), length.toLongLong());
        }
    }
    recorder.End(back ? "done" : "lost", back ? 0 : 1, 1);
    return path;
}

// The outage cells of one table of the page, in order, as "COUNT TOTAL: TEXT".
QStringList OutageCells(const QByteArray &page, const QByteArray &table)
{
    const qsizetype from = page.indexOf("<table id=\"" + table + "\"");
    const QString text = QString::fromUtf8(page.mid(from, page.indexOf("</table>", from) - from));
    QStringList cells;
    QRegularExpressionMatchIterator it =
        QRegularExpression(
            "<td class=\"n\" data-count=\"(\\d+)\" data-total=\"(\\d+)\">([^<]*)</td>")
            .globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        cells << m.captured(1) + " " + m.captured(2) + ": " + m.captured(3);
    }
    return cells;
}

} // namespace

class tst_Report : public QObject
{
    Q_OBJECT

private slots:
    void textFromTheRecordingIsNeverMarkup();
    void thePageCarriesItsOwnStyleAndScript();
    void aRecordingCutShortSaysSo();
    void aRecordingItCantReadGivesNoPage();
    void severalRecordingsOnePage();
    void anOutageIsListedAndCounted_data();
    void anOutageIsListedAndCounted();
    void outagesAddUpOverSeveralRecordings_data();
    void outagesAddUpOverSeveralRecordings();
    void aPageOverItsOwnRecordingIsRefused_data();
    void aPageOverItsOwnRecordingIsRefused();
};

void tst_Report::textFromTheRecordingIsNeverMarkup()
{
    QTemporaryDir dir;
    Invocation invocation;
    invocation.recordings = {Record(dir, "/dev/<script>alert(1)</script>", true).toStdString()};
    invocation.htmlPath = dir.filePath("page.html").toStdString();
    QCOMPARE(Report(invocation), 0);
    const QByteArray page = Read(dir.filePath("page.html"));
    QVERIFY(page.contains("<td>/dev/&lt;script&gt;alert(1)&lt;/script&gt;</td>"));
    QVERIFY(page.contains("<td>&lt;b&gt;.txt:2</td>"));
    // The failures' group: its line and each text seen.
    QVERIFY(page.contains("<span class=\"where\">&lt;b&gt;.txt:2</span>"));
    QVERIFY(page.contains(
        "<li><span class=\"n\">1 ×</span> Play_Mode reads &quot;&lt;/script&gt;&lt;i&gt;&quot; "
        "after 1 s</li>"));
    QVERIFY(page.contains("<li>a note &amp; &lt;u&gt;markup&lt;/u&gt;</li>"));
    // In the page's data the same texts can't end the script element they stand in.
    const qsizetype data = page.indexOf("<script id=\"data\" type=\"application/json\"");
    QVERIFY(data > 0);
    const QByteArray json = page.mid(data, page.indexOf("</script>", data) - data);
    QVERIFY(json.contains("Play_Mode reads \\\"\\u003c/script>\\u003ci>\\\" after 1 s"));
    QVERIFY(!json.contains("<i>"));
    QVERIFY(page.contains("<td id=\"totals\">0 held, <span class=\"bad\">1 failed</span></td>"));
    QVERIFY(page.contains("<td id=\"ended\">done, exit status 1</td>"));
    QVERIFY(!page.contains("ended-early\">"));
}

void tst_Report::thePageCarriesItsOwnStyleAndScript()
{
    QTemporaryDir dir;
    Invocation invocation;
    invocation.recordings = {Record(dir, "/dev/ttyS9", true).toStdString()};
    invocation.htmlPath = dir.filePath("page.html").toStdString();
    QCOMPARE(Report(invocation), 0);
    const QByteArray page = Read(dir.filePath("page.html"));
    const QByteArray style = Read(TREVALO_SOURCE_DIR "/tools/remote/recording/page/report.css");
    const QByteArray script = Read(TREVALO_SOURCE_DIR "/tools/remote/recording/page/report.js");
#ifdef _WIN32
    if (style.isEmpty() || script.isEmpty())
        QSKIP("the source tree is not reachable from this Windows prefix");
#endif
    QVERIFY(!style.isEmpty() && !script.isEmpty());
    QVERIFY(page.contains("<style>\n" + style + "</style>"));
    QVERIFY(page.contains("<script>\n" + script + "</script>"));
    // One self-contained file: nothing to fetch.
    for (const char *outside : {"src=", "href=", "@import", "url(", "fetch("})
        QVERIFY2(!page.contains(outside), outside);
}

void tst_Report::aRecordingCutShortSaysSo()
{
    QTemporaryDir dir;
    Invocation invocation;
    invocation.recordings = {Record(dir, "/dev/ttyS9", false).toStdString()};
    invocation.htmlPath = dir.filePath("page.html").toStdString();
    QCOMPARE(Report(invocation), 0);
    const QByteArray page = Read(dir.filePath("page.html"));
    QVERIFY(page.contains("<p id=\"ended-early\">The recording ends early: the run was cut short "
                          "or is still going. What follows goes up to 0:00:01.0.</p>"));
    QVERIFY(page.contains("<td id=\"ended\">not recorded</td>"));
}

void tst_Report::aRecordingItCantReadGivesNoPage()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("not.jsonl");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"recording\":\"something else\"}\n");
    file.close();
    Invocation invocation;
    invocation.recordings = {path.toStdString()};
    invocation.htmlPath = dir.filePath("page.html").toStdString();
    QCOMPARE(Report(invocation), 2);
    QVERIFY(!QFile::exists(dir.filePath("page.html")));
}

void tst_Report::severalRecordingsOnePage()
{
    QTemporaryDir a, b;
    Invocation invocation;
    invocation.recordings = {Record(a, "/dev/ttyS8", true).toStdString(),
                             Record(b, "/dev/ttyS9", false).toStdString()};
    invocation.htmlPath = a.filePath("page.html").toStdString();
    QCOMPARE(Report(invocation), 0);
    const QByteArray page = Read(a.filePath("page.html"));
    QVERIFY(page.contains("<h1>trevalo-remote report over 2 recordings</h1>"));
    QVERIFY(page.contains("<tr><td>/dev/ttyS8</td><td class=\"n\">1</td>"));
    QVERIFY(page.contains("<tr><td>/dev/ttyS9</td><td class=\"n\">1</td>"));
    // Each part with names of its own, the one cut short saying so.
    QVERIFY(page.contains("<td id=\"ended-1\">done, exit status 1</td>"));
    QVERIFY(page.contains("<td id=\"ended-2\">not recorded</td>"));
    QVERIFY(page.contains("<p id=\"ended-early-2\">"));
    QVERIFY(!page.contains("<p id=\"ended-early-1\">"));
    QVERIFY(page.contains("<script id=\"data-1\" type=\"application/json\""));
    QVERIFY(page.contains("<script id=\"data-2\" type=\"application/json\""));
    QVERIFY(!page.contains(" id=\"data\""));
}

void tst_Report::anOutageIsListedAndCounted_data()
{
    QTest::addColumn<bool>("cameBack");
    QTest::addColumn<QByteArray>("length"); // as the list writes it
    QTest::addColumn<qint64>("lengthMs");
    QTest::newRow("back after 1.5 s") << true << QByteArray("0:00:01.5") << qint64(1500);
    // Lost at 1.01 s, the recording ends 3 s later: the band goes to the end.
    QTest::newRow("never back") << false << QByteArray("0:00:03.0, not back by the end")
                                << qint64(3000);
}

// A port lost with markup in the system's words: listed escaped, counted in the summary, and in
// the data for the band as a string that can't end its script element.
void tst_Report::anOutageIsListedAndCounted()
{
    QFETCH(bool, cameBack);
    QFETCH(QByteArray, length);
    QFETCH(qint64, lengthMs);
    QTemporaryDir dir;
    const QString path = dir.filePath("run.jsonl");
    {
        FakeClock clock;
        Recorder recorder(clock);
        std::string error;
        QVERIFY(recorder.Open(path.toStdString(), error));
        recorder.Header("1.0.0", "/dev/ttyUSB0", {"a.txt"});
        recorder.Pass(1);
        clock.Advance(1010);
        recorder.Away("read failed: <b>gone</b> & \"</script>\"", clock.Wall());
        if (cameBack) {
            clock.Advance(1500);
            recorder.Back(clock.Wall(), 1500);
            clock.Advance(1500);
        } else {
            clock.Advance(3000);
        }
        recorder.End(cameBack ? "done" : "lost", 1, 1);
    }
    Invocation invocation;
    invocation.recordings = {path.toStdString()};
    invocation.htmlPath = dir.filePath("page.html").toStdString();
    QCOMPARE(Report(invocation), 0);
    const QByteArray page = Read(dir.filePath("page.html"));
    QVERIFY2(page.contains("<td id=\"outages\" data-count=\"1\" data-total=\"" +
                           QByteArray::number(lengthMs) + "\">1, "),
             page.constData());
    QVERIFY(page.contains("<tr class=\"outage\" data-from=\"1010\" data-length=\"" +
                          QByteArray::number(lengthMs) + "\"><td>0:00:01.0</td><td>" + length +
                          "</td><td>read failed: &lt;b&gt;gone&lt;/b&gt; &amp; "
                          "&quot;&lt;/script&gt;&quot;</td></tr>"));
    const qsizetype data = page.indexOf("<script id=\"data\" type=\"application/json\"");
    QVERIFY(data > 0);
    const QByteArray json = page.mid(data, page.indexOf("</script>", data) - data);
    QVERIFY2(json.contains("\"outages\":[[1010," + QByteArray::number(lengthMs) + "," +
                           (cameBack ? "1" : "0") +
                           ",\"read failed: \\u003cb>gone\\u003c/b> & \\\"\\u003c/script>\\\"\"]]"),
             json.constData());
    QVERIFY(!json.contains("<b>"));
}

void tst_Report::outagesAddUpOverSeveralRecordings_data()
{
    QTest::addColumn<QStringList>("recordings"); // as RecordOutages reads them
    QTest::addColumn<QStringList>("overall");    // each port's cell, then the cell of all
    QTest::addColumn<QStringList>("each");       // each recording's cell

    QTest::newRow("one port in two recordings: their outages add up")
        << QStringList{"/dev/ttyS8 1000+1500 =4000", "/dev/ttyS8 500+250 2000+1000 =4000"}
        << QStringList{"3 2750: 3, 0:00:02.7 in all", "3 2750: 3, 0:00:02.7 in all"}
        << QStringList{"1 1500: 1, 0:00:01.5 in all", "2 1250: 2, 0:00:01.2 in all"};
    QTest::newRow("two ports, one never lost: 0 for it")
        << QStringList{"/dev/ttyS8 1000+1500 =4000", "/dev/ttyS9 =4000"}
        << QStringList{"1 1500: 1, 0:00:01.5 in all", "0 0: 0", "1 1500: 1, 0:00:01.5 in all"}
        << QStringList{"1 1500: 1, 0:00:01.5 in all", "0 0: 0"};
    // As the recording's own summary counts it.
    QTest::newRow("never back: it lasts to the end of its recording")
        << QStringList{"/dev/ttyS9 =2000", "/dev/ttyS8 1000+ =4000"}
        << QStringList{"0 0: 0", "1 3000: 1, 0:00:03.0 in all", "1 3000: 1, 0:00:03.0 in all"}
        << QStringList{"0 0: 0", "1 3000: 1, 0:00:03.0 in all"};
    QTest::newRow("no outage anywhere")
        << QStringList{"/dev/ttyS8 =4000", "/dev/ttyS9 =4000"}
        << QStringList{"0 0: 0", "0 0: 0", "0 0: 0"} << QStringList{"0 0: 0", "0 0: 0"};
}

// The summary over several recordings counts their outages and their time by port and over all,
// and the table of the recordings each one's.
void tst_Report::outagesAddUpOverSeveralRecordings()
{
    QFETCH(QStringList, recordings);
    QFETCH(QStringList, overall);
    QFETCH(QStringList, each);
    QTemporaryDir dir;
    Invocation invocation;
    for (int i = 0; i < recordings.size(); ++i) {
        const QString path =
            RecordOutages(dir, QStringLiteral("run-%1.jsonl").arg(i), recordings[i]);
        QVERIFY(!path.isEmpty());
        invocation.recordings.push_back(path.toStdString());
    }
    invocation.htmlPath = dir.filePath("page.html").toStdString();
    QCOMPARE(Report(invocation), 0);
    const QByteArray page = Read(dir.filePath("page.html"));
    QVERIFY(page.contains("<th>Failed</th><th>Outages</th><th>Ended early</th>"));
    QCOMPARE(OutageCells(page, "overall"), overall);
    QCOMPARE(OutageCells(page, "recordings"), each);
}

// What the page must not be: one of the recordings it is made of. A recording named twice would
// count twice.
void tst_Report::aPageOverItsOwnRecordingIsRefused_data()
{
    QTest::addColumn<QString>("page");       // "%rec" is the recording
    QTest::addColumn<QStringList>("others"); // recordings after the first
    QTest::addColumn<QString>("link");       // a link of this kind made at the page's name

    QTest::newRow("the page is the recording") << "%rec" << QStringList() << "";
    QTest::newRow("the page is the recording, spelled otherwise")
        << "%dir/./run.jsonl" << QStringList() << "";
    QTest::newRow("the page is the second recording")
        << "%rec" << QStringList{"%dir/other.jsonl"} << "";
#ifndef _WIN32
    QTest::newRow("the page is a symbolic link to the recording")
        << "%dir/page.html" << QStringList() << "symbolic";
    QTest::newRow("the page is a hard link to the recording")
        << "%dir/page.html" << QStringList() << "hard";
#endif
    QTest::newRow("a recording given twice") << "%dir/page.html" << QStringList{"%rec"} << "";
    QTest::newRow("a recording given twice, spelled otherwise")
        << "%dir/page.html" << QStringList{"%dir/./run.jsonl"} << "";
}

void tst_Report::aPageOverItsOwnRecordingIsRefused()
{
    QFETCH(QString, page);
    QFETCH(QStringList, others);
    QFETCH(QString, link);
    QTemporaryDir dir;
    const QString recording = Record(dir, "/dev/ttyS9", true);
    QVERIFY(QFile::copy(recording, dir.filePath("other.jsonl")));
    const QByteArray before = Read(recording);
    auto expand = [&](QString path) {
        return path.replace("%rec", recording).replace("%dir", dir.path()).toStdString();
    };
    Invocation invocation;
    invocation.recordings = {recording.toStdString()};
    for (const QString &other : others)
        invocation.recordings.push_back(expand(other));
    invocation.htmlPath = expand(page);
#ifndef _WIN32
    if (link == "symbolic")
        QCOMPARE(::symlink(recording.toLocal8Bit().constData(), invocation.htmlPath.c_str()), 0);
    if (link == "hard")
        QCOMPARE(::link(recording.toLocal8Bit().constData(), invocation.htmlPath.c_str()), 0);
#endif
    QCOMPARE(Report(invocation), 2);
    QCOMPARE(Read(recording), before);
    // Nothing written, at a page's own name either.
    if (link.isEmpty() && page == "%dir/page.html")
        QVERIFY(!QFile::exists(QString::fromStdString(invocation.htmlPath)));
}

QTEST_GUILESS_MAIN(tst_Report)
#include "tst_report.moc"
