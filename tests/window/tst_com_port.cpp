// The Windows console on a COM port with the simulated player at its other end. Run by
// scripts/test-windows under Wine, which maps the COM ports onto the player's pseudo-terminal:
//   TREVALO_PLAYER_PORTS  the port names as the operator types them, comma-separated ("Com5,Com12")
//   TREVALO_PLAYER_LOG    the player's log file (a Windows path), where every byte it got is a line
// On a Windows PC, point them at a COM port cabled to a running player and its log.
//
// Receiving is not tested here: Wine 8's WaitCommEvent asks a pseudo-terminal for its modem lines,
// fails, and never reports arriving bytes, so no status frame reaches the window under Wine.
// Receiving is covered on Linux (tst_end_to_end, tst_tcomm, tst_flood). The start-up warning for a
// COM port that does not exist, and the write error with Windows' code that follows it, are
// tst_noport's, which the lane runs under Wine as well.
#include "form_child.h"
#include "mainwindow.h"
#include "recording_boxes.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <windows.h>

namespace
{

constexpr int kWaitMs = 10000;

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

} // namespace

class tst_ComPort : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keyClickReachesThePlayer_data();
    void keyClickReachesThePlayer();
    void pickingAMissingPortWarnsAndClosesThePort();
    void receiving();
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

    RecordingBoxes boxes;
    TForm1 form(port);
    QCOMPARE(Boxes(boxes), QStringList());
    QVERIFY(form.Comm1().Enabled());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(keyButton(form, key), Qt::LeftButton);
    QCOMPARE(Boxes(boxes), QStringList());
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

void tst_ComPort::receiving()
{
    QSKIP("Under Wine 8 a COM port on a pseudo-terminal never reports arriving bytes; receiving "
          "is tested on Linux");
}

QTEST_MAIN(tst_ComPort)
#include "tst_com_port.moc"
