// trevalo-remote's recording: what the recorder writes as a run goes, read back by the reader the
// report uses, and the one-line refusal of a file that is no recording or is broken.
#include "fake_line.h"
#include "hex.h"
#include "recorder.h"
#include "recording_reader.h"
#include "status_frame.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace remote;
namespace item = trevalo::status_item;
namespace value = trevalo::status_value;

namespace
{

Frame FrameOf(const FakeClock &clock, int field, int code)
{
    Frame frame;
    frame.time = clock.Wall();
    frame.hex = trevalo::HexLine(trevalo::EncodeStatusFrame(field, code));
    return frame; // the recorder keeps the bytes only; the reader decodes them again
}

const char *const kHeader =
    "{\"recording\":\"trevalo-remote\",\"format\":1,\"version\":\"1.0.0\",\"t\":0,"
    "\"w\":\"2027-01-01T00:00:00.000+00:00\",\"port\":\"/dev/ttyS9\",\"scripts\":[\"s.txt\"]}\n";

} // namespace

// Two tests let a Recorder write a file and hand its text to ReadRecording. The two table tests
// write the lines by hand, which reaches recordings that are broken, cut short or without the
// expected pairs.
class tst_Recording : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void outages_data();
    void outages();
    void outagesAsTheRecorderWritesThem();
    void malformed_data();
    void malformed();
};

void tst_Recording::roundTrip()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("run.jsonl").toStdString();
    FakeClock clock;
    {
        // The recorder lives only in this block, so it is gone and done with its file before the
        // file is read.
        Recorder recorder(clock);
        std::string error;
        QVERIFY2(recorder.Open(path, error), error.c_str());
        recorder.Header("1.0.0", "/dev/ttyS9", {"s.txt"});
        recorder.Line("s.txt:2", "expect Play_Mode is \"Play\" within 3 s");
        recorder.Line("s.txt:3", "expect Seconds_Number changes within 1 s");
        recorder.Pass(1);
        recorder.Step("s.txt:1", "press Play");
        // From here the times add up: the key goes out at 5 ms, the Play frame comes at 5 + 75 =
        // 80 ms, and the second frame and the failure fall at 80 + 2000 = 2080 ms.
        clock.Advance(5);
        recorder.Sent(0xF7, "key:47 Play");
        clock.Advance(75);
        recorder.Received(FrameOf(clock, item::kPlayMode, value::kPlay));
        recorder.Result("s.txt:2", 1, true, "after 0.080 s", clock.Wall());
        // The flush timer ties the clocks once a second; the reader takes those lines in its
        // stride.
        clock.Advance(2000);
        recorder.Received(FrameOf(clock, item::kSeconds, 7));
        // The detail holds quotes, a tab and a control character, which must be escaped to keep
        // the recording at one JSON object a line.
        recorder.Result("s.txt:3", 1, false, "Seconds_Number still reads \"7\" after 1 s\t\x01",
                        clock.Wall());
        recorder.Note("the port went \"away\"");
        recorder.End("interrupted", 1, 1);
        QVERIFY(!recorder.Failed());
    }
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.startsWith("{\"recording\":\"trevalo-remote\",\"format\":1,"));
    // A frame is its bytes alone; the clocks are tied once a second.
    QVERIFY(text.contains("\n{\"t\":80,\"f\":\"3033203039FF\"}\n"));
    QVERIFY(text.contains(
        "\n{\"t\":1000,\"w\":\"" +
        QByteArray::fromStdString(FormatTime(FakeClock().Wall() + std::chrono::seconds(1), 3)) +
        "\"}\n"));

    RunRecord record;
    RecordingError error;
    QVERIFY2(ReadRecording(text.toStdString(), 1000, record, error), error.reason.c_str());
    QCOMPARE(record.version, std::string("1.0.0"));
    QCOMPARE(record.port, std::string("/dev/ttyS9"));
    QCOMPARE(record.scripts, std::vector<std::string>{"s.txt"});
    QCOMPARE(record.started, FormatTime(FakeClock().Wall(), 3));
    QCOMPARE(record.lines.size(), std::size_t(2));
    // Result names an expectation only by its place, such as s.txt:2, so the reader has to bring
    // the counts together with the lines given before the first pass.
    QCOMPARE(record.lines[0].held, 1LL);
    QCOMPARE(record.lines[1].failed, 1LL);
    QCOMPARE(record.keys.size(), std::size_t(1));
    QCOMPARE(record.keys[0].t, std::int64_t(5));
    QCOMPARE(record.keys[0].what, std::string("key:47 Play"));
    QCOMPARE(record.frames, 2LL);
    const auto &playMode =
        record.lanes[trevalo::StatusIndex(*trevalo::FindStatusItem(item::kPlayMode))];
    // The lane has one stretch before the first Play_Mode frame and one from 80 ms on, when Play
    // was reported.
    QCOMPARE(playMode.size(), std::size_t(2));
    QCOMPARE(playMode[1].from, std::int64_t(80));
    QCOMPARE(playMode[1].text, std::string("Play"));
    QCOMPARE(record.failures.size(), std::size_t(1));
    QCOMPARE(record.failures[0].t, std::int64_t(2080));
    QCOMPARE(record.failures[0].pass, 1LL);
    QCOMPARE(record.failures[0].text, std::string("expect Seconds_Number changes within 1 s"));
    // Control characters and quotes come back as they went in.
    QCOMPARE(record.failures[0].detail,
             std::string("Seconds_Number still reads \"7\" after 1 s\t\x01"));
    QCOMPARE(record.notes, std::vector<std::string>{"the port went \"away\""});
    QCOMPARE(record.passes, 1LL);
    QCOMPARE(record.endHow, std::string("interrupted"));
    QCOMPARE(record.status, 1);
    // An interrupted run isn't one that ended early: its end was recorded, and the reader found
    // it.
    QVERIFY(!record.endedEarly);
    QVERIFY(!record.cutMidLine);
    // The longest gap runs between the two frames, 2080 - 80 = 2000 ms. It is the only silence
    // listed; the 80 ms before the first frame don't make one.
    QCOMPARE(record.longestSilence, std::int64_t(2000));
    QCOMPARE(record.silences.size(), std::size_t(1));
}

void tst_Recording::outages_data()
{
    // The lines after the header; times in ms.
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QList<qint64>>("from");
    QTest::addColumn<QList<qint64>>("length"); // -1: not back
    QTest::addColumn<QString>("end");
    QTest::newRow("none, as a recording from before outages")
        << QByteArray("{\"t\":5,\"f\":\"3033203039FF\"}\n"
                      "{\"t\":9,\"w\":\"x\",\"end\":\"done\",\"status\":0,\"passes\":1}\n")
        << QList<qint64>{} << QList<qint64>{} << "done";
    // A lost line opens an outage at its own time, and the back line gives the length: 1300 - 100
    // = 1200 and 2500 - 2000 = 500.
    QTest::newRow("two, back each time")
        << QByteArray("{\"t\":100,\"w\":\"x\",\"lost\":\"gone\"}\n"
                      "{\"t\":1300,\"w\":\"x\",\"back\":1200}\n"
                      "{\"t\":2000,\"w\":\"x\",\"lost\":\"gone again\"}\n"
                      "{\"t\":2500,\"w\":\"x\",\"back\":500}\n"
                      "{\"t\":3000,\"w\":\"x\",\"end\":\"done\",\"status\":1,\"passes\":3}\n")
        << QList<qint64>{100, 2000} << QList<qint64>{1200, 500} << "done";
    // No back line follows, so the length is -1; it isn't worked out from the end line at 30100.
    QTest::newRow("not back: the run ended by the loss")
        << QByteArray("{\"t\":100,\"w\":\"x\",\"lost\":\"gone\"}\n"
                      "{\"t\":30100,\"w\":\"x\",\"end\":\"lost\",\"status\":1,\"passes\":1}\n")
        << QList<qint64>{100} << QList<qint64>{-1} << "lost";
    // The start is worked out from the back line alone: 900 - 400 = 500. There is no end line
    // either, so the end stays empty, and the recording is still read.
    QTest::newRow("a back without its lost line")
        << QByteArray("{\"t\":900,\"w\":\"x\",\"back\":400}\n") << QList<qint64>{500}
        << QList<qint64>{400} << "";
}

void tst_Recording::outages()
{
    QFETCH(QByteArray, lines);
    QFETCH(QList<qint64>, from);
    QFETCH(QList<qint64>, length);
    QFETCH(QString, end);
    RunRecord record;
    RecordingError error;
    QVERIFY2(ReadRecording(std::string(kHeader) + lines.toStdString(), 1000, record, error),
             error.reason.c_str());
    QCOMPARE(qsizetype(record.outages.size()), from.size());
    for (qsizetype i = 0; i < from.size(); ++i) {
        // QCOMPARE wants the same type on both sides, and std::int64_t and qint64 are different
        // types on some platforms, hence the casts.
        QCOMPARE(qint64(record.outages[std::size_t(i)].from), from[i]);
        QCOMPARE(qint64(record.outages[std::size_t(i)].length), length[i]);
    }
    QCOMPARE(QString::fromStdString(record.endHow), end);
}

void tst_Recording::outagesAsTheRecorderWritesThem()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("run.jsonl").toStdString();
    FakeClock clock;
    {
        Recorder recorder(clock);
        std::string error;
        QVERIFY2(recorder.Open(path, error), error.c_str());
        recorder.Header("1.0.0", "/dev/ttyS9", {"s.txt"});
        // The port goes at 250 ms and is back at 250 + 1750 = 2000 ms. Back is told the length,
        // and the reader must come to the same start and length.
        clock.Advance(250);
        recorder.Away("the port /dev/ttyS9 failed: \"Input/output error\"", clock.Wall());
        clock.Advance(1750);
        recorder.Back(clock.Wall(), 1750);
        recorder.End("done", 1, 2);
    }
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    RunRecord record;
    RecordingError error;
    QVERIFY2(ReadRecording(file.readAll().toStdString(), 1000, record, error),
             error.reason.c_str());
    QCOMPARE(record.outages.size(), std::size_t(1));
    QCOMPARE(record.outages[0].from, std::int64_t(250));
    QCOMPARE(record.outages[0].length, std::int64_t(1750));
    QCOMPARE(record.outages[0].message,
             std::string("the port /dev/ttyS9 failed: \"Input/output error\""));
}

// A refused row gives the line and a part of the reason. An accepted row must hold exactly one
// whole frame and no end line, since the test asks for both in each recording that is read.
void tst_Recording::malformed_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("line");      // the line refused; 0: the file as a whole
    QTest::addColumn<QString>("error"); // a part of the refusal, when it is refused
    QTest::addColumn<bool>("cutMidLine");

    const QByteArray header = kHeader;
    QTest::newRow("empty") << QByteArray() << false << 0 << "the file is empty" << false;
    QTest::newRow("first line no JSON")
        << QByteArray("hello\n") << false << 0 << "its first line is no JSON object" << false;
    QTest::newRow("a JSON object of another program")
        << QByteArray("{\"t\":0}\n") << false << 0 << "its first line names no recording" << false;
    QTest::newRow("a newer format")
        << QByteArray(kHeader).replace("\"format\":1", "\"format\":2") << false << 0
        << "a recording of format 2; this version reads format 1" << false;
    QTest::newRow("no format") << QByteArray(kHeader).replace("\"format\":1,", "") << false << 0
                               << "a recording of format unknown" << false;
    // Chopping the line end leaves a complete JSON object, yet a line counts only with its end, so
    // there is no line to read.
    QTest::newRow("no whole line")
        << QByteArray(kHeader).chopped(1) << false << 0 << "no whole line" << false;
    QTest::newRow("a broken line in the middle")
        << header + "{\"t\":5,\"tx\":\"F7\"\n{\"t\":6}\n"
        << false << 2 << "this line of the recording is broken" << false;
    QTest::newRow("a line without its time")
        << header + "{\"note\":\"x\"}\n"
        << false << 2 << "this line of the recording has no time" << false;
    QTest::newRow("time going back")
        << header + "{\"t\":9}\n{\"t\":8}\n"
        << false << 3 << "this line of the recording has no time, or one before the line above"
        << false;
    // The number still fits in 64 bits, so it is the limit on the time that refuses it and not an
    // overflow.
    QTest::newRow("a time past any run")
        << header + "{\"t\":9}\n{\"t\":99999999999999999}\n"
        << false << 3 << "more than a year after the start" << false;
    QTest::newRow("a frame that is no hex")
        << header + "{\"t\":9,\"f\":\"30X3\"}\n"
        << false << 2 << "this line of the recording holds a frame that is no hex" << false;
    QTest::newRow("a frame of an odd number of digits")
        << header + "{\"t\":9,\"f\":\"303\"}\n"
        << false << 2 << "this line of the recording holds a frame that is no hex" << false;
    QTest::newRow("an unknown escape in a string")
        << header + "{\"t\":9,\"note\":\"\\q\"}\n"
        << false << 2 << "this line of the recording is broken" << false;
    // C++ turns this \t into a real tab in the text, which JSON doesn't allow inside a string.
    QTest::newRow("a raw control character in a string")
        << header + "{\"t\":9,\"note\":\"a\tb\"}\n"
        << false << 2 << "this line of the recording is broken" << false;
    // A recording stopped in the middle of a write ends like this. The whole lines are kept and
    // the cut one is dropped without a refusal, so 1 frame is counted and not 2.
    QTest::newRow("the last line cut in the middle")
        << header + "{\"t\":9,\"f\":\"3033203031FF\"}\n{\"t\":10,\"f\":\"3033" << true << 0 << ""
        << true;
    QTest::newRow("Windows line ends")
        << QByteArray(header).replace("\n", "\r\n") + "{\"t\":9,\"f\":\"3033203031FF\"}\r\n"
        << true << 0 << "" << false;
}

void tst_Recording::malformed()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, read);
    QFETCH(int, line);
    QFETCH(QString, error);
    QFETCH(bool, cutMidLine);
    RunRecord record;
    RecordingError refusal;
    QCOMPARE(ReadRecording(text.toStdString(), 5000, record, refusal), read);
    if (!read) {
        QCOMPARE(refusal.line, line);
        QVERIFY2(QString::fromStdString(refusal.reason).contains(error), refusal.reason.c_str());
        QVERIFY(refusal.reason.find('\n') == std::string::npos);
        return;
    }
    QCOMPARE(record.cutMidLine, cutMidLine);
    QVERIFY(record.endedEarly);
    QCOMPARE(record.frames, 1LL);
}

// No application object is made, so a test added here can't use anything that needs one, such as
// an event loop.
QTEST_APPLESS_MAIN(tst_Recording)
#include "tst_recording.moc"
