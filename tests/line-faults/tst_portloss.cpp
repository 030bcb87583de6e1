// The player's end of the line goes away while the window has the port open (cable pulled,
// adapter unplugged): the window reports it once, does not spin, and works again as soon as the
// operator picks a port.
#include "form_child.h"
#include "framelist.h"
#include "mainwindow.h"
#include "player_threads.h"
#include "pty_pair.h"
#include "recording_boxes.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>

using namespace std::chrono_literals;

namespace
{

int errorBoxes(const RecordingBoxes &boxes)
{
    int n = 0;
    for (const auto &box : boxes.boxes)
        n += box.kind == RecordingBoxes::ErrorBox ? 1 : 0;
    return n;
}

// What happens between the loss and the moment the window first notices it.
enum class Before { Nothing, KeyPress, PartialFrame, Flood };

} // namespace

class tst_PortLoss : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lossIsReportedOnceWithoutSpinning_data();
    void lossIsReportedOnceWithoutSpinning();
};

void tst_PortLoss::lossIsReportedOnceWithoutSpinning_data()
{
    QTest::addColumn<int>("before");
    QTest::addRow("idle window") << int(Before::Nothing);
    QTest::addRow("key pressed before the loss is noticed") << int(Before::KeyPress);
    QTest::addRow("half a frame received before the loss") << int(Before::PartialFrame);
    QTest::addRow("lost in the middle of a frame flood") << int(Before::Flood);
}

void tst_PortLoss::lossIsReportedOnceWithoutSpinning()
{
    QFETCH(int, before);
    RecordingBoxes boxes;
    QVERIFY(boxes.boxes.isEmpty());
    auto lost = std::make_unique<PtyPair>();
    QVERIFY(lost->isOpen());
    TForm1 form(lost->slavePath());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.Comm1().Enabled());
    QVERIFY(boxes.boxes.isEmpty());

    switch (Before(before)) {
    case Before::Nothing:
        lost->closeMaster();
        break;
    case Before::KeyPress:
        // The press runs before the event loop has seen the hang-up: its write meets the dead
        // line.
        lost->closeMaster();
        child<QAbstractButton>(form, "SpeedButton4")->click();
        break;
    case Before::PartialFrame:
        QVERIFY(lost->write(QByteArray("03 ")));
        QTRY_COMPARE(form.FormState().RxIndex, 3);
        lost->closeMaster();
        break;
    case Before::Flood: {
        // The player floods, and its end vanishes while frames are still pouring in.
        PlayerWriter writer(lost->masterFd(), StatusFrames(200000));
        QTRY_VERIFY_WITH_TIMEOUT(form.ListModel().lineCount() > 1000, 60000);
        writer.stop();
        QVERIFY(writer.waitFinished(10s));
        lost->closeMaster();
        break;
    }
    }

    // One report of the loss, and the port is closed.
    QTRY_VERIFY_WITH_TIMEOUT(!form.Comm1().Enabled(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(errorBoxes(boxes) >= 1, 10000);
    QCOMPARE(boxes.boxes[0].kind, RecordingBoxes::ErrorBox);

    // No storm and no busy loop afterwards: the event loop idles.
    const std::int64_t cpuBefore = ProcessCpuNs();
    const std::int64_t wallBefore = MonotonicNs();
    {
        // A plain event loop: QTest::qWait() would wake every few milliseconds by itself.
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const double cpuMs = double(ProcessCpuNs() - cpuBefore) / 1e6;
    const double wallMs = double(MonotonicNs() - wallBefore) / 1e6;
    qInfo("CPU time over %.0f ms after the loss: %.1f ms", wallMs, cpuMs);
    for (const auto &box : boxes.boxes) {
        qInfo() << "box:" << box.kind << box.text;
        // A hang-up leaves a stale "try again" errno behind; it must not be reported as the
        // reason, which would tell the operator that the port is merely busy.
        QVERIFY2(!box.text.contains(QString::fromLocal8Bit(std::strerror(EAGAIN))),
                 qPrintable(box.text));
        QVERIFY2(!box.text.contains(QStringLiteral("(Error: %1)").arg(EAGAIN)),
                 qPrintable(box.text));
    }
    QVERIFY2(cpuMs < 0.05 * wallMs, qPrintable(QStringLiteral("%1 ms CPU").arg(cpuMs)));
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(!form.Comm1().Enabled());
    lost.reset();

    // The operator picks a port again (pasting its name is one change): keys and status frames
    // work on it.
    boxes.takeAll();
    PtyPair again;
    QVERIFY(again.isOpen());
    auto *device = child<QComboBox>(form, "Device");
    device->lineEdit()->selectAll();
    device->lineEdit()->insert(again.slavePath());
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(form.Comm1().Enabled());
    QCOMPARE(form.Comm1().DeviceName(), again.slavePath());

    QTest::mouseClick(child<QAbstractButton>(form, "SpeedButton47"), Qt::LeftButton);
    QCOMPARE(again.read(2s, 1), QByteArray(1, char(0xF7)));

    if (Before(before) == Before::Flood) {
        // What the lost line still held is gone, so the window may hold part of a frame: a
        // terminator lists it (as the first frame of the new port would), and the frames after
        // it start clean.
        const int lines = form.ListModel().lineCount();
        QVERIFY(again.write(QByteArray(1, char(0xFF))));
        QTRY_COMPARE(form.ListModel().lineCount(), lines + 1);
    }
    const int linesBefore = form.ListModel().lineCount();
    if (Before(before) == Before::PartialFrame) {
        // The frame begun on the lost port is completed by the new one.
        QVERIFY(again.write(QByteArray("0A\xFF", 3)));
        QTRY_COMPARE(form.ListModel().lineCount(), linesBefore + 1);
        QCOMPARE(form.ListModel().lineText(0), QStringLiteral(" 30 33 20 30 41 FF"));
    } else {
        QVERIFY(again.write(QByteArray("03 0A\xFF", 6)));
        QTRY_COMPARE(form.ListModel().lineCount(), linesBefore + 1);
    }
    QCOMPARE(child<QLabel>(form, "Play_Mode")->text(), QStringLiteral("Stop"));
    QVERIFY(again.write(QByteArray("0B 42\xFF", 6)));
    // The line first: the flood may have left the seconds at 42 already, so the label alone
    // can't tell that this frame has arrived.
    QTRY_COMPARE(form.ListModel().lineCount(), linesBefore + 2);
    QCOMPARE(child<QLabel>(form, "Seconds_Number")->text(), QStringLiteral("42"));
    QCOMPARE(form.FormState().RxIndex, 0);
    QVERIFY(boxes.boxes.isEmpty());
}

QTEST_MAIN(tst_PortLoss)
#include "tst_portloss.moc"
