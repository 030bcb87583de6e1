// The status frame receiver: the pass loop over a scripted port, the hex lines, the frame buffer
// and what the handler does when the port or the window fails.
#include "receiver.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTest>

#include <climits>
#include <stdexcept>
#include <string>
#include <string_view>

using namespace trevalo;

namespace
{

// The length is passed because a string_view need not end in a NUL. Latin-1 turns each byte into
// exactly one character, so sizes stay comparable.
QString Text(std::string_view s)
{
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

// The line the list should show for these bytes.
QString LineOf(const QByteArray &bytes)
{
    // Expected lines built here use HexLine itself, so they check which bytes reach the list. The
    // format is pinned by the tests that spell the line out, such as " 30 33 20 30 39 FF".
    return Text(HexLine(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
}

// One byte's two digits.
QString Hex(std::uint8_t b)
{
    // HexLine puts a blank before every byte, e.g. " 30"; mid(1) removes it and leaves "30" for
    // the trace.
    return LineOf(QByteArray(1, char(b))).mid(1);
}

// The types of their own let a test tell a scripted failure from the std::logic_error with which
// the helpers report a broken expectation.
class ReadRefused : public std::runtime_error
{
public:
    ReadRefused() : std::runtime_error("Read error") {}
};
class InsertRefused : public std::runtime_error
{
public:
    InsertRefused() : std::runtime_error("Out of memory") {}
};

constexpr int kRealCount = INT_MIN; // a count answer that reports the queue as it is

// A port whose queue the test fills; it answers the counts it is told to and fails the reads it is
// told to. Every call goes into the shared trace.
class ScriptedSource : public ByteSource
{
public:
    // Only a reference is kept, so the trace must outlive the source. Port and window write to the
    // same list, which is what makes their relative order testable.
    explicit ScriptedSource(QStringList &trace) : trace_(trace) {}

    QByteArray queue;
    QByteArray arrivesDuringCall; // joins the queue at the second count of a call
    QList<int> countAnswers;      // next count answers, first first; then the real count
    int failReadAt = -1;          // this read (counted from 0) brings nothing ...
    int failResult = 0;           // ... and returns this
    int throwReadAt = -1;         // this read throws ReadRefused
    // Counts over the whole life of the source, not per call, and includes reads that fail or
    // throw. A scripted failure therefore strikes once, and the next read goes on normally.
    int reads = 0;
    int countsThisCall = 0;

    int InQueCount() override
    {
        // Turns an endless loop in the handler into a test failure instead of a hang. The limit
        // applies to a single call, since Rig::call() resets the counter.
        if (++countsThisCall > 10000)
            throw std::logic_error("the handler keeps asking for the count");
        if (countsThisCall == 2 && !arrivesDuringCall.isEmpty()) {
            queue += arrivesDuringCall;
            arrivesDuringCall.clear();
        }
        int answer = int(queue.size());
        // A scripted answer replaces the queue size unless it is kRealCount. That marker is still
        // used up like any other entry, so {kRealCount, -1} answers truthfully once and then with
        // -1.
        if (!countAnswers.isEmpty() && countAnswers.first() != kRealCount)
            answer = countAnswers.first();
        if (!countAnswers.isEmpty())
            countAnswers.removeFirst();
        trace_ << QStringLiteral("count %1").arg(answer);
        return answer;
    }

    int Read(void *buffer, int count) override
    {
        // The buffer is written as a single byte below, so any other count would not be served
        // properly.
        if (count != 1)
            throw std::logic_error("the handler reads one byte at a time");
        const int n = reads++;
        // The throw comes before the queue is touched, so the byte stays at the front and the next
        // call can still read it.
        if (n == throwReadAt) {
            trace_ << QStringLiteral("read throws");
            throw ReadRefused();
        }
        // A failed read likewise leaves the queue and the caller's buffer as they were. An empty
        // queue gives 0 whatever failResult says.
        if (n == failReadAt || queue.isEmpty()) {
            trace_ << QStringLiteral("read none");
            return queue.isEmpty() ? 0 : failResult;
        }
        const auto b = std::uint8_t(queue.front());
        queue.remove(0, 1);
        *static_cast<std::uint8_t *>(buffer) = b;
        trace_ << QStringLiteral("read ") + Hex(b);
        return 1;
    }

private:
    QStringList &trace_;
};

// The window as the receiver sees it: records the list (newest first) and every label text.
class RecordingSink : public RxSink
{
public:
    explicit RecordingSink(QStringList &trace) : trace_(trace) {}

    QStringList lines; // as the list shows them, newest at 0
    QStringList decodings;
    bool refuseInsert = false;
    bool refuseStatus = false;

    void InsertLine(const std::uint8_t *bytes, std::size_t count) override
    {
        // Refusing before anything is recorded means that a refused line shows up neither in lines
        // nor in the trace.
        if (refuseInsert)
            throw InsertRefused();
        const QString line =
            Text(HexLine(std::string_view(reinterpret_cast<const char *>(bytes), count)));
        lines.prepend(line);
        trace_ << QStringLiteral("line") + line;
    }
    void SetStatusText(const StatusItemRow &item, std::string_view text) override
    {
        // Status texts are refused with the same exception type as lines, so the tests tell the
        // two cases apart by what was listed.
        if (refuseStatus)
            throw InsertRefused();
        const QString entry = QString::fromLatin1(item.label) + '=' + Text(text);
        decodings << entry;
        trace_ << QStringLiteral("status ") + entry;
    }

private:
    QStringList &trace_;
};

// The trace must stay the first member. Members are initialised in the order they are declared,
// and source and sink both take a reference to it.
struct Rig {
    QStringList trace;
    FormState state;
    ScriptedSource source{trace};
    RecordingSink sink{trace};

    // One OnRxChar event with these bytes newly arrived.
    void event(const QByteArray &bytes)
    {
        // New bytes join the end of the queue, so whatever an earlier call left unread is still
        // delivered first.
        source.queue += bytes;
        call();
    }
    // Whatever a call ends with, RxLine is the text of RxBytes.
    void call()
    {
        source.countsThisCall = 0;
        // The check runs on both ways out of the handler, and the bare throw passes the original
        // exception on unchanged. If the check itself fails, its std::logic_error takes over and
        // the test that expected the scripted exception fails.
        try {
            Comm1RxChar(state, source, sink);
        } catch (...) {
            checkLineForms();
            throw;
        }
        checkLineForms();
    }
    void checkLineForms() const
    {
        // The receiver keeps the open frame twice, as bytes and as text. A path that changes or
        // clears only one of them is caught here after any call.
        if (HexLine(state.RxBytes) != state.RxLine)
            throw std::logic_error("RxLine is not the text of RxBytes: \"" + state.RxLine + "\"");
    }
    QByteArray frame() const
    {
        // The buffer holds one std::int32_t per position. All positions are returned, not only
        // those below RxIndex, so leftovers of earlier frames are visible.
        QByteArray out;
        for (std::int32_t v : state.RxFrame)
            out.append(char(v));
        return out;
    }
};

QByteArray B(const char *text)
{
    // This form stops at the first NUL; content with a zero byte needs the overload that takes a
    // size.
    return QByteArray(text);
}
QByteArray B(const char *bytes, int size)
{
    return QByteArray(bytes, size);
}

// The first two characters are the item in hex digits, the fourth and fifth are the value, and
// 0xFF ends the frame: "03 09" is item 3, value 9. In these literals \xFF stands last because a
// hex escape swallows any hex digits that follow it; where content follows, the literal is split.
const QByteArray kPlay = B("03 09\xFF");     // Play_Mode "Play"
const QByteArray kTrayOpen = B("01 00\xFF"); // Tray_Status "Open"

} // namespace

// Each test drives a fresh Rig, which feeds bytes through the scripted source into Comm1RxChar and
// collects what reaches the recording sink. The checks then compare the list, the status texts and
// the receive state, or the shared trace where the order of calls matters.
class tst_Receiver : public QObject
{
    Q_OBJECT

private slots:
    void receive_data();
    void receive();
    void nothingListedBeforeTerminator();
    void onePassPerFrameLineBeforeDecoding();
    void bytesArrivingDuringTheCallAreTaken();
    void frameBufferNeverCleared();
    void overlongFrameNeverWritesPastTheBuffer();

    void sourceFailures_data();
    void sourceFailures();
    void throwingRead_data();
    void throwingRead();
    void failingInsertLeavesTheReceiverIdle();
    void failingStatusTextStillResetsTheIndex();

    void steadyFloodKeepsTheLineBuffer();
    void hugeFrameBufferIsGivenBack();
};

void tst_Receiver::receive_data()
{
    // Each entry of the list is one event, and all events of a row go to the same receiver, so the
    // state left by one is the start of the next.
    QTest::addColumn<QList<QByteArray>>("events");
    QTest::addColumn<QStringList>("lines"); // newest first
    QTest::addColumn<QStringList>("decodings");
    QTest::addColumn<int>("rxIndex");
    QTest::addColumn<QString>("rxLine");
    QTest::addColumn<int>("statusItem");
    QTest::addColumn<int>("statusValue");

    const QString playLine = " 30 33 20 30 39 FF";
    QTest::newRow("whole frame in one event") << QList<QByteArray>{kPlay} << QStringList{playLine}
                                              << QStringList{"Play_Mode=Play"} << 0 << "" << 3 << 9;
    // The frame is split at places that have no meaning in its format. Index and line must survive
    // between events for the result to equal that of the single event above.
    QTest::newRow("same frame in three events of two bytes")
        << QList<QByteArray>{B("03"), B(" 0"), B("9\xFF")} << QStringList{playLine}
        << QStringList{"Play_Mode=Play"} << 0 << "" << 3 << 9;
    // The three bytes of the open frame stay behind as index 3 and the text " 30 32 20".
    // StatusItem and StatusValue still belong to the last complete frame.
    QTest::newRow("two frames and half a third in one event")
        << QList<QByteArray>{kTrayOpen + kPlay + B("02 ")}
        << QStringList{playLine, " 30 31 20 30 30 FF"}
        << QStringList{"Tray_Status=Open", "Play_Mode=Play"} << 3 << " 30 32 20" << 3 << 9;
    QTest::newRow("half frame completed by the next event")
        << QList<QByteArray>{kTrayOpen + B("02 "), B("04\xFF")}
        << QStringList{" 30 32 20 30 34 FF", " 30 31 20 30 30 FF"}
        << QStringList{"Tray_Status=Open", "Disc_Type=DVD"} << 0 << "" << 2 << 4;
    // 0xFF at position 0, zeros elsewhere: item 16 x 200 + (0 - 0x37).
    QTest::newRow("lone terminator on a fresh buffer")
        << QList<QByteArray>{B("\xFF")} << QStringList{" FF"} << QStringList{} << 0 << ""
        << 16 * 200 - 0x37 << -16 * 0x37 - 0x37;
    // Only position 0 is overwritten by 0xFF. Position 1 still holds '7', so the item is 16 x 200
    // + 7 = 3207, and the value 0x12 is left over from the first frame. No status text is expected
    // for such an item.
    QTest::newRow("lone terminator after a frame decodes what is left")
        << QList<QByteArray>{B("07 12\xFF"), B("\xFF")} << QStringList{" FF", " 30 37 20 31 32 FF"}
        << QStringList{"Title_Number=12"} << 0 << "" << 16 * 200 + 7 << 0x12;
    // The size is needed because of the zero byte. Characters that are not digits have 0x37
    // subtracted, so 0x00 gives -55 and 0x0A gives -45: the item is 16 x -55 - 45 = -925.
    QTest::newRow("zero and line feed are content")
        << QList<QByteArray>{B("\x00\x0A\xFF", 3)} << QStringList{" 00 0A FF"} << QStringList{} << 0
        << "" << 16 * -0x37 + (0x0A - 0x37) << 16 * -0x37 - 0x37; // positions 3 and 4 still zero
    // The terminator takes the tenth and last position, the longest frame that fits the buffer
    // completely.
    QTest::newRow("frame of exactly ten bytes")
        << QList<QByteArray>{B("0B 59abcd\xFF")} << QStringList{" 30 42 20 35 39 61 62 63 64 FF"}
        << QStringList{"Seconds_Number=59"} << 0 << "" << 11 << 0x59;
    QTest::newRow("two frames in two events")
        << QList<QByteArray>{kTrayOpen, kPlay} << QStringList{playLine, " 30 31 20 30 30 FF"}
        << QStringList{"Tray_Status=Open", "Play_Mode=Play"} << 0 << "" << 3 << 9;

    const QByteArray overlong = B("05 1B abcdefghijklmnopqr\xFF"); // 25 bytes
    // Bytes beyond the buffer must not disturb the frame behind them: the second frame starts
    // again at position 0 and decodes as usual.
    QTest::newRow("overlong frame then a normal one")
        << QList<QByteArray>{overlong + kPlay} << QStringList{playLine, LineOf(overlong)}
        << QStringList{"Power_Status=Power On", "Play_Mode=Play"} << 0 << "" << 3 << 9;
    // The pieces have 8, 8 and 9 bytes. The buffer fills up within the second, so the third begins
    // with an index already at its limit.
    QTest::newRow("overlong frame in pieces")
        << QList<QByteArray>{overlong.left(8), overlong.mid(8, 8), overlong.mid(16)}
        << QStringList{LineOf(overlong)} << QStringList{"Power_Status=Power On"} << 0 << "" << 5
        << 0x1B;
    // The index stops at 10 while the line goes on to all 14 bytes. Without a terminator nothing
    // is decoded, so item and value stay 0.
    QTest::newRow("overlong frame still open keeps every byte in its line")
        << QList<QByteArray>{B("0123456789ABCD")} << QStringList{} << QStringList{} << 10
        << LineOf(B("0123456789ABCD")) << 0 << 0;
    QTest::newRow("empty events change nothing")
        << QList<QByteArray>{B(""), B("03"), B(""), B(" 09\xFF"), B("")} << QStringList{playLine}
        << QStringList{"Play_Mode=Play"} << 0 << "" << 3 << 9;
}

void tst_Receiver::receive()
{
    QFETCH(QList<QByteArray>, events);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, decodings);
    QFETCH(int, rxIndex);
    QFETCH(QString, rxLine);
    QFETCH(int, statusItem);
    QFETCH(int, statusValue);

    Rig rig;
    for (const QByteArray &e : events)
        rig.event(e);

    QCOMPARE(rig.sink.lines, lines);
    QCOMPARE(rig.sink.decodings, decodings);
    QCOMPARE(rig.state.RxIndex, rxIndex);
    QCOMPARE(Text(rig.state.RxLine), rxLine);
    QCOMPARE(rig.state.StatusItem, statusItem);
    QCOMPARE(rig.state.StatusValue, statusValue);
    // A completed frame implies an empty line; the reverse need not hold, as a receiver that has
    // seen no byte also has an empty line.
    QVERIFY(!rig.state.FrameComplete || rxLine.isEmpty());
    QVERIFY(rig.source.queue.isEmpty());
}

void tst_Receiver::nothingListedBeforeTerminator()
{
    Rig rig;
    // Index and line grow with each event, while list and status texts stay empty until 0xFF
    // arrives.
    rig.event(B("03"));
    QVERIFY(rig.sink.lines.isEmpty());
    QVERIFY(rig.sink.decodings.isEmpty());
    QCOMPARE(rig.state.RxIndex, 2);
    QCOMPARE(Text(rig.state.RxLine), QStringLiteral(" 30 33"));
    QVERIFY(!rig.state.FrameComplete);

    rig.event(B(" 0"));
    QVERIFY(rig.sink.lines.isEmpty());
    QCOMPARE(rig.state.RxIndex, 4);
    QCOMPARE(Text(rig.state.RxLine), QStringLiteral(" 30 33 20 30"));

    rig.event(B("9\xFF"));
    QCOMPARE(rig.sink.lines, QStringList{" 30 33 20 30 39 FF"});
    QCOMPARE(rig.sink.decodings, QStringList{"Play_Mode=Play"});
    QCOMPARE(rig.state.RxIndex, 0);
    QVERIFY(rig.state.RxLine.empty());
    QVERIFY(rig.state.FrameComplete); // set in the pass that read the terminator
}

void tst_Receiver::onePassPerFrameLineBeforeDecoding()
{
    Rig rig;
    // The first count of 15 is 6 + 6 + 3 bytes, yet the pass stops at the first terminator. The
    // next count, 9, is asked twice: once after the frame and once more before the reading goes
    // on. The last pass uses up its 3 bytes without a terminator, and the count of 0 ends the
    // call.
    rig.event(kTrayOpen + kPlay + B("02 "));
    const QStringList expected = {
        "count 15",
        "read 30",
        "read 31",
        "read 20",
        "read 30",
        "read 30",
        "read FF",
        "line 30 31 20 30 30 FF",
        "status Tray_Status=Open",
        "count 9",
        "count 9",
        "read 30",
        "read 33",
        "read 20",
        "read 30",
        "read 39",
        "read FF",
        "line 30 33 20 30 39 FF",
        "status Play_Mode=Play",
        "count 3",
        "count 3",
        "read 30",
        "read 32",
        "read 20",
        "count 0",
    };
    QCOMPARE(rig.trace, expected);
}

void tst_Receiver::bytesArrivingDuringTheCallAreTaken()
{
    Rig rig;
    // The first count sees only the 6 bytes of the first frame. The second frame joins at the
    // following count, so it is handled only if the handler asks again instead of trusting its
    // first answer.
    rig.source.arrivesDuringCall = kPlay;
    rig.event(kTrayOpen);
    // The extra parentheses are needed because the preprocessor would take the comma inside the
    // braces as one between macro arguments.
    QCOMPARE(rig.sink.lines, (QStringList{" 30 33 20 30 39 FF", " 30 31 20 30 30 FF"}));
    QCOMPARE(rig.sink.decodings, (QStringList{"Tray_Status=Open", "Play_Mode=Play"}));
    QVERIFY(rig.source.queue.isEmpty());
}

void tst_Receiver::frameBufferNeverCleared()
{
    Rig rig;
    rig.event(B("0B 59abcd\xFF"));
    QCOMPARE(rig.frame(), B("0B 59abcd\xFF"));
    rig.event(B("01\xFF"));
    // The short frame overwrites positions 0 to 2 only; the decoder read 3 and 4 as left.
    QCOMPARE(rig.frame(), B("01\xFF"
                            "59abcd\xFF"));
    // "01" selects the tray item, but its value comes from the '5' and '9' of the earlier frame,
    // so 0x59 is decoded and shown as "Close".
    QCOMPARE(rig.sink.decodings, (QStringList{"Seconds_Number=59", "Tray_Status=Close"}));
    QCOMPARE(rig.state.StatusValue, 0x59);
}

void tst_Receiver::overlongFrameNeverWritesPastTheBuffer()
{
    // Bytes after the tenth go to the line only; what lies behind RxFrame stays untouched.
    Rig rig;
    rig.state.RxIndex = 0;
    const std::int32_t statusBefore = rig.state.StatusValue;
    const QByteArray body = QByteArray(40, 'x');
    rig.event(B("09 42") + body);
    // Five bytes of header and five of the forty x fill the buffer; the index then stays at
    // kFrameCapacity however many bytes follow.
    QCOMPARE(rig.state.RxIndex, kFrameCapacity);
    QCOMPARE(rig.frame(), B("09 42xxxxx"));
    QCOMPARE(rig.state.StatusValue, statusBefore);
    // The line takes three characters per byte, a blank and two digits, so 45 bytes make 135
    // characters.
    QCOMPARE(rig.state.RxLine.size(), std::size_t(3 * (5 + body.size())));
    QVERIFY(!rig.state.FrameComplete);

    rig.event(B("\xFF"));
    QCOMPARE(rig.sink.lines, QStringList{LineOf(B("09 42") + body + B("\xFF"))});
    // Completion depends on the terminator being read, not on finding it in the buffer, so the
    // frame is decoded although 0xFF was not stored there.
    QCOMPARE(rig.sink.decodings, QStringList{"Hours_Number=42"});
    QCOMPARE(rig.frame(), B("09 42xxxxx")); // the terminator had no room either
    QCOMPARE(rig.state.RxIndex, 0);
}

void tst_Receiver::sourceFailures_data()
{
    QTest::addColumn<QByteArray>("queued");
    QTest::addColumn<QList<int>>("countAnswers");
    QTest::addColumn<int>("failReadAt");
    QTest::addColumn<int>("failResult");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<int>("rxIndex");
    QTest::addColumn<int>("lines");

    // A negative count must end the call before any read. The queued bytes stay where they are for
    // the second call of the test.
    QTest::newRow("closed port answers -1")
        << kPlay << QList<int>{-1} << -1 << 0 << QStringList{"count -1"} << 0 << 0;
    QTest::newRow("count far below zero")
        << kPlay << QList<int>{-1000000} << -1 << 0 << QStringList{"count -1000000"} << 0 << 0;
    // kRealCount lets the first frame through before the scripted -1 takes effect. That frame is
    // listed and decoded normally and the second one stays queued.
    QTest::newRow("port closes after the first frame")
        << kTrayOpen + kPlay << QList<int>{kRealCount, -1} << -1 << 0
        << QStringList{"count 12",
                       "read 30",
                       "read 31",
                       "read 20",
                       "read 30",
                       "read 30",
                       "read FF",
                       "line 30 31 20 30 30 FF",
                       "status Tray_Status=Open",
                       "count -1"}
        << 0 << 1;
    // After a read that brings nothing the handler returns at once and does not ask for the count
    // again, so the trace ends there.
    QTest::newRow("short read at the first byte")
        << kPlay << QList<int>{} << 0 << 0 << QStringList{"count 6", "read none"} << 0 << 0;
    QTest::newRow("short read in the middle of a frame")
        << kPlay << QList<int>{} << 3 << 0
        << QStringList{"count 6", "read 30", "read 33", "read 20", "read none"} << 3 << 0;
    // An error result of -1 is treated like a short read: the byte taken in before it is kept and
    // the index stays at 1.
    QTest::newRow("read reports an error")
        << kPlay << QList<int>{} << 1 << -1 << QStringList{"count 6", "read 30", "read none"} << 1
        << 0;
    // The answer 5 is more than the two queued bytes, so the third read finds nothing. The handler
    // must go by the result of the read, not by the promised count.
    QTest::newRow("count promises more than is queued")
        << B("03") << QList<int>{5} << -1 << 0
        << QStringList{"count 5", "read 30", "read 33", "read none"} << 2 << 0;
}

void tst_Receiver::sourceFailures()
{
    QFETCH(QByteArray, queued);
    QFETCH(QList<int>, countAnswers);
    QFETCH(int, failReadAt);
    QFETCH(int, failResult);
    QFETCH(QStringList, trace);
    QFETCH(int, rxIndex);
    QFETCH(int, lines);

    Rig rig;
    rig.source.queue = queued;
    rig.source.countAnswers = countAnswers;
    rig.source.failReadAt = failReadAt;
    rig.source.failResult = failResult;
    rig.call(); // returns: no endless loop, no exception

    QCOMPARE(rig.trace, trace);
    QCOMPARE(rig.state.RxIndex, rxIndex);
    // This holds because the frames here are shorter than the buffer; beyond kFrameCapacity the
    // line would keep growing while the index stood still.
    QCOMPARE(rig.state.RxLine.size(), std::size_t(3 * rxIndex));
    QCOMPARE(rig.sink.lines.size(), lines);

    // Nothing was lost or invented: once the port behaves, every queued frame comes out whole.
    rig.source.failReadAt = -1;
    rig.source.countAnswers.clear();
    rig.call();
    QStringList expected;
    // Splitting removes the 0xFF, so it is added again for each part, and prepending gives the
    // newest-first order of the list. The empty part behind a final terminator is skipped.
    for (const QByteArray &frame : queued.split('\xFF')) {
        if (!frame.isEmpty())
            expected.prepend(LineOf(frame + '\xFF'));
    }
    // The loop has treated the unfinished rest as a frame, and as the last part it stands first,
    // so it is taken out again. With no terminator at all lastIndexOf gives -1, and mid(0) is the
    // whole text.
    if (!queued.endsWith('\xFF')) { // an unfinished frame stays in the receive state
        expected.removeFirst();
        QCOMPARE(Text(rig.state.RxLine), LineOf(queued.mid(queued.lastIndexOf('\xFF') + 1)));
    }
    QCOMPARE(rig.sink.lines, expected);
}

void tst_Receiver::throwingRead_data()
{
    QTest::addColumn<int>("throwAt");
    QTest::newRow("first byte") << 0;
    QTest::newRow("middle of the frame") << 3;
    QTest::newRow("the terminator") << 5;
}

void tst_Receiver::throwingRead()
{
    QFETCH(int, throwAt);
    Rig rig;
    // Known leftovers make it visible which positions the interrupted frame has overwritten.
    rig.event(B("0B 59abcd\xFF")); // leaves its bytes in the buffer
    const QByteArray frameBefore = rig.frame();
    rig.trace.clear();
    rig.sink.lines.clear();

    // Read numbers run on from the first frame, so the offset is added to the reads already made.
    // The throwing read is counted as well, which is why the later call passes this number without
    // another throw.
    rig.source.throwReadAt = rig.source.reads + throwAt;
    rig.source.queue = kPlay;
    QVERIFY_THROWS_EXCEPTION(ReadRefused, rig.call());

    // As before that byte: the bytes before it are taken in, nothing is listed.
    QCOMPARE(rig.state.RxIndex, throwAt);
    QCOMPARE(Text(rig.state.RxLine), LineOf(kPlay.left(throwAt)));
    // With throwAt 3 the buffer begins with "03 " and goes on with "59abcd" and the old
    // terminator: just the positions read so far have changed.
    QCOMPARE(rig.frame(), kPlay.left(throwAt) + frameBefore.mid(throwAt));
    QVERIFY(rig.sink.lines.isEmpty());
    // The handler makes no further call to port or window after the exception.
    QCOMPARE(rig.trace.last(), QStringLiteral("read throws"));

    // The byte that could not be read is still queued; the frame completes with the next event.
    rig.call();
    QCOMPARE(rig.sink.lines, QStringList{LineOf(kPlay)});
    QCOMPARE(rig.state.RxIndex, 0);
}

void tst_Receiver::failingInsertLeavesTheReceiverIdle()
{
    Rig rig;
    rig.sink.refuseInsert = true;
    // Both frames are queued, but the exception ends the call at the first. The second stays in
    // the queue for the call below.
    rig.source.queue = kTrayOpen + kPlay;
    QVERIFY_THROWS_EXCEPTION(InsertRefused, rig.call());
    // Index and line must be reset even though the insert threw. The decoder has not run, so the
    // status of that frame is lost along with its line.
    QCOMPARE(rig.state.RxIndex, 0);
    QVERIFY(rig.state.RxLine.empty());
    QVERIFY(rig.sink.decodings.isEmpty());

    // The next frame is listed on its own, not glued to the one that could not be listed.
    rig.sink.refuseInsert = false;
    rig.call();
    QCOMPARE(rig.sink.lines, QStringList{LineOf(kPlay)});
    QCOMPARE(rig.sink.decodings, QStringList{"Play_Mode=Play"});
}

void tst_Receiver::failingStatusTextStillResetsTheIndex()
{
    Rig rig;
    // The line is inserted before the status text is set, so the frame is already listed when this
    // failure strikes, and the receiver must still be ready for a new frame afterwards.
    rig.sink.refuseStatus = true;
    rig.source.queue = kPlay;
    QVERIFY_THROWS_EXCEPTION(InsertRefused, rig.call());
    QCOMPARE(rig.sink.lines, QStringList{LineOf(kPlay)});
    QCOMPARE(rig.state.RxIndex, 0);
    QVERIFY(rig.state.RxLine.empty());
}

void tst_Receiver::steadyFloodKeepsTheLineBuffer()
{
    // The line buffer is set up once; frames of ordinary length never make it grow again.
    Rig rig;
    // One frame first, so that the buffers have been set up before their capacity and address are
    // noted.
    rig.event(kPlay);
    const std::size_t capacity = rig.state.RxLine.capacity();
    QVERIFY(capacity >= std::size_t(3 * kFrameCapacity));
    const char *storage = rig.state.RxLine.data();
    const std::size_t bytesCapacity = rig.state.RxBytes.capacity();
    QVERIFY(bytesCapacity >= std::size_t(kFrameCapacity));
    const char *bytesStorage = rig.state.RxBytes.data();
    QByteArray flood;
    // Frames of 6 and 10 bytes alternate, up to the full buffer length, and all of them arrive in
    // a single event. The list then holds these 1000 and the one from before.
    for (int i = 0; i < 1000; ++i)
        flood += (i % 2) ? B("0B 59abcd\xFF") : kTrayOpen;
    rig.event(flood);
    QCOMPARE(rig.sink.lines.size(), 1001);
    QCOMPARE(rig.state.RxLine.capacity(), capacity);
    // Equal capacity alone would not rule out a new allocation of the same size, so the address is
    // compared too. The cast to void pointers makes QCOMPARE compare addresses, not the characters
    // behind them.
    QCOMPARE(static_cast<const void *>(rig.state.RxLine.data()),
             static_cast<const void *>(storage));
    QCOMPARE(rig.state.RxBytes.capacity(), bytesCapacity);
    QCOMPARE(static_cast<const void *>(rig.state.RxBytes.data()),
             static_cast<const void *>(bytesStorage));
}

void tst_Receiver::hugeFrameBufferIsGivenBack()
{
    Rig rig;
    rig.event(QByteArray(100000, 'x') + B("\xFF"));
    // Every byte is listed, however long the frame: 100001 bytes with three characters each.
    QCOMPARE(rig.sink.lines.first().size(), 3 * 100001);
    // The line needed 300003 characters and the byte buffer 100001, so capacities below 100000
    // show that the storage was released once the frame was done.
    QVERIFY(rig.state.RxLine.capacity() < 100000);
    QVERIFY(rig.state.RxBytes.capacity() < 100000);
    // An ordinary frame afterwards shows that the receiver still works with the buffers it has
    // after the release.
    rig.event(kPlay);
    QCOMPARE(rig.sink.lines.first(), LineOf(kPlay));
}

// No window is created, since the sink stands in for it, so a main without a GUI application is
// enough.
QTEST_GUILESS_MAIN(tst_Receiver)
#include "tst_receiver.moc"
