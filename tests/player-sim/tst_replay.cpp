// trevalo-player-sim's replay of a recording, in the test's process on a clock the test gives:
// which frames each key gets and when, a key out of turn (refused, or skipped to when lenient),
// several recordings in a row, a recording cut short, and the files it refuses.
#include "hex.h"
#include "recording_format.h"
#include "replay.h"
#include "status_frame.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

using playersim::Replay;
namespace rec = remote::rec;
namespace value = trevalo::status_value;

namespace
{

// A key's byte is 200 plus its number, as the expected notes bear out: 0xF7 is 247, key 47; 0xF5
// is 245, key 45; 0xCC is 204, key 4. These are bytes sent, not to be mixed up with value::kPlay
// and value::kStop, the play mode codes inside frames.
constexpr std::uint8_t kPlay = 0xF7, kStop = 0xF5, kOpen = 0xCC;

std::string Hex(std::string_view bytes)
{
    std::string hex;
    for (const char c : bytes) {
        // High digit first, so 0xF7 gives F, then 7. The cast to an unsigned byte comes before the
        // shift, since a char of 0x80 or more may be negative. The next call passes the whole byte
        // and relies on HexDigit to look at its low four bits alone.
        hex += trevalo::HexDigit(std::uint8_t(c) >> 4u);
        hex += trevalo::HexDigit(std::uint8_t(c));
    }
    return hex;
}

std::string PlayMode(int code)
{
    return trevalo::EncodeStatusFrame(trevalo::status_item::kPlayMode, code);
}

// A recording as trevalo-remote writes it, line by line, through the format's own line maker.
struct Recording {
    std::string text = remote::RecordLine()
                           .Text(rec::kRecording, rec::kProgram)
                           .Number(rec::kFormat, remote::kRecordingFormat)
                           .Number(rec::kTime, 0)
                           .Done() +
                       "\n";
    // The adders return the object itself so that calls chain. On a temporary Recording() the
    // chain lives only to the end of the statement, so callers copy .text out there and keep no
    // reference.
    Recording &Key(long long t, std::uint8_t byte, const std::string &what)
    {
        return Line(remote::RecordLine()
                        .Number(rec::kTime, t)
                        .Text(rec::kSent, Hex(std::string(1, char(byte))))
                        .Text(rec::kWhat, what)
                        .Done());
    }
    Recording &Frame(long long t, const std::string &bytes)
    {
        return Line(
            remote::RecordLine().Number(rec::kTime, t).Text(rec::kFrame, Hex(bytes)).Done());
    }
    Recording &End(long long t)
    {
        return Line(remote::RecordLine()
                        .Number(rec::kTime, t)
                        .Text(rec::kEnd, rec::kEndDone)
                        .Number(rec::kStatus, 0)
                        .Number(rec::kPasses, 1)
                        .Done());
    }
    // The line end is added here, so whatever comes through this method is a whole line. The cut
    // recording gets its half line by adding to text directly.
    Recording &Line(const std::string &line)
    {
        text += line + "\n";
        return *this;
    }
};

// Opening with WriteOnly empties an old file of the same name, so data rows can use one name
// again. The QFile closes on return, which flushes it before a Replay reads the path. A failed
// open or a short write gives an empty name.
QString Write(const QTemporaryDir &dir, const QString &name, const std::string &text)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()))
        return {};
    return file.fileName();
}

std::string Seconds(int code)
{
    return trevalo::EncodeStatusFrame(trevalo::status_item::kSeconds, code);
}

using Frames = std::vector<std::string>;

} // namespace

// QtTest runs the slots in their declared order on one object, and a test with a _data slot once
// for each row of it. The tests share just the folder; each makes its own Replay, so no position
// in a recording passes from one to the next.
class tst_Replay : public QObject
{
    Q_OBJECT

private slots:
    void eachKeyGetsItsFramesAtTheirGaps();
    void keyOutOfTurn_data();
    void keyOutOfTurn();
    void recordingsPlayOneAfterAnother();
    void cutRecordingPlaysToItsLastWholeLine();
    void refused_data();
    void refused();
    void unreadableFileRefused();

private:
    // Lives as long as the test object and is deleted with it, so the files stay readable through
    // all the tests.
    QTemporaryDir dir_;
};

// Play answered at 30 ms, a tick a second later, Stop answered at 10 ms; the Stop comes early,
// and the tick still goes before its answer.
void tst_Replay::eachKeyGetsItsFramesAtTheirGaps()
{
    const QString path = Write(dir_, "gaps.jsonl",
                               Recording()
                                   .Key(100, kPlay, "key:47 Play")
                                   .Frame(130, PlayMode(value::kPlay))
                                   .Frame(1130, Seconds(1))
                                   .Key(2000, kStop, "key:45 Stop")
                                   .Frame(2010, PlayMode(value::kStop))
                                   .End(2500)
                                   .text);
    Replay replay;
    std::string error, note;
    QVERIFY2(replay.Add(path.toStdString(), error, note), error.c_str());
    QVERIFY(note.empty());
    replay.Start(1000);
    Frames frames;
    // The first key was recorded at 100, which would be 1100 on this clock, yet 5000 brings
    // nothing: the replay waits for the key, not for its time.
    replay.Advance(5000, frames);
    QVERIFY(frames.empty());
    QVERIFY(!replay.NextDeadline()); // nothing before the first key: it waits for it

    const Replay::Answer play = replay.Byte(kPlay, 5000, frames);
    QVERIFY(play.taken);
    QCOMPARE(play.note, "replay: " + path.toStdString() + ":2 0xF7 key:47 Play");
    QVERIFY(frames.empty());
    // Times count from the key's arrival: recorded at 100 with its frame at 130, the key comes at
    // 5000, so the frame is due at 5030. The tick recorded at 1130 is due at 6030 by the same sum.
    QCOMPARE(replay.NextDeadline(), std::optional<playersim::Millis>(5030));
    // One millisecond early must give nothing; the next call lands exactly on the deadline and
    // must give the frame.
    replay.Advance(5029, frames);
    QVERIFY(frames.empty());
    replay.Advance(5030, frames);
    QCOMPARE(frames, Frames{PlayMode(value::kPlay)});
    QCOMPARE(replay.NextDeadline(), std::optional<playersim::Millis>(6030));

    // Byte and Advance add to the list and don't empty it, so it is cleared here to see just what
    // the Stop brings.
    frames.clear();
    // The tick isn't due until 6030, but a key at 5500 ends the wait: Byte itself hands out what
    // is left before that key. The Stop's own answer follows at 5500 + 10 = 5510.
    QVERIFY(replay.Byte(kStop, 5500, frames).taken);
    QCOMPARE(frames, Frames{Seconds(1)});
    replay.Advance(5510, frames);
    QCOMPARE(frames, (Frames{Seconds(1), PlayMode(value::kStop)}));
    // Done doesn't wait for the end line, which would fall at 5500 + (2500 - 2000) = 6000.
    QVERIFY(replay.Done());
    QCOMPARE(replay.Keys(), std::size_t(2));
    QCOMPARE(replay.Frames(), std::size_t(3));

    const Replay::Answer after = replay.Byte(kPlay, 6000, frames);
    QVERIFY(!after.taken);
    // "key 47 Play" with a space is the replay's own name for a byte that came; "key:47 Play" with
    // a colon, as in the note above, is the text stored in the recording.
    QCOMPARE(
        after.note,
        std::string("replay: 0xF7 key 47 Play came after the recording's last key: no answer"));
}

// The recording presses Play, Stop, Open; the console sends Stop first.
void tst_Replay::keyOutOfTurn_data()
{
    QTest::addColumn<bool>("lenient");
    // The key travels as an int, since a QTest column takes only the type it was declared with;
    // the test casts it back to a byte.
    QTest::addColumn<int>("byte");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("note");
    // Shows where the replay stands afterwards: a refused key must leave the position alone, a
    // skip must move it past the key it found.
    QTest::addColumn<int>("nextKey"); // the key that is taken next
    QTest::newRow("strict: no answer, Play still expected")
        << false << int(kStop) << false
        << "replay: 0xF5 key 45 Stop came; the recording's next key is 0xF7 key:47 Play at "
           "PATH:2: no answer"
        << int(kPlay);
    QTest::newRow("lenient: skips to the Stop, Play's answer left out")
        << true << int(kStop) << true
        << "replay: PATH:4 0xF5 key:45 Stop, skipping 1 keys from PATH:2" << int(kOpen);
    QTest::newRow("lenient, a key the recording has no more of")
        << true << int(0xF6) << false
        << "replay: 0xF6 key 46 Puser came; the recording's next key is 0xF7 key:47 Play at "
           "PATH:2, and no later key is this one: no answer"
        << int(kPlay);
}

void tst_Replay::keyOutOfTurn()
{
    QFETCH(bool, lenient);
    QFETCH(int, byte);
    QFETCH(bool, taken);
    QFETCH(QString, note);
    QFETCH(int, nextKey);
    const QString path = Write(
        dir_, "turn.jsonl",
        Recording()
            .Key(100, kPlay, "key:47 Play")
            .Frame(110, PlayMode(value::kPlay))
            .Key(200, kStop, "key:45 Stop")
            .Frame(210, PlayMode(value::kStop))
            .Key(300, kOpen, "key:4 Open/Close")
            .Frame(310, trevalo::EncodeStatusFrame(trevalo::status_item::kTray, value::kTrayOpen))
            .text);
    Replay replay;
    replay.SetLenient(lenient);
    std::string error, ignored;
    QVERIFY2(replay.Add(path.toStdString(), error, ignored), error.c_str());
    replay.Start(0);
    Frames frames;
    const Replay::Answer answer = replay.Byte(std::uint8_t(byte), 1000, frames);
    QCOMPARE(answer.taken, taken);
    QCOMPARE(QString::fromStdString(answer.note), QString(note).replace("PATH", path));
    // All three keys were recorded with their answer 10 ms later, so 1010 here and 2010 below suit
    // any row.
    replay.Advance(1010, frames);
    QCOMPARE(frames, taken ? Frames{PlayMode(value::kStop)} : Frames{});

    frames.clear();
    QVERIFY(replay.Byte(std::uint8_t(nextKey), 2000, frames).taken);
    replay.Advance(2010, frames);
    // Exactly one frame: after a skip, the answer of the Play left out must not turn up late.
    QCOMPARE(frames.size(), std::size_t(1));
}

// The second recording starts where the first ended: its frame before its first key comes as
// long after the first's end as it came after its own start.
void tst_Replay::recordingsPlayOneAfterAnother()
{
    const QString first = Write(
        dir_, "first.jsonl",
        Recording().Frame(50, PlayMode(value::kStop)).Key(100, kPlay, "key:47 Play").End(500).text);
    const QString second = Write(dir_, "second.jsonl",
                                 Recording()
                                     .Frame(20, PlayMode(value::kPause))
                                     .Key(40, kStop, "key:45 Stop")
                                     .Frame(45, PlayMode(value::kStop))
                                     .text);
    Replay replay;
    std::string error, note;
    QVERIFY(replay.Add(first.toStdString(), error, note));
    QVERIFY(replay.Add(second.toStdString(), error, note));
    replay.Start(1000);
    QCOMPARE(replay.NextDeadline(), std::optional<playersim::Millis>(1050));
    Frames frames;
    replay.Advance(1050, frames);
    QCOMPARE(frames, Frames{PlayMode(value::kStop)});
    QVERIFY(replay.Byte(kPlay, 1200, frames).taken);
    // No frame is due at 1600; the deadline is the first recording's end. Play was recorded at 100
    // and the end at 500, so it falls at 1200 + 400. The second recording counts from there, and
    // its frame at 20 is due at 1620.
    QCOMPARE(replay.NextDeadline(), std::optional<playersim::Millis>(1600));
    replay.Advance(1619, frames);
    QCOMPARE(frames.size(), std::size_t(1));
    replay.Advance(1620, frames);
    QCOMPARE(frames.back(), PlayMode(value::kPause));
    QVERIFY(replay.Byte(kStop, 1700, frames).taken);
    replay.Advance(1705, frames);
    QCOMPARE(frames.back(), PlayMode(value::kStop));
    // The second recording has no end line, and the replay is still done once its last frame is
    // out.
    QVERIFY(replay.Done());
}

// A run that died in the middle of writing its second key: the first key plays, the second is
// not there.
void tst_Replay::cutRecordingPlaysToItsLastWholeLine()
{
    std::string text =
        Recording().Key(100, kPlay, "key:47 Play").Frame(110, PlayMode(value::kPlay)).text;
    // Stops inside the value of "tx", with no closing quote, brace or line end, as a write broken
    // off would leave it.
    text += R"({"t":200,"w":"2026-01-01T00:00:00.000+00:00","tx":"F)";
    const QString path = Write(dir_, "cut.jsonl", text);
    Replay replay;
    std::string error, note;
    QVERIFY2(replay.Add(path.toStdString(), error, note), error.c_str());
    // Add succeeds here and reports the cut through note, not error. A whole recording leaves note
    // empty, as the first test checks.
    QCOMPARE(note, path.toStdString() +
                       " ends in the middle of a line: replayed up to its last whole line");
    replay.Start(0);
    Frames frames;
    QVERIFY(replay.Byte(kPlay, 1000, frames).taken);
    replay.Advance(1010, frames);
    QCOMPARE(frames, Frames{PlayMode(value::kPlay)});
    QVERIFY(replay.Done());
    QVERIFY(!replay.Byte(kStop, 1100, frames).taken);
}

void tst_Replay::refused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); // PATH stands for the file
    const std::string header = Recording().text;
    // The key line alone, with the header cut off. Put after a wrong header, it leaves that header
    // as the one reason to refuse the file, which would otherwise hold no key either.
    const std::string key = Recording().Key(100, kPlay, "key:47 Play").text.substr(header.size());
    QTest::newRow("empty") << QByteArray() << "PATH: the file is empty";
    QTest::newRow("not JSON")
        << QByteArray("press Play\n")
        << "PATH: not a trevalo-remote recording (its first line is no JSON object)";
    QTest::newRow("another program's JSON Lines")
        << QByteArray::fromStdString(remote::RecordLine()
                                         .Text(rec::kRecording, "something else")
                                         .Number(rec::kFormat, remote::kRecordingFormat)
                                         .Done() +
                                     "\n" + key)
        << "PATH: not a trevalo-remote recording (its first line names no recording)";
    QTest::newRow("a later format")
        << QByteArray::fromStdString(remote::RecordLine()
                                         .Text(rec::kRecording, rec::kProgram)
                                         .Number(rec::kFormat, 99)
                                         .Done() +
                                     "\n" + key)
        << "PATH: a recording of format 99; this version reads format 1";
    QTest::newRow("no key") << QByteArray::fromStdString(
                                   Recording().Frame(10, PlayMode(value::kStop)).End(20).text)
                            << "PATH: a recording with no key sent: nothing to replay";
    // Byte 0 is written as "00" and replaced by two bytes' worth of good hex, so the length is
    // what is wrong. The quotes in the pattern keep it off the zeros of the time 100.
    QTest::newRow("a key that is no byte")
        << QByteArray::fromStdString(Recording().Key(100, 0, "key:1").text)
               .replace("\"00\"", "\"F7F7\"")
        << "PATH:2: this line of the recording holds a byte sent that is no byte";
    // A bad line is let pass only as a cut-off end; this one has its line end and a good line
    // after it, so the whole file is refused.
    QTest::newRow("broken before its last line")
        << QByteArray::fromStdString(header + "{\"t\":5,\n" + key)
        << "PATH:2: this line of the recording is broken";
}

void tst_Replay::refused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const QString path = Write(dir_, "refused.jsonl", text.toStdString());
    Replay replay;
    std::string why, note;
    QVERIFY(!replay.Add(path.toStdString(), why, note));
    QCOMPARE(QString::fromStdString(why), QString(error).replace("PATH", path));
    // A refused file leaves nothing behind: a good one after it plays from its first key.
    const QString good = Write(dir_, "good.jsonl", Recording().Key(100, kStop, "key:45 Stop").text);
    // The good file holds a Stop because the refused ones hold a Play: a Play left over from them
    // would be the next key expected, and the Stop below would be out of turn.
    QVERIFY(replay.Add(good.toStdString(), why, note));
    replay.Start(0);
    Frames frames;
    QVERIFY(replay.Byte(kStop, 10, frames).taken);
}

// A folder of the name (which opens, and would read as an empty file) and a name with nothing
// there.
void tst_Replay::unreadableFileRefused()
{
    Replay replay;
    std::string why, note;
    QVERIFY(!replay.Add(dir_.path().toStdString(), why, note));
    QCOMPARE(QString::fromStdString(why),
             "can't read the recording " + dir_.path() + ": " + std::strerror(EISDIR));
    // The same Replay and the same why are used again, and the comparison is exact, so a new
    // reason must replace the old one, not be added to it.
    QVERIFY(!replay.Add(dir_.filePath("none.jsonl").toStdString(), why, note));
    QCOMPARE(QString::fromStdString(why), "can't read the recording " +
                                              dir_.filePath("none.jsonl") + ": " +
                                              std::strerror(ENOENT));
}

// No application object and no event loop are needed, since the tests pass the time in as plain
// numbers.
QTEST_APPLESS_MAIN(tst_Replay)
#include "tst_replay.moc"
