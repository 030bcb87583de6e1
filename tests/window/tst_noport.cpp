// The console with no port: the warning at start-up and the error box for every key press, with
// the codes of the system the program runs on. Needs no device, so it runs on every system.
#include "form_child.h"
#include "mainwindow.h"
#include "recording_boxes.h"
#include "tcomm.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace
{

// A name that no system has as a serial device.
const QString kMissingPort = QStringLiteral("Com9999");

// What the system answers for an operation on a handle that is not open, and for opening a
// device that does not exist.
#ifdef Q_OS_WIN
constexpr int kInvalidHandle = 6; // ERROR_INVALID_HANDLE
constexpr int kNoSuchDevice = 2;  // ERROR_FILE_NOT_FOUND
#else
constexpr int kInvalidHandle = 9; // EBADF
constexpr int kNoSuchDevice = 2;  // ENOENT
#endif

QString ErrorText(const std::function<void()> &action, int *code)
{
    try {
        action();
    } catch (const ECommError &error) {
        *code = error.Code();
        return QString::fromStdString(error.what());
    }
    return QString();
}

} // namespace

class tst_NoPort : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void portNeverOpenedRefusesTransfers();
    void missingPortStaysClosed();
    void startWithoutDeviceWarnsBeforeShowing();
    void writeWithoutPortShowsWriteError();
};

void tst_NoPort::portNeverOpenedRefusesTransfers()
{
    TComm comm;
    QVERIFY(!comm.Enabled());
    int code = 0;
    const unsigned char key = 0xC9;
    QCOMPARE(ErrorText([&] { comm.Write(&key, 1); }, &code),
             QStringLiteral("Write error (Error: %1) ").arg(kInvalidHandle));
    QCOMPARE(code, kInvalidHandle);
    char c = 0;
    QCOMPARE(ErrorText([&] { comm.Read(&c, 1); }, &code),
             QStringLiteral("Read error (Error: %1) ").arg(kInvalidHandle));
    QCOMPARE(code, kInvalidHandle);
    QCOMPARE(comm.InQueCount(), -1);
}

void tst_NoPort::missingPortStaysClosed()
{
    TComm comm;
    comm.SetDeviceName(kMissingPort);
    comm.Open(); // raises nothing
    QVERIFY(!comm.Enabled());
    QCOMPARE(comm.LastOpenError(), kNoSuchDevice);
}

void tst_NoPort::startWithoutDeviceWarnsBeforeShowing()
{
    RecordingBoxes boxes;
    TForm1 form(kMissingPort);
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].kind, RecordingBoxes::WarningBox);
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("not found this device \r") + kMissingPort);
    QVERIFY(!form.isVisible());
    QVERIFY(!form.Comm1().Enabled());

    form.show();
    QVERIFY(child<QRadioButton>(form, "RadioButton1")->isChecked());
    QVERIFY(!child<QGroupBox>(form, "GroupBox1")->isEnabled());
    QVERIFY(!child<QPushButton>(form, "Button1")->isEnabled());
    for (const char *name :
         {"Tray_Status", "Disc_Type", "Play_Mode", "PCB_Status", "Power_Status", "Repeat_Status",
          "Title_Number", "Chapter_Number", "Hours_Number", "Minutes_Number", "Seconds_Number"})
        QCOMPARE(child<QLabel>(form, name)->text(), QStringLiteral("Unknown"));
    QCOMPARE(form.FormState().ComboCount, 0);
    QCOMPARE(form.FormState().RxIndex, 0);
}

void tst_NoPort::writeWithoutPortShowsWriteError()
{
    RecordingBoxes boxes;
    TForm1 form(kMissingPort);
    boxes.takeAll();
    form.show();
    QTest::mouseClick(child<QToolButton>(form, "SpeedButton4"), Qt::LeftButton);
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].kind, RecordingBoxes::ErrorBox);
    // No full stop: the message ends in a blank.
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("Write error (Error: %1) ").arg(kInvalidHandle));
    // The window goes on: the next press gives the same box, nothing else.
    QTest::mouseClick(child<QToolButton>(form, "SpeedButton4"), Qt::LeftButton);
    QCOMPARE(boxes.boxes.size(), 2);
}

QTEST_MAIN(tst_NoPort)
#include "tst_noport.moc"
