// When the control flags a driver reads back keep the parity asked for: mark and space parity need
// both PARENB and CMSPAR, except on a pseudo-terminal, which has no parity bit to keep.
#include "system_port_linux_speed.h"

#include <QtTest>

#include <termios.h>

class tst_ParityRule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void kept_data();
    void kept();
};

void tst_ParityRule::kept_data()
{
    QTest::addColumn<int>("cflag"); // the parity flags read back
    QTest::addColumn<int>("parity");
    QTest::addColumn<bool>("pseudoTerminal");
    QTest::addColumn<bool>("kept");

    const int space = PARENB | CMSPAR;
    const int mark = PARENB | CMSPAR | PARODD;
    QTest::newRow("UART, space parity read back whole") << space << int(paSpace) << false << true;
    // A driver that keeps the flag but sends no parity bit would garble every key.
    QTest::newRow("UART, space parity without PARENB")
        << int(CMSPAR) << int(paSpace) << false << false;
    QTest::newRow("UART, space parity without CMSPAR: even parity")
        << int(PARENB) << int(paSpace) << false << false;
    QTest::newRow("UART, mark read back as space") << space << int(paMark) << false << false;
    QTest::newRow("UART, mark parity read back whole") << mark << int(paMark) << false << true;
    QTest::newRow("UART, even parity") << int(PARENB) << int(paEven) << false << true;
    QTest::newRow("UART, even parity with a stray CMSPAR")
        << space << int(paEven) << false << false;
    QTest::newRow("UART, odd parity") << int(PARENB | PARODD) << int(paOdd) << false << true;
    QTest::newRow("UART, no parity") << 0 << int(paNone) << false << true;
    QTest::newRow("UART, no parity but PARENB") << int(PARENB) << int(paNone) << false << false;
    QTest::newRow("pseudo-terminal, space parity as it reads back")
        << int(CMSPAR) << int(paSpace) << true << true;
    QTest::newRow("pseudo-terminal, space parity read back as mark")
        << int(CMSPAR | PARODD) << int(paSpace) << true << false;
    QTest::newRow("pseudo-terminal, mark parity") << int(CMSPAR | PARODD) << int(paMark) << true
                                                  << true;
    QTest::newRow("pseudo-terminal, even parity dropped") << 0 << int(paEven) << true << false;
    QTest::newRow("pseudo-terminal, no parity") << 0 << int(paNone) << true << true;
}

void tst_ParityRule::kept()
{
    QFETCH(int, cflag);
    QFETCH(int, parity);
    QFETCH(bool, pseudoTerminal);
    QFETCH(bool, kept);

    const unsigned flags = unsigned(cflag) | CS8 | CREAD | B4800;
    QCOMPARE(sysport::ParityKept(flags, TParity(parity), pseudoTerminal), kept);
}

QTEST_GUILESS_MAIN(tst_ParityRule)
#include "tst_parity_rule.moc"
