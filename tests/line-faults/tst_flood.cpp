// The player floods the line as fast as the pseudo-terminal takes bytes, from a thread of its own,
// while the window's event loop runs here: no byte is lost from the list, and the window still
// answers a key press in the middle of it.
#include "form_child.h"
#include "framelist.h"
#include "mainwindow.h"
#include "player_threads.h"
#include "window_on_pty.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

using namespace std::chrono_literals;

namespace
{

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

constexpr int kFrames = 1000000;

} // namespace

class tst_Flood : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void nothingIsLostAndKeysStillWork_data();
    void nothingIsLostAndKeysStillWork();
};

void tst_Flood::nothingIsLostAndKeysStillWork_data()
{
    QTest::addColumn<QByteArray>("flood");
    QTest::addColumn<QString>("secondsLabel"); // Seconds_Number afterwards; empty: not looked at
    QTest::addRow("10 MB of random bytes") << randomBytes(10 * 1024 * 1024, 20240607) << QString();
    // Frame i reports item i % 11 + 1 with value i % 100: the last Seconds frame is the last i
    // with i % 11 == 10.
    int lastSeconds = kFrames - 1;
    while (lastSeconds % 11 != 10)
        --lastSeconds;
    QTest::addRow("1,000,000 six-byte status frames")
        << StatusFrames(kFrames) << QString::number(lastSeconds % 100);
}

void tst_Flood::nothingIsLostAndKeysStillWork()
{
    QFETCH(QByteArray, flood);
    QFETCH(QString, secondsLabel);
    const auto terminators = int(flood.count(char(0xFF)));
    QVERIFY(terminators > 1000);

    WindowOnPty window;
    QVERIFY(window.ready());
    TForm1 &form = *window.form;
    PtyPair &pty = window.pty;
    RecordingBoxes &boxes = window.boxes;
    auto *key = keyButton(form, 47);

    PlayerReader reader(pty.masterFd());
    const std::int64_t cpuStart = ProcessCpuNs();
    PlayerWriter writer(pty.masterFd(), flood);

    // A key press once the flood is well under way.
    QTRY_VERIFY_WITH_TIMEOUT(form.ListModel().lineCount() >= terminators / 10, 120000);
    QVERIFY2(!writer.finished(), "the flood was over before the key was pressed");
    const std::int64_t clickNs = MonotonicNs();
    postClick(key);
    QTRY_VERIFY_WITH_TIMEOUT(reader.count() >= 1, 30000);
    const auto arrival = reader.arrivals().front();
    const double latencyMs = double(arrival.ns - clickNs) / 1e6;
    qInfo("key press during the flood: %.2f ms from the click to the byte at the player, "
          "%d of %d lines listed then",
          latencyMs, form.ListModel().lineCount(), terminators);
    QCOMPARE(int(arrival.byte), 0xF7);
    QVERIFY2(latencyMs < 2000, qPrintable(QStringLiteral("%1 ms").arg(latencyMs)));

    QTRY_VERIFY_WITH_TIMEOUT(writer.finished(), 600000);
    QVERIFY(writer.allWritten());
    QTRY_COMPARE_WITH_TIMEOUT(form.ListModel().lineCount(), terminators, 120000);
    const double seconds = double(MonotonicNs() - writer.startNs()) / 1e9;
    qInfo("%d lines from %lld bytes in %.1f s (%.0f lines/s), %.1f s of CPU", terminators,
          qlonglong(flood.size()), seconds, terminators / seconds,
          double(ProcessCpuNs() - cpuStart) / 1e9);
    QCOMPARE(reader.count(), std::size_t(1)); // the window sent nothing but the key

    // Every terminator ended exactly one line, holding every byte since the previous one, newest
    // on top.
    FrameListModel &list = form.ListModel();
    qsizetype begin = 0;
    for (int line = 0; line < terminators; ++line) {
        const qsizetype end = flood.indexOf(char(0xFF), begin) + 1;
        const int row = terminators - 1 - line;
        const QString expected = expectedHexLine(QByteArrayView(flood).sliced(begin, end - begin));
        if (list.lineText(row) != expected)
            QFAIL(qPrintable(QStringLiteral("row %1: \"%2\", expected \"%3\"")
                                 .arg(row)
                                 .arg(list.lineText(row).left(60), expected.left(60))));
        begin = end;
    }
    // The bytes after the last terminator wait for theirs.
    const qsizetype pending = flood.size() - begin;
    QCOMPARE(QString::fromStdString(form.FormState().RxLine),
             expectedHexLine(QByteArrayView(flood).sliced(begin, pending)));
    QCOMPARE(form.FormState().RxIndex, int(std::min<qsizetype>(pending, 10)));
    if (!secondsLabel.isEmpty())
        QCOMPARE(child<QLabel>(form, "Seconds_Number")->text(), secondsLabel);
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(form.Comm1().Enabled());
}

QTEST_MAIN(tst_Flood)
#include "tst_flood.moc"
