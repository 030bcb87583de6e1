// trevalo-remote report: the page made of a recording, in the test's own process. Text from the
// recording is never markup, the page carries its own style and script (the files of page/, byte
// for byte) and asks for nothing else, and a recording cut short says so.
#include "commands.h"
#include "fake_line.h"
#include "hex.h"
#include "recorder.h"
#include "status_frame.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

class tst_Report : public QObject
{
    Q_OBJECT

private slots:
    void textFromTheRecordingIsNeverMarkup();
    void thePageCarriesItsOwnStyleAndScript();
    void aRecordingCutShortSaysSo();
    void aRecordingItCantReadGivesNoPage();
};

void tst_Report::textFromTheRecordingIsNeverMarkup()
{
    QTemporaryDir dir;
    Invocation invocation;
    invocation.recording = Record(dir, "/dev/<script>alert(1)</script>", true).toStdString();
    invocation.htmlPath = dir.filePath("page.html").toStdString();
    QCOMPARE(Report(invocation), 0);
    const QByteArray page = Read(dir.filePath("page.html"));
    QVERIFY(page.contains("<td>/dev/&lt;script&gt;alert(1)&lt;/script&gt;</td>"));
    QVERIFY(page.contains("<td>&lt;b&gt;.txt:2</td>"));
    QVERIFY(
        page.contains("<td>Play_Mode reads &quot;&lt;/script&gt;&lt;i&gt;&quot; after 1 s</td>"));
    QVERIFY(page.contains("<li>a note &amp; &lt;u&gt;markup&lt;/u&gt;</li>"));
    // In the page's data the same texts can't end the script element they stand in.
    const qsizetype data = page.indexOf("<script id=\"data\" type=\"application/json\">");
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
    invocation.recording = Record(dir, "/dev/ttyS9", true).toStdString();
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
    invocation.recording = Record(dir, "/dev/ttyS9", false).toStdString();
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
    invocation.recording = path.toStdString();
    invocation.htmlPath = dir.filePath("page.html").toStdString();
    QCOMPARE(Report(invocation), 2);
    QVERIFY(!QFile::exists(dir.filePath("page.html")));
}

QTEST_GUILESS_MAIN(tst_Report)
#include "tst_report.moc"
