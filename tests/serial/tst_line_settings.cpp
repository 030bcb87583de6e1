// The line settings' members in the order the hidden lists and the form description count on, and
// the baud rates they stand for. What the system makes of them is read back on a pseudo-terminal in
// tst_tcomm.
#include "line_settings.h"

#include <QtTest>

class tst_LineSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void memberOrder();
    void baudRate_data();
    void baudRate();
};

void tst_LineSettings::memberOrder()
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

void tst_LineSettings::baudRate_data()
{
    QTest::addColumn<int>("member");
    QTest::addColumn<int>("rate");

    const int rates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                         19200, 38400, 56000, 57600, 115200, 128000, 256000};
    for (int i = br110; i <= br256000; ++i)
        QTest::addRow("br%d", rates[i]) << i << rates[i];
}

void tst_LineSettings::baudRate()
{
    QFETCH(int, member);
    QFETCH(int, rate);
    QCOMPARE(BitsPerSecond(TBaudrate(member)), rate);
}

QTEST_GUILESS_MAIN(tst_LineSettings)
#include "tst_line_settings.moc"
