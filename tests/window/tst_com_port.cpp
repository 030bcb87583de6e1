// The Windows console on a COM port with the simulated player at its other end. Run by
// scripts/test-windows under Wine, which maps the COM ports onto the player's pseudo-terminal:
//   TREVALO_PLAYER_PORTS  the port names as the operator types them, comma-separated ("Com5,Com12")
//   TREVALO_PLAYER_LOG    the player's log file (a Windows path), where every byte it got is a line
//   TREVALO_HELD_PORT     a COM port whose other end takes nothing (a player that has stopped)
//   TREVALO_HANGUP_FILE   a file (a Windows path) whose creation hangs that port's line up
//   TREVALO_SECOND_READER_FILE  a file whose creation sets another program reading the player's
//                         line for a while; FILE.bytes is what it took, FILE.done appears when it
//                         has stopped
// On a Windows PC, point the first two at a COM port cabled to a running player and its log.
//
// The start-up warning for a COM port that does not exist, and the write error with Windows' code
// that follows it, are tst_noport's, which the lane runs under Wine as well.
#include "form_child.h"
#include "mainwindow.h"
#include "recording_boxes.h"
#include "tcomm.h"

#include "framelist.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <string>

#include <windows.h>

namespace
{

constexpr int kWaitMs = 10000;
// The Display key: the player answers it with every status it has.
constexpr int kDisplay = 32;
// Far longer than a close may take on a line that takes nothing (the write limit, then the
// driver's own time for an empty queue), and far shorter than a close that waits for the line.
constexpr qint64 kCloseHangMs = 10000;

// No COM port of this number is mapped: opening it must fail.
const QString kMissingPort = QStringLiteral("Com200");

// Wine reads the parity of a pseudo-terminal back as none, as it carries no parity bit, so the
// console's check of its line settings finds space parity refused and says so in the error box; the
// port stays open and sends all the same. A real COM port keeps the parity it is given: there no
// box is allowed.
bool UnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The boxes, less the one a pseudo-terminal under Wine brings at every open.
QStringList Boxes(RecordingBoxes &boxes)
{
    QStringList texts;
    for (const RecordingBoxes::Box &box : boxes.takeAll()) {
        if (UnderWine() && box.kind == RecordingBoxes::ErrorBox &&
            box.text == QStringLiteral("Error updating DataControlBlock (Error: 87) "))
            continue;
        texts << box.text;
    }
    return texts;
}

QStringList PlayerPorts()
{
    return qEnvironmentVariable("TREVALO_PLAYER_PORTS").split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QString PlayerLog()
{
    QFile file(qEnvironmentVariable("TREVALO_PLAYER_LOG"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The log's lines for the byte `byte` received, "rx 0xCC key 4 Open/Close".
int ReceivedLines(const QString &log, int byte)
{
    return log.count(QStringLiteral(" rx 0x%1 ").arg(QString::number(byte, 16).toUpper()));
}

// The console on a port as the operator starts it, its message boxes recorded.
struct ConsoleOnPort {
    RecordingBoxes boxes; // before the window: its start-up boxes are recorded too
    TForm1 form;

    explicit ConsoleOnPort(const QString &port) : form(port) {}

    // Shows the window once it has started quietly with its port open. Returns what went wrong,
    // empty when nothing did.
    QString show()
    {
        const QStringList startUp = Boxes(boxes);
        if (!startUp.isEmpty())
            return QStringLiteral("boxes at start-up: ") + startUp.join(QLatin1String(" | "));
        if (!form.Comm1().Enabled())
            return QStringLiteral("the port is not open");
        form.show();
        return QTest::qWaitForWindowExposed(&form) ? QString()
                                                   : QStringLiteral("the window was not shown");
    }
};

// Opens `port` with TComm's defaults; the parity refusal Wine gives for a pseudo-terminal leaves
// it open.
bool OpenPort(TComm &comm, const QString &port)
{
    comm.SetDeviceName(port);
    try {
        comm.Open();
    } catch (const ECommError &error) {
        if (!UnderWine())
            qWarning("%s", error.what());
    }
    return comm.Enabled();
}

// Opens `port` as another program would, for this process alone, and hands the handle to `use`.
bool WithOwnHandle(const QString &port, const std::function<bool(HANDLE)> &use)
{
    const std::wstring name = (QStringLiteral("\\\\.\\") + port.toUpper()).toStdWString();
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        qWarning("%s: error %lu", qPrintable(port), ::GetLastError());
        return false;
    }
    const bool ok = use(h);
    ::CloseHandle(h);
    return ok;
}

// The fields of a DCB the console's open changes or must leave as it found them.
QString Described(const DCB &dcb)
{
    return QStringLiteral("%1 baud, %2 bits, parity %3, stop %4, CTS %5, DSR %6, DTR %7, RTS %8, "
                          "XON/XOFF out %9 in %10")
        .arg(dcb.BaudRate)
        .arg(dcb.ByteSize)
        .arg(dcb.Parity)
        .arg(dcb.StopBits)
        .arg(dcb.fOutxCtsFlow)
        .arg(dcb.fOutxDsrFlow)
        .arg(dcb.fDtrControl)
        .arg(dcb.fRtsControl)
        .arg(dcb.fOutX)
        .arg(dcb.fInX);
}

} // namespace

class tst_ComPort : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keyClickReachesThePlayer_data();
    void keyClickReachesThePlayer();
    void pickingAMissingPortWarnsAndClosesThePort();
    void receivedFramesAreListedAndDecoded_data();
    void receivedFramesAreListedAndDecoded();
    void framesAfterASecondReaderStopsAreAllListed();
    void closePutsBackTheSettingsFound_data();
    void closePutsBackTheSettingsFound();
    void aPortAnotherProgramHoldsIsBusy();
    void aHeldLineTimesTheWriteOutAndNeverHoldsTheClose();
    void aLineThatHangsUpIsReportedLostOnce();
};

void tst_ComPort::keyClickReachesThePlayer_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("byte");
    const QStringList ports = PlayerPorts();
    if (ports.isEmpty())
        QSKIP("TREVALO_PLAYER_PORTS names no COM port with the player at its other end");
    // A different key per port, so that the player's log tells which port carried which click.
    const int keys[][2] = {{4, 0xCC}, {47, 0xF7}, {29, 0xE5}, {46, 0xF6}};
    for (int i = 0; i < ports.size(); ++i) {
        const auto &[key, byte] = keys[i % 4];
        QTest::addRow("%s key %d", qPrintable(ports[i]), key) << ports[i] << key << byte;
    }
}

void tst_ComPort::keyClickReachesThePlayer()
{
    QFETCH(QString, port);
    QFETCH(int, key);
    QFETCH(int, byte);
    const int before = ReceivedLines(PlayerLog(), byte);

    ConsoleOnPort console(port);
    const QString trouble = console.show();
    QVERIFY2(trouble.isEmpty(), qPrintable(trouble));
    QTest::mouseClick(keyButton(console.form, key), Qt::LeftButton);
    QCOMPARE(Boxes(console.boxes), QStringList());
    QVERIFY(
        QTest::qWaitFor([&] { return ReceivedLines(PlayerLog(), byte) == before + 1; }, kWaitMs));
}

void tst_ComPort::pickingAMissingPortWarnsAndClosesThePort()
{
    const QStringList ports = PlayerPorts();
    if (ports.isEmpty())
        QSKIP("TREVALO_PLAYER_PORTS names no COM port with the player at its other end");
    RecordingBoxes boxes;
    TForm1 form(ports.first());
    QVERIFY(form.Comm1().Enabled());
    QCOMPARE(Boxes(boxes), QStringList());
    // Pasted over the whole text, as the operator would: one change.
    QLineEdit *edit = child<QComboBox>(form, QStringLiteral("Device"))->lineEdit();
    edit->selectAll();
    edit->insert(kMissingPort);
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].kind, RecordingBoxes::WarningBox);
    QCOMPARE(Boxes(boxes), QStringList(QStringLiteral("Not found this device \r") + kMissingPort));
    QVERIFY(!form.Comm1().Enabled());
    // The port the window had is free again: back to it, it opens with no message.
    edit->selectAll();
    edit->insert(ports.first());
    QCOMPARE(Boxes(boxes), QStringList());
    QVERIFY(form.Comm1().Enabled());
}

void tst_ComPort::receivedFramesAreListedAndDecoded_data()
{
    QTest::addColumn<QString>("port");
    const QStringList ports = PlayerPorts();
    if (ports.isEmpty())
        QSKIP("TREVALO_PLAYER_PORTS names no COM port with the player at its other end");
    for (const QString &port : ports)
        QTest::addRow("%s", qPrintable(port)) << port;
}

void tst_ComPort::receivedFramesAreListedAndDecoded()
{
    QFETCH(QString, port);
    ConsoleOnPort console(port);
    const QString trouble = console.show();
    QVERIFY2(trouble.isEmpty(), qPrintable(trouble));
    auto *power = child<QLabel>(console.form, QStringLiteral("Power_Status"));
    QCOMPARE(power->text(), QStringLiteral("Unknown"));
    QCOMPARE(console.form.ListModel().lineCount(), 0);

    QTest::mouseClick(keyButton(console.form, kDisplay), Qt::LeftButton);
    // The player's report starts with the power and the board: both frames listed as they came,
    // and the power decoded into its label.
    QTRY_VERIFY_WITH_TIMEOUT(listLines(console.form).contains(frameLine("04 19")), kWaitMs);
    QVERIFY2(listLines(console.form).contains(frameLine("05 1B")),
             qPrintable(listLines(console.form).join(QLatin1Char('|'))));
    QCOMPARE(power->text(), QStringLiteral("Power On"));
    QCOMPARE(Boxes(console.boxes), QStringList());
}

void tst_ComPort::framesAfterASecondReaderStopsAreAllListed()
{
    const QStringList ports = PlayerPorts();
    const QString second = qEnvironmentVariable("TREVALO_SECOND_READER_FILE");
    if (ports.isEmpty() || second.isEmpty())
        QSKIP("TREVALO_PLAYER_PORTS and TREVALO_SECOND_READER_FILE name no line another program "
              "may read");
    ConsoleOnPort console(ports.first());
    const QString trouble = console.show();
    QVERIFY2(trouble.isEmpty(), qPrintable(trouble));

    QFile trigger(second);
    QVERIFY(trigger.open(QIODevice::WriteOnly));
    trigger.close();
    // The other program takes what it reads first of these reports; the console gets the rest.
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(keyButton(console.form, kDisplay), Qt::LeftButton);
        QTest::qWait(300);
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(second + QStringLiteral(".done")), kWaitMs);
    // Else this test would show nothing.
    QVERIFY2(QFileInfo(second + QStringLiteral(".bytes")).size() > 0,
             "the other program took no byte from the line");
    QTest::qWait(500); // what the player still sends of them
    console.form.ListModel().clear();

    // The line is the console's alone again: the whole report reaches the list.
    QTest::mouseClick(keyButton(console.form, kDisplay), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(listLines(console.form).contains(frameLine("06 22")), kWaitMs);
    QVERIFY2(listLines(console.form).contains(frameLine("04 19")),
             qPrintable(listLines(console.form).join(QLatin1Char('|'))));
    QVERIFY(console.form.Comm1().Enabled());
    QCOMPARE(Boxes(console.boxes), QStringList());
}

void tst_ComPort::closePutsBackTheSettingsFound_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("byteSize");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("dtrControl");
    QTest::addColumn<int>("rtsControl");
    QTest::newRow("9600 8N1, DTR and RTS on") << 9600 << 8 << int(ONESTOPBIT)
                                              << int(DTR_CONTROL_ENABLE) << int(RTS_CONTROL_ENABLE);
    QTest::newRow("19200 7N2, DTR and RTS off") << 19200 << 7 << int(TWOSTOPBITS)
                                                << int(DTR_CONTROL_DISABLE)
                                                << int(RTS_CONTROL_DISABLE);
    QTest::newRow("2400 8N1, RTS handshake") << 2400 << 8 << int(ONESTOPBIT)
                                             << int(DTR_CONTROL_ENABLE)
                                             << int(RTS_CONTROL_HANDSHAKE);
}

void tst_ComPort::closePutsBackTheSettingsFound()
{
    QFETCH(int, baud);
    QFETCH(int, byteSize);
    QFETCH(int, stopBits);
    QFETCH(int, dtrControl);
    QFETCH(int, rtsControl);
    const QString port = qEnvironmentVariable("TREVALO_HELD_PORT");
    if (port.isEmpty())
        QSKIP("TREVALO_HELD_PORT names no COM port this test may set");
    // What the system keeps of these settings is what the console finds.
    DCB found{};
    QVERIFY(WithOwnHandle(port, [&](HANDLE h) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(h, &dcb))
            return false;
        dcb.BaudRate = DWORD(baud);
        dcb.ByteSize = BYTE(byteSize);
        dcb.Parity = NOPARITY;
        dcb.StopBits = BYTE(stopBits);
        dcb.fDtrControl = DWORD(dtrControl);
        dcb.fRtsControl = DWORD(rtsControl);
        dcb.fOutxCtsFlow = rtsControl == RTS_CONTROL_HANDSHAKE;
        found.DCBlength = sizeof found;
        return ::SetCommState(h, &dcb) && ::GetCommState(h, &found);
    }));
    QCOMPARE(found.BaudRate, DWORD(baud));

    TComm comm;
    QVERIFY(OpenPort(comm, port));
    comm.Close();

    DCB after{};
    QVERIFY(WithOwnHandle(port, [&](HANDLE h) {
        after.DCBlength = sizeof after;
        return ::GetCommState(h, &after) != FALSE;
    }));
    QCOMPARE(Described(after), Described(found));
}

void tst_ComPort::aPortAnotherProgramHoldsIsBusy()
{
    const QString port = qEnvironmentVariable("TREVALO_HELD_PORT");
    if (port.isEmpty())
        QSKIP("TREVALO_HELD_PORT names no COM port this test may hold");
    bool opened = false;
    int error = 0;
    OpenFailure failure = OpenFailure::None;
    QVERIFY(WithOwnHandle(port, [&](HANDLE) {
        TComm comm;
        opened = OpenPort(comm, port);
        error = comm.LastOpenError();
        failure = comm.LastOpenFailure();
        return true;
    }));
    if (opened && UnderWine())
        QSKIP("Wine opens a COM port a second time while a handle with no sharing holds it; a "
              "Windows serial driver refuses that");
    QVERIFY(!opened);
    QCOMPARE(error, int(ERROR_ACCESS_DENIED));
    QVERIFY(failure == OpenFailure::Busy);
    // Let go, the port is the console's.
    TComm comm;
    QVERIFY(OpenPort(comm, port));
}

void tst_ComPort::aHeldLineTimesTheWriteOutAndNeverHoldsTheClose()
{
    const QString port = qEnvironmentVariable("TREVALO_HELD_PORT");
    if (port.isEmpty())
        QSKIP("TREVALO_HELD_PORT names no COM port whose other end takes nothing");
    TComm comm;
    QVERIFY(OpenPort(comm, port));
    // More than the line and the drivers on its way hold: the write can't finish.
    const QByteArray bytes(1024 * 1024, char(0x55));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(comm.Write(bytes.constData(), int(bytes.size())), -1);
    const qint64 writeMs = clock.restart();
    comm.Close();
    const qint64 closeMs = clock.elapsed();
    qInfo("the write gave up after %lld ms, the close took %lld ms", writeMs, closeMs);
    QVERIFY(!comm.Enabled());
    QVERIFY2(closeMs < kCloseHangMs, qPrintable(QString::number(closeMs)));
    // Exclusive use was given up: the port opens again at once.
    QVERIFY(OpenPort(comm, port));
    comm.Close();
}

void tst_ComPort::aLineThatHangsUpIsReportedLostOnce()
{
    const QString port = qEnvironmentVariable("TREVALO_HELD_PORT");
    const QString hangup = qEnvironmentVariable("TREVALO_HANGUP_FILE");
    if (port.isEmpty() || hangup.isEmpty())
        QSKIP("TREVALO_HELD_PORT and TREVALO_HANGUP_FILE name no line this test may hang up");
    TComm comm;
    QVERIFY(OpenPort(comm, port));
    QSignalSpy lost(&comm, &TComm::PortLost);
    QFile trigger(hangup);
    QVERIFY(trigger.open(QIODevice::WriteOnly));
    trigger.close();
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, kWaitMs);
    const QString message = lost.first().at(0).toString();
    QVERIFY2(message.startsWith(QStringLiteral("The port %1 was lost: ").arg(port)),
             qPrintable(message));
    QCOMPARE(lost.first().at(1).toBool(), false);
    QVERIFY(!comm.Enabled());
    // Reading stopped with the loss: nothing more is reported for it.
    QTest::qWait(500);
    QCOMPARE(lost.count(), 1);
}

QTEST_MAIN(tst_ComPort)
#include "tst_com_port.moc"
