// The line settings of TComm as they are asked of QSerialPort. A pseudo-terminal can't show all of
// them (it drops the parity bit), so what the adapter asks for is checked here.
#include "line_settings.h"

#include <QtTest>

class TestLineSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void memberOrder();
    void baudRate_data();
    void baudRate();
    void parity_data();
    void parity();
    void dataBits_data();
    void dataBits();
    void stopBits_data();
    void stopBits();
    void flowControl_data();
    void flowControl();
};

void TestLineSettings::memberOrder()
{
    // The hidden lists and the form description count on these positions.
    QCOMPARE(int(br110), 0);
    QCOMPARE(int(br4800), 5);
    QCOMPARE(int(br56000), 10);
    QCOMPARE(int(br256000), 14);
    QCOMPARE(int(paNone), 0);
    QCOMPARE(int(paSpace), 4);
    QCOMPARE(int(da4), 0);
    QCOMPARE(int(da8), 4);
    QCOMPARE(int(sb10), 0);
    QCOMPARE(int(sb20), 2);
    QCOMPARE(int(fcNone), 0);
    QCOMPARE(int(fcDefault), 4);
    QCOMPARE(int(coNullStrip), 4);
    QCOMPARE(int(evRxChar), 6);
    QCOMPARE(int(evTxEmpty), 8);
    QCOMPARE(kAllCommEvents, 0x1FFu);
}

void TestLineSettings::baudRate_data()
{
    QTest::addColumn<int>("member");
    QTest::addColumn<int>("rate");

    const int rates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                         19200, 38400, 56000, 57600, 115200, 128000, 256000};
    for (int i = br110; i <= br256000; ++i)
        QTest::addRow("br%d", rates[i]) << i << rates[i];
}

void TestLineSettings::baudRate()
{
    QFETCH(int, member);
    QFETCH(int, rate);
    QCOMPARE(QtBaudRate(TBaudrate(member)), rate);
}

void TestLineSettings::parity_data()
{
    QTest::addColumn<int>("member");
    QTest::addColumn<QSerialPort::Parity>("expected");

    QTest::newRow("paNone") << int(paNone) << QSerialPort::NoParity;
    QTest::newRow("paOdd") << int(paOdd) << QSerialPort::OddParity;
    QTest::newRow("paEven") << int(paEven) << QSerialPort::EvenParity;
    QTest::newRow("paMark") << int(paMark) << QSerialPort::MarkParity;
    QTest::newRow("paSpace, the player's line") << int(paSpace) << QSerialPort::SpaceParity;
}

void TestLineSettings::parity()
{
    QFETCH(int, member);
    QFETCH(QSerialPort::Parity, expected);
    QCOMPARE(QtParity(TParity(member)), expected);
}

void TestLineSettings::dataBits_data()
{
    QTest::addColumn<int>("member");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<QSerialPort::DataBits>("expected");

    QTest::newRow("da4 has no QSerialPort value") << int(da4) << false << QSerialPort::Data8;
    QTest::newRow("da5") << int(da5) << true << QSerialPort::Data5;
    QTest::newRow("da6") << int(da6) << true << QSerialPort::Data6;
    QTest::newRow("da7") << int(da7) << true << QSerialPort::Data7;
    QTest::newRow("da8") << int(da8) << true << QSerialPort::Data8;
}

void TestLineSettings::dataBits()
{
    QFETCH(int, member);
    QFETCH(bool, supported);
    QFETCH(QSerialPort::DataBits, expected);

    const auto bits = QtDataBits(TDatabits(member));
    QCOMPARE(bits.has_value(), supported);
    if (supported)
        QCOMPARE(*bits, expected);
}

void TestLineSettings::stopBits_data()
{
    QTest::addColumn<int>("member");
    QTest::addColumn<QSerialPort::StopBits>("expected");

    QTest::newRow("sb10") << int(sb10) << QSerialPort::OneStop;
    QTest::newRow("sb15") << int(sb15) << QSerialPort::OneAndHalfStop;
    QTest::newRow("sb20") << int(sb20) << QSerialPort::TwoStop;
}

void TestLineSettings::stopBits()
{
    QFETCH(int, member);
    QFETCH(QSerialPort::StopBits, expected);
    QCOMPARE(QtStopBits(TStopbits(member)), expected);
}

void TestLineSettings::flowControl_data()
{
    QTest::addColumn<int>("member");
    QTest::addColumn<QSerialPort::FlowControl>("system");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<QSerialPort::FlowControl>("expected");

    QTest::newRow("fcNone") << int(fcNone) << QSerialPort::HardwareControl << true
                            << QSerialPort::NoFlowControl;
    QTest::newRow("fcCTS") << int(fcCTS) << QSerialPort::NoFlowControl << true
                           << QSerialPort::HardwareControl;
    QTest::newRow("fcDTR has no QSerialPort value")
        << int(fcDTR) << QSerialPort::NoFlowControl << false << QSerialPort::NoFlowControl;
    QTest::newRow("fcSoftware") << int(fcSoftware) << QSerialPort::NoFlowControl << true
                                << QSerialPort::SoftwareControl;
    QTest::newRow("fcDefault keeps no handshake")
        << int(fcDefault) << QSerialPort::NoFlowControl << true << QSerialPort::NoFlowControl;
    QTest::newRow("fcDefault keeps RTS/CTS")
        << int(fcDefault) << QSerialPort::HardwareControl << true << QSerialPort::HardwareControl;
    QTest::newRow("fcDefault keeps XON/XOFF")
        << int(fcDefault) << QSerialPort::SoftwareControl << true << QSerialPort::SoftwareControl;
}

void TestLineSettings::flowControl()
{
    QFETCH(int, member);
    QFETCH(QSerialPort::FlowControl, system);
    QFETCH(bool, supported);
    QFETCH(QSerialPort::FlowControl, expected);

    const auto flow = QtFlowControl(TFlowControl(member), system);
    QCOMPARE(flow.has_value(), supported);
    if (supported)
        QCOMPARE(*flow, expected);
}

QTEST_GUILESS_MAIN(TestLineSettings)
#include "tst_line_settings.moc"
